import { describe, expect, it } from "vitest";
import { bytesBlob, countedUrls, manualTimers } from "./caches.test-support";
import { createCacheStats } from "./cacheStats";
import { createCaches } from "./createCaches";
import { memoryStoreBackend } from "./memoryStoreBackend";
import { eventChanges, parentOf } from "./eventChanges";
import { createListCache } from "./listCache";

describe("list cache", () => {
  it("a 65th directory drops the least recently read one", () => {
    const stats = createCacheStats();
    const lists = createListCache<string[]>(stats);
    for (let i = 0; i < 64; i++) lists.put(`d${i}`, [`${i}`]);
    expect(lists.get("d0")).toEqual(["0"]);
    lists.put("d64", []);
    expect(lists.size).toBe(64);
    expect(lists.get("d1")).toBeUndefined();
    expect(lists.get("d0")).toEqual(["0"]);
    const row = stats.rows().find((r) => r.layer === "list");
    expect(row).toMatchObject({ hit: 2, miss: 1, write: 65, evict: 1, entries: 64 });
  });
});

describe("cache stats", () => {
  it("rows come in layer order with every counter and the gauges read now", () => {
    const stats = createCacheStats();
    let queued = 3;
    stats.registerGauge("previewDisk", () => queued);
    stats.count("previewDisk", "refetch", 12);
    stats.count("previewDisk", "skip");
    stats.count("previewDisk", "dropped", 0);
    stats.count("previewDisk", "dropped", -2);
    queued = 5;
    expect(stats.rows()).toEqual([
      { layer: "previewMemory", hit: 0, miss: 0, evict: 0, write: 0, dropped: 0, refetch: 0, skip: 0, entries: 0 },
      { layer: "previewDisk", hit: 0, miss: 0, evict: 0, write: 0, dropped: 0, refetch: 12, skip: 1, entries: 5 },
      { layer: "list", hit: 0, miss: 0, evict: 0, write: 0, dropped: 0, refetch: 0, skip: 0, entries: 0 },
      { layer: "local", hit: 0, miss: 0, evict: 0, write: 0, dropped: 0, refetch: 0, skip: 0, entries: 0 },
    ]);
    expect(stats.rows("lifetime")).toEqual(stats.rows("session"));
  });
});

describe("event changes", () => {
  it.each([
    [
      "a new file relists its directory",
      { added: ["/DCIM/100CANON/IMG_1.JPG"], deleted: [], updated: [] },
      { forgetPaths: ["/DCIM/100CANON/IMG_1.JPG"], relist: ["/DCIM/100CANON"], forgetDirectories: [] },
    ],
    [
      "a new directory relists itself and its parent",
      { added: ["/DCIM/101CANON"], deleted: [], updated: [] },
      { forgetPaths: [], relist: ["/DCIM/101CANON", "/DCIM"], forgetDirectories: [] },
    ],
    [
      "a deleted directory forgets everything under it",
      { added: [], deleted: ["/A/B", "/A/B/C.JPG", "/A/BC.JPG"], updated: [] },
      { forgetPaths: ["/A/BC.JPG"], relist: ["/A/B", "/A"], forgetDirectories: ["/A/B"] },
    ],
    [
      "a hidden name without extension counts as a directory",
      { added: [], deleted: [], updated: ["/DCIM/.hidden"] },
      { forgetPaths: [], relist: ["/DCIM/.hidden", "/DCIM"], forgetDirectories: [] },
    ],
    [
      "empty texts are left out",
      { added: [""], deleted: [], updated: [] },
      { forgetPaths: [], relist: [], forgetDirectories: [] },
    ],
  ])("%s", (_name, changes, work) => {
    expect(eventChanges(changes)).toEqual(work);
  });

  it.each([
    ["/A/B", "/A"],
    ["/A/B/", "/A"],
    ["/DCIM", "/DCIM"],
    ["DCIM", "DCIM"],
    ["/", ""],
  ])("the parent of %s is %s", (path, parent) => {
    expect(parentOf(path)).toBe(parent);
  });
});

describe("the caches wired together", () => {
  it("the store's flushes and drops reach the disk layer's counters", async () => {
    const timers = manualTimers();
    const caches = createCaches<string[]>({ urls: countedUrls(), backend: memoryStoreBackend(), clock: timers.clock, timers });
    caches.previews.setCamera("cam");
    caches.previews.storeFetched("/D/A.JPG", { url: "blob:a", rotation: 0, blob: bytesBlob(2) });
    for (let i = 0; i < 256; i++) caches.store.put("cam", { path: `/D/${i}.JPG`, blob: bytesBlob(1), rotation: 0, size: null, lastModified: null });
    await caches.store.drain();
    const disk = caches.stats.rows().find((r) => r.layer === "previewDisk");
    expect(disk).toMatchObject({ write: 1 + 256, dropped: 1, entries: 0 });
  });
});
