// `listCache`: the last 64 directory listings, most recently used kept.
import type { CacheStats } from "./cacheStats";

export const LIST_CACHE_LIMIT = 64;

export interface ListCache<T> {
  get(key: string): T | undefined;
  put(key: string, listing: T): void;
  drop(key: string): void;
  clear(): void;
  readonly size: number;
}

export function createListCache<T>(stats: CacheStats, limit = LIST_CACHE_LIMIT): ListCache<T> {
  const listings = new Map<string, T>();
  const cache: ListCache<T> = {
    get(key) {
      if (!listings.has(key)) {
        stats.count("list", "miss");
        return undefined;
      }
      const listing = listings.get(key) as T;
      listings.delete(key);
      listings.set(key, listing);
      stats.count("list", "hit");
      return listing;
    },
    put(key, listing) {
      listings.delete(key);
      listings.set(key, listing);
      stats.count("list", "write");
      while (listings.size > limit) {
        const oldest = listings.keys().next().value as string;
        listings.delete(oldest);
        stats.count("list", "evict");
      }
    },
    drop(key) {
      listings.delete(key);
    },
    clear() {
      listings.clear();
    },
    get size() {
      return listings.size;
    },
  };
  stats.registerGauge("list", () => listings.size);
  return cache;
}
