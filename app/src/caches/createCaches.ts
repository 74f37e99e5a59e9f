// The caches wired together as the page uses them: one store, one epoch, one
// set of counters. The content manager receives the result and injects its
// parts where they are needed.
import { systemClock, type Clock } from "../domain/clock";
import { createCacheStats, type CacheStats } from "./cacheStats";
import { createContentInfoCache, type ContentInfoCache } from "./contentInfoCache";
import { idbStoreBackend } from "./idbStoreBackend";
import { createListCache, type ListCache } from "./listCache";
import { memoryStoreBackend } from "./memoryStoreBackend";
import { createPreviewCache, type ObjectUrls, type PreviewCache } from "./previewCache";
import { createPreviewStore, type PreviewStore, type PreviewStoreObserver, type StoreTimers } from "./previewStore";
import { createSessionEpoch, type SessionEpoch } from "./sessionEpoch";
import type { PreviewStoreBackend } from "./storeBackend";

/** The indexed database when the page has one, else the in-memory backend. */
export function defaultStoreBackend(factory: IDBFactory | undefined = globalThis.indexedDB): PreviewStoreBackend {
  return factory ? idbStoreBackend(factory) : memoryStoreBackend();
}

/** Feeds the store's own reports into the disk layer's counters. */
export function storeObserver(stats: CacheStats): PreviewStoreObserver {
  return {
    dropped: (count) => stats.count("previewDisk", "dropped", count),
    flushed: (written, milliseconds) => {
      stats.count("previewDisk", "write", written);
      stats.count("previewDisk", "refetch", Math.round(milliseconds));
    },
  };
}

export interface Caches<Listing> {
  stats: CacheStats;
  epoch: SessionEpoch;
  store: PreviewStore;
  previews: PreviewCache;
  listings: ListCache<Listing>;
  contentInfo: ContentInfoCache;
}

export interface CachesOptions {
  urls: ObjectUrls;
  backend?: PreviewStoreBackend;
  clock?: Clock;
  timers?: StoreTimers;
}

const pageTimers: StoreTimers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export function createCaches<Listing>(options: CachesOptions): Caches<Listing> {
  const clock = options.clock ?? systemClock;
  const timers = options.timers ?? pageTimers;
  const stats = createCacheStats();
  const epoch = createSessionEpoch();
  const store = createPreviewStore({
    backend: options.backend ?? defaultStoreBackend(),
    clock,
    timers,
    observer: storeObserver(stats),
  });
  const previews = createPreviewCache({ store, stats, epoch, urls: options.urls, clock, timers });
  return {
    stats,
    epoch,
    store,
    previews,
    listings: createListCache<Listing>(stats),
    contentInfo: createContentInfoCache(epoch),
  };
}

/** Object URLs of the page. */
export const pageObjectUrls: ObjectUrls = {
  create: (blob) => URL.createObjectURL(blob),
  revoke: (url) => URL.revokeObjectURL(url),
};
