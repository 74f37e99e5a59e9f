import { IDBFactory } from "fake-indexeddb";
import "fake-indexeddb/auto";
import { describe, expect, it } from "vitest";
import { bytesBlob, putRawRecords } from "./caches.test-support";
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

describe("records this program did not write", () => {
  const facts = { udn: "cam", path: "/D/A.JPG", rotation: 0, size: 10, lastModified: "Sat, 05 Oct 2024 10:00:00", usedAt: 1 };
  const meta = { ...facts, key: "cam|m|/D/A.JPG", kind: "meta" };
  const image = { ...facts, key: "cam|b|/D/A", kind: "bytes", blob: bytesBlob(3) };

  it.each([
    ["a date that is not a text", { lastModified: 42 }],
    ["a size that is not a number", { size: "big" }],
    ["a rotation out of range", { rotation: 7 }],
    ["a path that is not a text", { path: 5 }],
    ["no time of use", { usedAt: undefined }],
  ])("%s is passed over, and the next answer is written over it", async (_name, bad) => {
    const factory = new IDBFactory();
    await putRawRecords(factory, [{ ...meta, ...bad }, { ...image, ...bad }]);
    const backend = idbStoreBackend(factory);
    expect(await backend.readOne("cam", "/D/A.JPG")).toBeNull();
    expect(await backend.readMetaUnder("cam", "/D/")).toEqual([]);
    expect(await backend.readUnder("cam", "/D/")).toEqual([]);
    expect(await backend.scan(null)).toEqual([]);

    expect(await backend.updateMeta("cam", "/D/A.JPG", { size: 99, lastModified: "Sun, 06 Oct 2024 10:00:00" }, 5)).toBe(false);
    await backend.write("cam", { path: "/D/A.JPG", blob: bytesBlob(4), rotation: 1, size: null, lastModified: null, dateKnown: false, usedAt: 6 });
    expect(await backend.readOne("cam", "/D/A.JPG")).toMatchObject({ size: 99, lastModified: "Sun, 06 Oct 2024 10:00:00", rotation: 1, dateKnown: true });
    expect(await backend.scan(null)).toHaveLength(2);
  });

  it("an image record whose image is not a blob is passed over; the file's facts still count", async () => {
    const factory = new IDBFactory();
    await putRawRecords(factory, [meta, { ...image, blob: "jpeg" }]);
    const backend = idbStoreBackend(factory);
    expect(await backend.readOne("cam", "/D/A.JPG")).toMatchObject({ blob: null, size: 10, dateKnown: true });
    expect(await backend.readUnder("cam", "/D/")).toEqual([]);
    expect((await backend.readMetaUnder("cam", "/D/")).map((r) => r.path)).toEqual(["/D/A.JPG"]);
  });
});
