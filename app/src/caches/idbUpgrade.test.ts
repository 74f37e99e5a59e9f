import { IDBFactory } from "fake-indexeddb";
import "fake-indexeddb/auto";
import { describe, expect, it } from "vitest";
import { bytesBlob } from "./caches.test-support";
import { idbStoreBackend, PREVIEW_DB_NAME, PREVIEW_STORE } from "./idbStoreBackend";

function open(factory: IDBFactory, version: number, upgrade?: (db: IDBDatabase) => void): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const r = factory.open(PREVIEW_DB_NAME, version);
    r.onupgradeneeded = () => upgrade?.(r.result);
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

function all(db: IDBDatabase): Promise<Record<string, unknown>[]> {
  return new Promise((resolve) => {
    const r = db.transaction(PREVIEW_STORE).objectStore(PREVIEW_STORE).getAll();
    r.onsuccess = () => resolve(r.result as Record<string, unknown>[]);
  });
}

async function versionOneDatabase(factory: IDBFactory): Promise<void> {
  const db = await open(factory, 1, (d) => {
    const store = d.createObjectStore(PREVIEW_STORE, { keyPath: "key" });
    store.createIndex("udn", "udn");
    store.createIndex("usedAt", "usedAt");
  });
  const tx = db.transaction(PREVIEW_STORE, "readwrite");
  const store = tx.objectStore(PREVIEW_STORE);
  store.put({ key: "cam|/D/IMG_1.JPG", udn: "cam", path: "/D/IMG_1.JPG", blob: bytesBlob(11), rotation: 2, size: 4000, lastModified: "d1", usedAt: 5 });
  store.put({ key: "cam|/D/IMG_1.CR3", udn: "cam", path: "/D/IMG_1.CR3", size: 9000, lastModified: "d1", usedAt: 6 });
  store.put({ key: "other|/D/A.JPG", udn: "other", path: "/D/A.JPG", blob: bytesBlob(3), rotation: 0, size: null, lastModified: null, usedAt: 1 });
  await new Promise((resolve) => (tx.oncomplete = resolve));
  db.close();
}

describe("opening a version-1 database", () => {
  it("splits every record once and leaves none of the old ones", async () => {
    const factory = new IDBFactory();
    await versionOneDatabase(factory);
    const backend = idbStoreBackend(factory);
    const rows = await backend.scan(null);
    expect(rows.map((r) => [r.path, r.kind, r.size, r.contentSize]).sort()).toEqual([
      ["/D/A.JPG", "bytes", 3, null],
      ["/D/A.JPG", "meta", 0, null],
      ["/D/IMG_1.CR3", "meta", 0, 9000],
      ["/D/IMG_1.JPG", "bytes", 11, 4000],
      ["/D/IMG_1.JPG", "meta", 0, 4000],
    ]);
    expect(await backend.readOne("cam", "/D/IMG_1.CR3")).toMatchObject({ path: "/D/IMG_1.CR3", rotation: 2, size: 9000 });

    // A second run opens the converted database as it is.
    const db = await open(factory, 2);
    const stored = await all(db);
    db.close();
    expect(stored.map((r) => r.key).sort()).toEqual([
      "cam|b|/D/IMG_1",
      "cam|m|/D/IMG_1.CR3",
      "cam|m|/D/IMG_1.JPG",
      "other|b|/D/A",
      "other|m|/D/A.JPG",
    ]);
    expect(stored.every((r) => r.kind === "bytes" || r.kind === "meta")).toBe(true);
    const again = await idbStoreBackend(factory).scan(null);
    expect(again).toHaveLength(5);
  });

  it("a new database gets the store and both indexes", async () => {
    const factory = new IDBFactory();
    await idbStoreBackend(factory).scan(null);
    const db = await open(factory, 2);
    const store = db.transaction(PREVIEW_STORE).objectStore(PREVIEW_STORE);
    expect([store.keyPath, [...store.indexNames].sort()]).toEqual(["key", ["udn", "usedAt"]]);
    db.close();
  });
});
