// `cacheStats`: what every cache layer did this run. The rows travel as the
// `cache` argument of the diagnostic report; `entries` is a gauge read when
// the rows are built.
import type { CacheLayer, CacheLayerCountersDto } from "../bridge/types";

export const CACHE_LAYERS: readonly CacheLayer[] = ["previewMemory", "previewDisk", "list", "local"];

export type CacheCounter = "hit" | "miss" | "evict" | "write" | "dropped" | "refetch" | "skip";

export type CounterRow = CacheLayerCountersDto & { skip: number };

type Counts = Record<CacheCounter, number>;

const zero = (): Counts => ({ hit: 0, miss: 0, evict: 0, write: 0, dropped: 0, refetch: 0, skip: 0 });

export interface CacheStats {
  count(layer: CacheLayer, counter: CacheCounter, n?: number): void;
  registerGauge(layer: CacheLayer, read: () => number): void;
  rows(set?: "session" | "lifetime"): CounterRow[];
}

export function createCacheStats(): CacheStats {
  // Both sets start at zero with the page and take every increment; neither
  // is reset or kept, so they differ only if a future caller resets one.
  const sets = {
    session: new Map(CACHE_LAYERS.map((l) => [l, zero()])),
    lifetime: new Map(CACHE_LAYERS.map((l) => [l, zero()])),
  };
  const gauges = new Map<CacheLayer, () => number>();

  return {
    count(layer, counter, n = 1) {
      if (!(n > 0)) return;
      for (const set of Object.values(sets)) {
        const counts = set.get(layer);
        if (counts) counts[counter] += n;
      }
    },
    registerGauge(layer, read) {
      gauges.set(layer, read);
    },
    rows(set = "session") {
      return CACHE_LAYERS.map((layer) => {
        const c = sets[set].get(layer) ?? zero();
        let entries = 0;
        try {
          entries = gauges.get(layer)?.() ?? 0;
        } catch {
          entries = 0;
        }
        return { layer, hit: c.hit, miss: c.miss, evict: c.evict, write: c.write, dropped: c.dropped, refetch: c.refetch, skip: c.skip, entries };
      });
    },
  };
}
