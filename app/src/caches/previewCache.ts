// `previewCache`: preview object URLs in memory with each file's known size
// and date, in recency order. It evicts by distance from the viewport and
// never evicts pinned (visible) tiles until the hard limit, where plain LRU
// applies. Behind it sit the persistent store and the known-missing set.
import type { Clock } from "../domain/clock";
import { directoryPrefix, isChildOf, knownMissingKey, memoryKey, storeStem } from "./cacheKeys";
import type { CacheStats } from "./cacheStats";
import type { PreviewStore, StoreTimers, StoreUsage } from "./previewStore";
import type { SessionEpoch } from "./sessionEpoch";
import { bandOf, type FullViewport, type ViewportRows } from "./viewportBands";

export interface ObjectUrls {
  create(blob: Blob): string;
  revoke(url: string): void;
}

export interface PreviewEntry {
  udn: string | null;
  path: string;
  url?: string;
  rotation?: number;
  size?: number | null;
  /** The camera's date; null when it has none, absent while it has not been asked. */
  lastModified?: string | null;
}

export type PreviewFields = Partial<Pick<PreviewEntry, "url" | "rotation" | "size" | "lastModified">>;

export interface PreviewHit {
  url: string;
  rotation: number;
}

export interface FetchedImage {
  url: string;
  rotation: number;
  blob?: Blob | null;
}

/** A file's size and date as the camera's information gave them. */
export interface InformationFacts {
  path: string;
  size: number | null;
  lastModified: string | null;
}

/** A file's facts as the store keeps them; a null date counts only when `dateKnown`. */
export interface DiskFacts extends InformationFacts {
  dateKnown: boolean;
}

export interface BudgetReport {
  budget: number;
  cap: number;
  ceilingWins: boolean;
}

export interface PreviewLimits {
  memoryCeiling: number;
  hardLimit: number;
  /** Rows of the channel window before any viewport report. */
  defaultWindow: number;
  diskTimeoutMs: number;
}

export const PREVIEW_LIMITS: Readonly<PreviewLimits> = {
  memoryCeiling: 1024,
  hardLimit: 2048,
  defaultWindow: 24,
  diskTimeoutMs: 1000,
};

export interface PreviewCache {
  setCamera(udn: string | null): void;
  camera(): string | null;
  lookup(path: string): PreviewHit | null;
  put(path: string, fields: PreviewFields, camera?: string | null): void;
  /** Keeps a fetched thumbnail in memory and queues it for the store; the memory entry, or null when it did not stay. */
  storeFetched(path: string, image: FetchedImage): PreviewHit | null;
  forget(path: string): void;
  recordInformation(rows: readonly InformationFacts[]): void;
  sizeOf(path: string): number | null | undefined;
  dateOf(path: string): string | null | undefined;
  diskLookup(udn: string, path: string): Promise<PreviewHit | null>;
  warmUp(udn: string, directory: string): Promise<number>;
  diskMetadata(udn: string, directory: string): Promise<DiskFacts[]>;
  /** Evicts the directory's own files that are not kept (a folder below it is left alone). */
  evictUnder(directory: string, keep?: Iterable<string>): string[];
  /** Evicts everything below the directory, its folders included. */
  forgetDirectory(directory: string): string[];
  /** Drops a path's image from memory and the store, keeping its size and date. */
  dropImage(path: string): Promise<void>;
  clearMemory(): void;
  clearStore(): Promise<number>;
  storeUsage(): Promise<StoreUsage>;
  /** Deletes the records one by one; what was removed is counted, failures are skipped. */
  removeStoreMeta(udn: string, paths: readonly string[]): Promise<void>;
  removeStoreImages(udn: string, paths: readonly string[]): Promise<void>;
  setPinnedPaths(paths: Iterable<string>): void;
  setViewportRows(report: ViewportRows | null): void;
  budgetReport(): BudgetReport;
  readonly size: number;
}

export interface PreviewCacheOptions {
  store: PreviewStore;
  stats: CacheStats;
  epoch: SessionEpoch;
  urls: ObjectUrls;
  clock: Clock;
  timers: StoreTimers;
  limits?: Partial<PreviewLimits>;
}

export function createPreviewCache(options: PreviewCacheOptions): PreviewCache {
  const { store, stats, epoch, urls, clock, timers } = options;
  const limits = { ...PREVIEW_LIMITS, ...options.limits };
  const entries = new Map<string, PreviewEntry>();
  const knownMissing = new Set<string>();
  let current: string | null = null;
  let pinned = new Set<string>();
  let viewport: FullViewport | null = null;

  const windowRows = () => (viewport ? Math.floor(viewport.screenfulRows) : limits.defaultWindow);
  const cap = () => Math.max(windowRows(), limits.memoryCeiling);

  const touch = (key: string): PreviewEntry | undefined => {
    const entry = entries.get(key);
    if (entry) {
      entries.delete(key);
      entries.set(key, entry);
    }
    return entry;
  };

  const revoke = (entry: PreviewEntry) => {
    if (entry.url !== undefined) urls.revoke(entry.url);
  };

  function victim(): string | undefined {
    if (entries.size > limits.hardLimit) return entries.keys().next().value;
    let near: string | undefined;
    let onScreen: string | undefined;
    for (const [key, entry] of entries) {
      if (pinned.has(entry.path)) continue;
      const band = bandOf(entry.path, viewport);
      if (band === "far") return key;
      if (band === "near") near ??= key;
      else onScreen ??= key;
    }
    return near ?? onScreen;
  }

  function evict(): void {
    while (entries.size > cap()) {
      const key = victim();
      if (key === undefined) return; // only pinned entries are left
      const entry = entries.get(key) as PreviewEntry;
      revoke(entry);
      entries.delete(key);
      stats.count("previewMemory", "evict");
    }
  }

  function put(path: string, fields: PreviewFields, camera: string | null = current): void {
    const key = memoryKey(camera, path);
    const entry = entries.get(key) ?? { udn: camera, path };
    if (fields.url !== undefined) {
      if (entry.url !== undefined && entry.url !== fields.url) urls.revoke(entry.url);
      knownMissing.delete(knownMissingKey(camera, path));
    }
    for (const [name, value] of Object.entries(fields)) {
      if (value !== undefined) (entry as unknown as Record<string, unknown>)[name] = value;
    }
    entries.delete(key);
    entries.set(key, entry);
    evict();
  }

  function removeFromStore(udn: string, path: string, image: boolean): void {
    void store.remove(udn, path);
    if (image) void store.removeBytes(udn, path);
  }

  async function removeEach(paths: readonly string[], remove: (path: string) => Promise<boolean>): Promise<void> {
    let removed = 0;
    for (const path of paths) {
      if (await remove(path).catch(() => false)) removed += 1;
    }
    stats.count("previewDisk", "evict", removed);
  }

  /** Evicts the current camera's entries under the directory that `inside` accepts and `keep` does not hold. */
  function evictWhere(directory: string, keep: Iterable<string>, inside: (path: string, prefix: string) => boolean): string[] {
    const prefix = directoryPrefix(directory);
    const kept: ReadonlySet<string> = keep instanceof Set ? keep : new Set(keep);
    // The kept stems only once something goes: a whole folder's worth of paths.
    let keptStems: Set<string> | null = null;
    const evicted: string[] = [];
    for (const [key, entry] of [...entries]) {
      if (entry.udn !== current || !inside(entry.path, prefix) || kept.has(entry.path)) continue;
      revoke(entry);
      entries.delete(key);
      if (current !== null) {
        keptStems ??= new Set([...kept].filter((p) => p.startsWith(prefix)).map(storeStem));
        removeFromStore(current, entry.path, !keptStems.has(storeStem(entry.path)));
      }
      evicted.push(entry.path);
    }
    stats.count("previewMemory", "evict", evicted.length);
    return evicted;
  }

  const cache: PreviewCache = {
    // Every call starts a new session epoch (a reconnection included), so
    // work begun for the previous session is dropped.
    setCamera(udn) {
      current = udn;
      knownMissing.clear();
      epoch.raise();
      if (udn !== null) void store.prune(udn);
    },

    camera: () => current,

    lookup(path) {
      const entry = touch(memoryKey(current, path));
      if (entry?.url === undefined) {
        stats.count("previewMemory", "miss");
        return null;
      }
      stats.count("previewMemory", "hit");
      return { url: entry.url, rotation: entry.rotation ?? 0 };
    },

    put,

    storeFetched(path, image) {
      put(path, { url: image.url, rotation: image.rotation });
      const entry = entries.get(memoryKey(current, path));
      const held = entry?.url === undefined ? null : { url: entry.url, rotation: entry.rotation ?? 0 };
      if (!image.blob || current === null) return held;
      // Only the facts known here go along: the others stay as the store has them.
      store.put(current, {
        path,
        blob: image.blob,
        rotation: image.rotation,
        ...(entry?.size != null ? { size: entry.size } : {}),
        ...(entry?.lastModified !== undefined ? { lastModified: entry.lastModified, dateKnown: true } : {}),
        usedAt: clock.now(),
      });
      stats.count("previewDisk", "write");
      return held;
    },

    forget(path) {
      const key = memoryKey(current, path);
      const entry = entries.get(key);
      if (!entry) return;
      revoke(entry);
      if (current !== null) removeFromStore(current, path, true);
      stats.count("previewMemory", "evict");
      if (entry.size !== undefined && entry.size !== null) {
        entries.set(key, { udn: entry.udn, path, size: entry.size });
      } else {
        entries.delete(key);
      }
    },

    recordInformation(rows) {
      for (const row of rows) {
        put(row.path, { size: row.size, lastModified: row.lastModified });
        if (current !== null) void store.updateMeta(current, row.path, { size: row.size, lastModified: row.lastModified });
      }
    },

    sizeOf: (path) => touch(memoryKey(current, path))?.size,
    dateOf: (path) => touch(memoryKey(current, path))?.lastModified,

    async diskLookup(udn, path) {
      const key = memoryKey(udn, path);
      const inMemory = touch(key);
      if (inMemory?.url !== undefined) return { url: inMemory.url, rotation: inMemory.rotation ?? 0 };
      const missingKey = knownMissingKey(udn, path);
      if (knownMissing.has(missingKey)) {
        stats.count("previewDisk", "skip");
        return null;
      }
      const startedIn = epoch.current();
      let timedOut = false;
      let timer: unknown = null;
      const timeout = new Promise<null>((resolve) => {
        timer = timers.setTimeout(() => {
          timedOut = true;
          resolve(null);
        }, limits.diskTimeoutMs);
      });
      const record = await Promise.race([store.load(udn, path).catch(() => null), timeout]);
      timers.clearTimeout(timer);
      if (!record) {
        stats.count("previewDisk", "miss");
        // A slow store says nothing about the path: try it again next time.
        if (!timedOut) knownMissing.add(missingKey);
        return null;
      }
      if (epoch.current() !== startedIn) return null;
      const meanwhile = entries.get(key);
      if (meanwhile?.url !== undefined) return { url: meanwhile.url, rotation: meanwhile.rotation ?? 0 };
      if (!record.blob) {
        stats.count("previewDisk", "miss");
        knownMissing.add(missingKey);
        return null;
      }
      stats.count("previewDisk", "hit");
      knownMissing.delete(missingKey);
      const url = urls.create(record.blob);
      put(path, { url, rotation: record.rotation, size: record.size ?? undefined, lastModified: record.dateKnown ? record.lastModified : undefined }, udn);
      // A far tile can be evicted by its own put; its URL is revoked by then.
      return entries.get(key)?.url === url ? { url, rotation: record.rotation } : null;
    },

    async warmUp(udn, directory) {
      const prefix = directoryPrefix(directory);
      const startedIn = epoch.current();
      // Only the directory's own files: a storage's listing holds only folders.
      const [allImages, metaRows] = await Promise.all([store.loadUnder(udn, prefix), store.loadMetaUnder(udn, prefix)]);
      if (epoch.current() !== startedIn) return 0;
      const images = allImages.filter((image) => isChildOf(image.path, prefix));
      const meta = new Map(metaRows.map((row) => [row.path, row]));
      let putCount = 0;
      let misses = 0;
      // Oldest first, so the newest end up most recent in memory.
      for (const image of [...images].reverse()) {
        if (epoch.current() !== startedIn) break;
        if (entries.has(memoryKey(udn, image.path))) continue;
        if (!image.blob) {
          misses += 1;
          continue;
        }
        const row = meta.get(image.path);
        const dated = row?.dateKnown ? row : image.dateKnown ? image : null;
        put(
          image.path,
          {
            url: urls.create(image.blob),
            rotation: image.rotation,
            size: row?.contentSize ?? image.size,
            ...(dated ? { lastModified: dated.lastModified } : {}),
          },
          udn,
        );
        putCount += 1;
      }
      stats.count("previewDisk", "hit", putCount);
      stats.count("previewDisk", "miss", misses);
      return putCount;
    },

    async diskMetadata(udn, directory) {
      const prefix = directoryPrefix(directory);
      const rows = await store.loadMetaUnder(udn, prefix).catch(() => []);
      return rows
        .filter((row) => isChildOf(row.path, prefix))
        .map((row) => ({ path: row.path, size: row.contentSize, lastModified: row.lastModified, dateKnown: row.dateKnown }));
    },

    evictUnder: (directory, keep = []) => evictWhere(directory, keep, isChildOf),
    forgetDirectory: (directory) => evictWhere(directory, [], (path, prefix) => path.startsWith(prefix)),

    async dropImage(path) {
      const key = memoryKey(current, path);
      const entry = entries.get(key);
      if (entry) {
        revoke(entry);
        delete entry.url;
        delete entry.rotation;
      }
      if (current !== null) await store.removeBytes(current, path);
    },
    clearMemory() {
      epoch.raise();
      knownMissing.clear();
      for (const entry of entries.values()) revoke(entry);
      entries.clear();
    },

    async clearStore() {
      knownMissing.clear();
      return store.clear(null);
    },

    storeUsage: () => store.usage(null),

    removeStoreMeta: (udn, paths) => removeEach(paths, (path) => store.remove(udn, path)),
    removeStoreImages: (udn, paths) => removeEach(paths, (path) => store.removeBytes(udn, path)),

    setPinnedPaths(paths) {
      pinned = new Set(paths);
    },

    setViewportRows(report) {
      if (report === null) {
        viewport = null;
        return;
      }
      if (report.screenfulRows === undefined) {
        if (viewport) viewport = { ...viewport, currentRow: report.currentRow };
        return;
      }
      viewport = {
        currentRow: report.currentRow,
        screenfulRows: Math.max(1, report.screenfulRows),
        rowOf: report.rowOf ?? viewport?.rowOf ?? (() => undefined),
      };
    },

    budgetReport() {
      const windowSize = windowRows();
      return { budget: limits.memoryCeiling, cap: cap(), ceilingWins: windowSize > limits.memoryCeiling };
    },

    get size() {
      return entries.size;
    },
  };

  stats.registerGauge("previewMemory", () => entries.size);
  stats.registerGauge("previewDisk", () => store.queueLength());
  return cache;
}
