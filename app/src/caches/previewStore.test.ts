import { IDBFactory } from "fake-indexeddb";
import "fake-indexeddb/auto";
import { describe, expect, it, vi } from "vitest";
import { MiB, bytesBlob, manualTimers, settle, sizedBlob } from "./caches.test-support";
import { idbStoreBackend } from "./idbStoreBackend";
import { memoryStoreBackend } from "./memoryStoreBackend";
import { createPreviewStore, type PreviewStoreObserver, type StoreLimits } from "./previewStore";
import type { PreviewStoreBackend } from "./storeBackend";

const backends: [string, () => PreviewStoreBackend][] = [
  ["in memory", () => memoryStoreBackend()],
  ["indexed database", () => idbStoreBackend(new IDBFactory())],
];

function makeStore(backend: PreviewStoreBackend, limits?: Partial<StoreLimits>) {
  const timers = manualTimers();
  const observer = { dropped: vi.fn(), flushed: vi.fn() } satisfies PreviewStoreObserver;
  const store = createPreviewStore({ backend, clock: timers.clock, timers, observer, ...(limits ? { limits } : {}) });
  return { store, timers, observer };
}

const image = (path: string, blob = bytesBlob(10), extra: { size?: number | null; usedAt?: number } = {}) => ({
  path,
  blob,
  rotation: 1,
  size: extra.size ?? null,
  lastModified: "Sat, 05 Oct 2024 10:00:00 GMT",
  ...(extra.usedAt !== undefined ? { usedAt: extra.usedAt } : {}),
});

describe.each(backends)("preview store (%s)", (_name, backend) => {
  it("the 257th entry queued before a flush drops the oldest, and the rest go in batches of 32", async () => {
    const { store, timers, observer } = makeStore(backend());
    for (let i = 0; i < 257; i++) store.put("cam", image(`/DCIM/100/IMG_${i}.JPG`));
    expect(store.queueLength()).toBe(256);
    expect(observer.dropped).toHaveBeenCalledTimes(1);
    expect(observer.dropped).toHaveBeenCalledWith(1);
    expect(await store.load("cam", "/DCIM/100/IMG_0.JPG")).toBeNull();
    timers.advance(0);
    expect(await store.drain()).toBe(0); // only waited for the running flush
    expect(observer.flushed.mock.calls.map((c) => c[0])).toEqual(Array(8).fill(32));
    expect(await store.usage("cam")).toEqual({ entries: 256, bytes: 2560 });
  });

  it("a put is found by load before it is flushed", async () => {
    const { store, timers } = makeStore(backend());
    store.put("cam", image("/DCIM/A.JPG", bytesBlob(7), { size: 5000 }));
    const found = await store.load("cam", "/DCIM/A.JPG");
    expect(found?.blob?.size).toBe(7);
    expect(found).toMatchObject({ path: "/DCIM/A.JPG", rotation: 1, size: 5000 });
    expect(timers.pending()).toBe(1); // one flush scheduled, however many puts
    store.put("cam", image("/DCIM/B.JPG"));
    expect(timers.pending()).toBe(1);
  });

  it("a group's JPG is found by load of its CR3, with the CR3's own size", async () => {
    const { store } = makeStore(backend());
    store.put("cam", image("/DCIM/IMG_1.JPG", bytesBlob(9), { size: 4_000_000 }));
    await store.drain();
    await store.updateMeta("cam", "/DCIM/IMG_1.CR3", { size: 30_000_000, lastModified: "x" });
    await store.drain();
    const found = await store.load("cam", "/DCIM/IMG_1.CR3");
    expect(found).toMatchObject({ path: "/DCIM/IMG_1.CR3", size: 30_000_000, lastModified: "x" });
    expect(found?.blob?.size).toBe(9);
    expect(await store.load("cam", "/DCIM/IMG_2.CR3")).toBeNull();
  });

  it("loadUnder overlays the queue and lists newest use first; loadMetaUnder lists each file", async () => {
    const { store, timers } = makeStore(backend());
    store.put("cam", image("/D/A.JPG", bytesBlob(1), { usedAt: 10 }));
    store.put("cam", image("/D/B.JPG", bytesBlob(2), { usedAt: 30 }));
    store.put("cam", image("/E/C.JPG", bytesBlob(3), { usedAt: 40 }));
    await store.drain();
    store.put("cam", image("/D/A.CR3", bytesBlob(4), { usedAt: 50 }));
    const under = await store.loadUnder("cam", "/D/");
    expect(under.map((p) => [p.path, p.blob?.size])).toEqual([
      ["/D/A.CR3", 4],
      ["/D/B.JPG", 2],
    ]);
    const meta = await store.loadMetaUnder("cam", "/D/");
    expect(meta.map((r) => [r.path, r.kind, r.usedAt]).sort()).toEqual([
      ["/D/A.CR3", "bytes", timers.clock.now()],
      ["/D/A.JPG", "meta", 10],
      ["/D/B.JPG", "meta", 30],
    ]);
  });

  it("clear of one camera keeps the others and returns that camera's blob bytes", async () => {
    const { store } = makeStore(backend());
    store.put("a", image("/D/1.JPG", bytesBlob(100)));
    store.put("a", image("/D/2.JPG", bytesBlob(50)));
    store.put("b", image("/D/1.JPG", bytesBlob(70)));
    await store.drain();
    store.put("a", image("/D/3.JPG", bytesBlob(5))); // still queued: dropped, not counted
    expect(await store.clear("a")).toBe(150);
    expect(await store.usage("a")).toEqual({ entries: 0, bytes: 0 });
    expect(await store.usage("b")).toEqual({ entries: 1, bytes: 70 });
    expect(await store.clear()).toBe(70);
  });

  it.each([
    { facts: { size: 5000, lastModified: "Sat, 05 Oct 2024 10:00:00 GMT" }, flushedFirst: true },
    { facts: { size: 5000, lastModified: null }, flushedFirst: true },
    { facts: { size: 5000, lastModified: "Sat, 05 Oct 2024 10:00:00 GMT" }, flushedFirst: false },
    { facts: { size: 5000, lastModified: null }, flushedFirst: false },
  ])("an image stored after the file's facts keeps them: $facts.lastModified, flushed between: $flushedFirst", async ({ facts, flushedFirst }) => {
    const { store } = makeStore(backend());
    await store.updateMeta("cam", "/D/A.JPG", facts);
    if (flushedFirst) await store.drain();
    // The memory cache did not know the facts when the thumbnail came.
    store.put("cam", { path: "/D/A.JPG", blob: bytesBlob(5), rotation: 0, size: null, lastModified: null });
    await store.drain();
    expect(await store.load("cam", "/D/A.JPG")).toMatchObject({ ...facts, dateKnown: true });
    expect(await store.loadMetaUnder("cam", "/D/")).toMatchObject([{ contentSize: 5000, lastModified: facts.lastModified, dateKnown: true }]);
  });

  it("remove deletes the meta record, removeBytes the group's image", async () => {
    const { store } = makeStore(backend());
    store.put("cam", image("/D/A.JPG", bytesBlob(3), { size: 123 }));
    await store.drain();
    expect(await store.remove("cam", "/D/A.JPG")).toBe(true);
    expect((await store.load("cam", "/D/A.JPG"))?.size).toBe(123); // the image record's own size
    expect(await store.removeBytes("cam", "/D/A.CR3")).toBe(true);
    expect(await store.load("cam", "/D/A.JPG")).toBeNull();
  });
});

describe("prune", () => {
  it("keeps 200 and 50 of 200 (newest), 100 and 50 (oldest) MiB", async () => {
    const { store } = makeStore(memoryStoreBackend());
    store.put("cam", image("/D/NEW.JPG", sizedBlob(200 * MiB), { usedAt: 3 }));
    store.put("cam", image("/D/MID.JPG", sizedBlob(100 * MiB), { usedAt: 2 }));
    store.put("cam", image("/D/OLD.JPG", sizedBlob(50 * MiB), { usedAt: 1 }));
    // The flush itself sees the camera over budget and prunes it.
    await store.drain();
    expect(await store.usage("cam")).toEqual({ entries: 2, bytes: 250 * MiB });
    expect(await store.load("cam", "/D/MID.JPG")).toBeNull();
    expect(await store.load("cam", "/D/OLD.JPG")).not.toBeNull();
    expect(await store.prune("cam")).toEqual({ entries: 2, bytes: 250 * MiB });
    // Meta records are never pruned.
    expect((await store.loadMetaUnder("cam", "/D/")).map((r) => r.path).sort()).toEqual([
      "/D/MID.JPG",
      "/D/NEW.JPG",
      "/D/OLD.JPG",
    ]);
  });

  it("does the same over the indexed database", async () => {
    const { store } = makeStore(idbStoreBackend(new IDBFactory()), { imageBudget: 256 });
    store.put("cam", image("/D/NEW.JPG", bytesBlob(200), { usedAt: 3 }));
    store.put("cam", image("/D/MID.JPG", bytesBlob(100), { usedAt: 2 }));
    store.put("cam", image("/D/OLD.JPG", bytesBlob(50), { usedAt: 1 }));
    await store.drain();
    expect((await store.loadUnder("cam", "/D/")).map((p) => p.path)).toEqual(["/D/NEW.JPG", "/D/OLD.JPG"]);
    expect(await store.usage("cam")).toEqual({ entries: 2, bytes: 250 });
  });
});

describe("failures stay silent", () => {
  it("a failed batch is dropped and the next batch is still written", async () => {
    const inner = memoryStoreBackend();
    const failing: PreviewStoreBackend = {
      ...inner,
      write: (udn, entry) => (entry.path === "/D/BAD.JPG" ? Promise.reject(new Error("preview cache write failed")) : inner.write(udn, entry)),
    };
    const { store, observer } = makeStore(failing);
    store.put("cam", image("/D/BAD.JPG"));
    for (let i = 0; i < 31; i++) store.put("cam", image(`/D/FIRST_${i}.JPG`));
    for (let i = 0; i < 5; i++) store.put("cam", image(`/D/NEXT_${i}.JPG`));
    expect(await store.drain()).toBe(5);
    expect(observer.flushed).toHaveBeenCalledTimes(1);
    expect(await store.load("cam", "/D/BAD.JPG")).toBeNull();
    expect(await store.load("cam", "/D/NEXT_4.JPG")).not.toBeNull();
    expect(store.queueLength()).toBe(0); // nothing is retried
  });

  it("what a batch with a failed write did store counts toward the camera's budget", async () => {
    const inner = memoryStoreBackend();
    const failing: PreviewStoreBackend = {
      ...inner,
      write: (udn, entry) => (entry.path === "/D/BAD.JPG" ? Promise.reject(new Error("preview cache write failed")) : inner.write(udn, entry)),
    };
    const { store } = makeStore(failing, { imageBudget: 256 });
    store.put("cam", image("/D/BAD.JPG"));
    store.put("cam", image("/D/NEW.JPG", bytesBlob(200), { usedAt: 2 }));
    store.put("cam", image("/D/OLD.JPG", bytesBlob(200), { usedAt: 1 }));
    await store.drain();
    expect(await store.usage("cam")).toEqual({ entries: 1, bytes: 200 });
    expect(await store.load("cam", "/D/OLD.JPG")).toBeNull();
  });

  it.each([
    [
      "open throws",
      {
        open: () => {
          throw new Error("denied");
        },
      },
    ],
    [
      "open errs",
      {
        open: () => {
          const request = { onerror: null as null | (() => void) } as unknown as IDBOpenDBRequest;
          setTimeout(() => request.onerror?.(new Event("error")), 0);
          return request;
        },
      },
    ],
  ])("a database that cannot open (%s) gives empty results", async (_name, factory) => {
    const { store } = makeStore(idbStoreBackend(factory as unknown as IDBFactory));
    store.put("cam", image("/D/A.JPG"));
    expect(await store.drain()).toBe(0);
    expect(await store.loadUnder("cam", "/D/")).toEqual([]);
    expect(await store.loadMetaUnder("cam", "/D/")).toEqual([]);
    expect(await store.load("cam", "/D/A.JPG")).toBeNull();
    expect(await store.usage()).toEqual({ entries: 0, bytes: 0 });
    expect(await store.clear()).toBe(0);
    expect(await store.remove("cam", "/D/A.JPG")).toBe(false);
    await expect(store.updateMeta("cam", "/D/A.JPG", { size: 1, lastModified: null })).resolves.toBeUndefined();
  });

  it("a blocked open stands for the run", async () => {
    const factory = new IDBFactory();
    const old = await new Promise<IDBDatabase>((resolve) => {
      const r = factory.open("kova-export.preview-cache", 1);
      r.onsuccess = () => resolve(r.result);
    });
    old.onversionchange = null; // a page that does not let go
    const { store } = makeStore(idbStoreBackend(factory));
    expect(await store.usage()).toEqual({ entries: 0, bytes: 0 });
    old.close();
    await settle();
    expect(await store.loadUnder("cam", "/")).toEqual([]);
  });
});
