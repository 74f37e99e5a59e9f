import { describe, expect, it, vi } from "vitest";
import { bytesBlob, countedUrls, manualTimers } from "./caches.test-support";
import { createCacheStats } from "./cacheStats";
import { createContentInfoCache } from "./contentInfoCache";
import { knownFacts } from "./fileFacts";
import { memoryStoreBackend } from "./memoryStoreBackend";
import { createPreviewCache } from "./previewCache";
import { createPreviewStore, type PreviewStore } from "./previewStore";
import { createSessionEpoch } from "./sessionEpoch";
import type { StoredPreview } from "./storeBackend";

function setup(storeOverride?: (store: PreviewStore) => PreviewStore) {
  const timers = manualTimers();
  const stats = createCacheStats();
  const epoch = createSessionEpoch();
  const urls = countedUrls();
  const base = createPreviewStore({ backend: memoryStoreBackend(), clock: timers.clock, timers });
  const store = storeOverride ? storeOverride(base) : base;
  const cache = createPreviewCache({ store, stats, epoch, urls, clock: timers.clock, timers });
  cache.setCamera("cam");
  const row = (layer: string) => stats.rows().find((r) => r.layer === layer);
  return { cache, store, stats, epoch, urls, timers, row };
}

const fill = (cache: ReturnType<typeof setup>["cache"], urls: ReturnType<typeof setup>["urls"], n: number) => {
  for (let i = 0; i < n; i++) cache.put(`/D/${i}.JPG`, { url: urls.create(new Blob()), rotation: 0 });
};

describe("eviction", () => {
  it("1025 entries, none pinned and no viewport: the least recently used goes", () => {
    const { cache, urls, row } = setup();
    fill(cache, urls, 1024);
    cache.lookup("/D/0.JPG"); // now the most recent
    cache.put("/D/new.JPG", { url: urls.create(new Blob()) });
    expect(cache.size).toBe(1024);
    expect(urls.revoked).toEqual(["blob:test/2"]); // /D/1.JPG
    expect(cache.lookup("/D/1.JPG")).toBeNull();
    expect(row("previewMemory")?.evict).toBe(1);
  });

  it("with the older entries pinned or on screen, a near entry goes before an on-screen one", () => {
    const { cache, urls } = setup();
    const rows = new Map<string, number>();
    for (let i = 0; i < 1025; i++) rows.set(`/D/${i}.JPG`, 500); // far by default
    rows.set("/D/0.JPG", 10); // on screen
    rows.set("/D/1.JPG", 25); // near (below by 5, within a screenful of 10)
    rows.set("/D/2.JPG", 31); // near but pinned
    cache.setViewportRows({ currentRow: 10, screenfulRows: 10, rowOf: (p) => rows.get(p) });
    cache.setPinnedPaths(["/D/2.JPG"]);
    for (let i = 3; i < 1025; i++) rows.set(`/D/${i}.JPG`, 12); // everything else on screen
    fill(cache, urls, 1025);
    expect(cache.lookup("/D/1.JPG")).toBeNull();
    expect(cache.lookup("/D/0.JPG")).not.toBeNull();
    expect(cache.lookup("/D/2.JPG")).not.toBeNull();
  });

  it("2049 entries evict the least recently used even when everything is pinned", () => {
    const { cache, urls } = setup();
    cache.setPinnedPaths([...Array.from({ length: 2048 }, (_, i) => `/D/${i}.JPG`), "/D/new.JPG"]);
    fill(cache, urls, 2048);
    expect(cache.size).toBe(2048);
    expect(urls.revoked).toEqual([]);
    cache.put("/D/new.JPG", { url: urls.create(new Blob()) });
    expect(cache.size).toBe(2048);
    expect(urls.revoked).toEqual(["blob:test/1"]);
    expect(cache.lookup("/D/0.JPG")).toBeNull();
  });

  it("the cap follows a screen taller than the ceiling, never below it", () => {
    const { cache } = setup();
    expect(cache.budgetReport()).toEqual({ budget: 1024, cap: 1024, ceilingWins: false });
    cache.setViewportRows({ currentRow: 0, screenfulRows: 1500.7, rowOf: () => undefined });
    expect(cache.budgetReport()).toEqual({ budget: 1024, cap: 1500, ceilingWins: true });
    cache.setViewportRows({ currentRow: 40 });
    expect(cache.budgetReport().cap).toBe(1500);
    cache.setViewportRows(null);
    expect(cache.budgetReport().cap).toBe(1024);
  });
});

describe("entries", () => {
  it("a new URL revokes the old one; forget keeps a known size alone", () => {
    const { cache, urls, store } = setup();
    const remove = vi.spyOn(store, "remove");
    const removeBytes = vi.spyOn(store, "removeBytes");
    cache.put("/D/A.JPG", { url: "blob:old", size: 10 });
    cache.put("/D/A.JPG", { url: "blob:new", rotation: 3 });
    expect(urls.revoked).toEqual(["blob:old"]);
    expect(cache.lookup("/D/A.JPG")).toEqual({ url: "blob:new", rotation: 3 });
    cache.forget("/D/A.JPG");
    expect(urls.revoked).toEqual(["blob:old", "blob:new"]);
    expect(cache.lookup("/D/A.JPG")).toBeNull();
    expect(cache.sizeOf("/D/A.JPG")).toBe(10);
    expect(remove).toHaveBeenCalledWith("cam", "/D/A.JPG");
    expect(removeBytes).toHaveBeenCalledWith("cam", "/D/A.JPG");
    cache.put("/D/B.JPG", { url: "blob:b" });
    cache.forget("/D/B.JPG");
    expect(cache.size).toBe(1);
    cache.forget("/D/none.JPG");
    expect(cache.size).toBe(1);
  });

  it("store fetched queues the image with the known size and date", async () => {
    const { cache, store, row } = setup();
    cache.recordInformation([{ path: "/D/A.JPG", size: 500, lastModified: "d" }]);
    // What memory holds now comes back, without a look-up counted as a hit.
    expect(cache.storeFetched("/D/A.JPG", { url: "blob:a", rotation: 1, blob: bytesBlob(4) })).toEqual({ url: "blob:a", rotation: 1 });
    expect(row("previewMemory")?.hit).toBe(0);
    expect(row("previewDisk")?.write).toBe(1);
    expect(row("previewDisk")?.entries).toBe(1); // the queue length
    expect(await store.load("cam", "/D/A.JPG")).toMatchObject({ size: 500, lastModified: "d", rotation: 1 });
  });

  it("evict under keeps the listed paths, the images of their groups and the folders below", async () => {
    const { cache, store, urls } = setup();
    for (const path of ["/D/A.JPG", "/D/A.CR3", "/D/B.JPG", "/D/SUB/C.JPG", "/E/D.JPG"]) {
      cache.storeFetched(path, { url: urls.create(new Blob()), rotation: 0, blob: bytesBlob(1) });
    }
    await store.drain();
    const evicted = cache.evictUnder("/D", ["/D/A.JPG"]);
    expect(evicted.sort()).toEqual(["/D/A.CR3", "/D/B.JPG"]);
    await store.drain();
    expect(await store.load("cam", "/D/A.JPG")).not.toBeNull();
    expect(await store.load("cam", "/D/B.JPG")).toBeNull();
    // A listing of /D says nothing about what lies in its folders.
    expect(cache.lookup("/D/SUB/C.JPG")).not.toBeNull();
    expect(await store.load("cam", "/D/SUB/C.JPG")).not.toBeNull();
    expect(await store.load("cam", "/E/D.JPG")).not.toBeNull();
    expect(cache.size).toBe(3);
    // Forgetting the directory takes everything below it.
    expect(cache.forgetDirectory("/D").sort()).toEqual(["/D/A.JPG", "/D/SUB/C.JPG"]);
    await store.drain();
    expect(await store.load("cam", "/D/SUB/C.JPG")).toBeNull();
    expect(cache.size).toBe(1);
  });

  it("clear memory revokes every URL and starts a new epoch", () => {
    const { cache, urls, epoch } = setup();
    fill(cache, urls, 3);
    const before = epoch.current();
    cache.clearMemory();
    expect(urls.live.size).toBe(0);
    expect(cache.size).toBe(0);
    expect(epoch.current()).toBe(before + 1);
  });
});

describe("disk lookup", () => {
  it("a store hit becomes an object URL in memory", async () => {
    const { cache, store, urls, row } = setup();
    store.put("cam", { path: "/D/A.JPG", blob: bytesBlob(3), rotation: 2, size: 77, lastModified: "d" });
    expect(await cache.diskLookup("cam", "/D/A.JPG")).toEqual({ url: "blob:test/1", rotation: 2 });
    expect(urls.live.size).toBe(1);
    expect(cache.sizeOf("/D/A.JPG")).toBe(77);
    expect(row("previewDisk")?.hit).toBe(1);
    expect(await cache.diskLookup("cam", "/D/A.JPG")).toEqual({ url: "blob:test/1", rotation: 2 });
    expect(urls.live.size).toBe(1);
  });

  it("an image evicted by its own put is not handed out with its revoked URL", async () => {
    const { cache, store, urls } = setup();
    const rows = new Map<string, number>(Array.from({ length: 1024 }, (_, i) => [`/D/${i}.JPG`, 0]));
    cache.setViewportRows({ currentRow: 0, screenfulRows: 10, rowOf: (p) => rows.get(p) });
    fill(cache, urls, 1024); // all on screen
    store.put("cam", { path: "/X/far.JPG", blob: bytesBlob(1), rotation: 0, size: null, lastModified: null });
    expect(await cache.diskLookup("cam", "/X/far.JPG")).toBeNull();
    expect(cache.size).toBe(1024);
  });

  it("a miss marks the path known missing; the next lookup skips the store", async () => {
    const { cache, store, row } = setup();
    const load = vi.spyOn(store, "load");
    expect(await cache.diskLookup("cam", "/D/A.JPG")).toBeNull();
    expect(await cache.diskLookup("cam", "/D/A.JPG")).toBeNull();
    expect(load).toHaveBeenCalledTimes(1);
    expect([row("previewDisk")?.miss, row("previewDisk")?.skip]).toEqual([1, 1]);
    cache.put("/D/A.JPG", { url: "blob:x" }); // a fetched preview clears the mark
    cache.forget("/D/A.JPG");
    expect(await cache.diskLookup("cam", "/D/A.JPG")).toBeNull();
    expect(load).toHaveBeenCalledTimes(2);
  });

  it("a lookup that times out at 1000 ms does not mark the path missing", async () => {
    let calls = 0;
    const { cache, timers } = setup((store) => ({
      ...store,
      load: (udn, path) => (++calls === 1 ? new Promise<StoredPreview | null>(() => undefined) : store.load(udn, path)),
    }));
    const first = cache.diskLookup("cam", "/D/A.JPG");
    timers.advance(999);
    await Promise.resolve();
    let settled = false;
    void first.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    timers.advance(1);
    expect(await first).toBeNull();
    expect(await cache.diskLookup("cam", "/D/A.JPG")).toBeNull();
    expect(calls).toBe(2); // tried the store again
    expect(await cache.diskLookup("cam", "/D/A.JPG")).toBeNull();
    expect(calls).toBe(2); // a real miss is remembered
    expect(timers.pending()).toBe(0);
  });

  it("a result that arrives after the camera changed is dropped without a URL", async () => {
    let release: (v: StoredPreview | null) => void = () => undefined;
    const { cache, urls } = setup((store) => ({
      ...store,
      load: () => new Promise<StoredPreview | null>((resolve) => (release = resolve)),
    }));
    const lookup = cache.diskLookup("cam", "/D/A.JPG");
    cache.setCamera("other");
    release({ path: "/D/A.JPG", blob: bytesBlob(1), rotation: 0, size: null, lastModified: null, dateKnown: false, usedAt: 0 });
    expect(await lookup).toBeNull();
    expect(urls.live.size).toBe(0);
  });
});

describe("warm up and metadata", () => {
  it("puts the directory's stored images, newest most recent, skipping paths already in memory", async () => {
    const { cache, store, urls } = setup();
    store.put("cam", { path: "/D/OLD.JPG", blob: bytesBlob(1), rotation: 0, size: 1, lastModified: null, usedAt: 1 });
    store.put("cam", { path: "/D/NEW.JPG", blob: bytesBlob(1), rotation: 1, size: 2, lastModified: null, usedAt: 9 });
    store.put("cam", { path: "/D/HELD.JPG", blob: bytesBlob(1), rotation: 0, size: 3, lastModified: null, usedAt: 5 });
    store.put("cam", { path: "/X/OTHER.JPG", blob: bytesBlob(1), rotation: 0, size: 3, lastModified: null, usedAt: 5 });
    await store.drain();
    await store.updateMeta("cam", "/D/OLD.JPG", { size: 1000, lastModified: "d" });
    cache.put("/D/HELD.JPG", { size: 3 });
    expect(await cache.warmUp("cam", "/D")).toBe(2);
    expect(urls.live.size).toBe(2);
    expect(cache.sizeOf("/D/OLD.JPG")).toBe(1000);
    expect(cache.dateOf("/D/OLD.JPG")).toBe("d");
    expect(cache.lookup("/D/HELD.JPG")).toBeNull();
    expect((await cache.diskMetadata("cam", "/D")).map((r) => [r.path, r.size]).sort()).toEqual([
      ["/D/HELD.JPG", 3],
      ["/D/NEW.JPG", 2],
      ["/D/OLD.JPG", 1000],
    ]);
  });

  it("remove store meta and images count what was removed", async () => {
    const { cache, row } = setup();
    await cache.removeStoreMeta("cam", ["/D/A.JPG", "/D/B.JPG"]);
    await cache.removeStoreImages("cam", ["/D/A.JPG"]);
    expect(row("previewDisk")?.evict).toBe(3);
  });
});

describe("content information and file facts", () => {
  it("after the camera changes the content-information cache answers nothing", () => {
    const { cache, epoch } = setup();
    const info = createContentInfoCache(epoch);
    info.putMany([{ path: "/D/A.JPG", size: 5, lastModified: "d" }]);
    expect(info.has("/D/A.JPG")).toBe(true);
    cache.setCamera("other");
    expect(info.has("/D/A.JPG")).toBe(false);
    expect(info.get("/D/A.JPG")).toBeUndefined();
  });

  it("file facts come from the content information first, then the memory entry", () => {
    const { cache, epoch } = setup();
    const info = createContentInfoCache(epoch);
    cache.put("/D/A.JPG", { size: 1, lastModified: "m" });
    expect(knownFacts("/D/A.JPG", info, cache)).toEqual({ size: 1, lastModified: "m" });
    info.putMany([{ path: "/D/A.JPG", size: 2, lastModified: "i" }]);
    expect(knownFacts("/D/A.JPG", info, cache)).toEqual({ size: 2, lastModified: "i" });
    expect(knownFacts("/D/none.JPG", info, cache)).toBeNull();
  });
});
