// `previewStore`: thumbnails and file facts per camera, kept across runs.
// Writes go through a bounded write-behind queue flushed in batches; reads
// overlay the queue, so a preview stored a moment ago is found at once. The
// images of one camera stay within a byte budget, most recently used first.
// No failure reaches the callers: they get empty results.
import type { Clock } from "../domain/clock";
import { imageKey, storeStem } from "./cacheKeys";
import type { BackendWrite, MetaFields, PreviewStoreBackend, ScanRow, StoredPreview } from "./storeBackend";
import { WriteQueue, type QueuedImage, type WriteQueueEntry } from "./writeQueue";

export interface StoreUsage {
  entries: number;
  bytes: number;
}

/** An image to keep, with the facts the caller knows of its file (a fact left out keeps the stored one). */
export interface StorePut {
  path: string;
  blob: Blob;
  rotation: number;
  size?: number | null;
  /** A text, or null with `dateKnown` when the camera has no date for the file. */
  lastModified?: string | null;
  dateKnown?: boolean;
  usedAt?: number;
}

export interface PreviewStore {
  loadUnder(udn: string, prefix: string): Promise<StoredPreview[]>;
  loadMetaUnder(udn: string, prefix: string): Promise<ScanRow[]>;
  load(udn: string, path: string): Promise<StoredPreview | null>;
  put(udn: string, preview: StorePut): void;
  /** Deletes the path's meta record; resolves to whether the store took it. */
  remove(udn: string, path: string): Promise<boolean>;
  /** Deletes the image record of the path's group; resolves to whether the store took it. */
  removeBytes(udn: string, path: string): Promise<boolean>;
  updateMeta(udn: string, path: string, fields: MetaFields): Promise<void>;
  drain(): Promise<number>;
  prune(udn: string): Promise<StoreUsage>;
  usage(udn?: string | null): Promise<StoreUsage>;
  clear(udn?: string | null): Promise<number>;
  queueLength(): number;
}

export interface StoreTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** Told what the store did, for the counters. */
export interface PreviewStoreObserver {
  dropped?(count: number): void;
  flushed?(written: number, milliseconds: number): void;
}

export interface StoreLimits {
  queueLimit: number;
  flushBatch: number;
  /** Blob bytes per camera. */
  imageBudget: number;
}

export const STORE_LIMITS: Readonly<StoreLimits> = {
  queueLimit: 256,
  flushBatch: 32,
  imageBudget: 268_435_456,
};

export interface PreviewStoreOptions {
  backend: PreviewStoreBackend;
  clock: Clock;
  timers: StoreTimers;
  observer?: PreviewStoreObserver;
  limits?: Partial<StoreLimits>;
}

function queuedImage(e: WriteQueueEntry, bytes: QueuedImage): BackendWrite {
  return {
    path: e.path,
    blob: bytes.blob,
    rotation: bytes.rotation,
    size: e.size,
    lastModified: e.lastModified,
    dateKnown: e.dateKnown,
    usedAt: e.usedAt,
  };
}

const ZERO: StoreUsage = Object.freeze({ entries: 0, bytes: 0 });

export function createPreviewStore(options: PreviewStoreOptions): PreviewStore {
  const { backend, clock, timers, observer = {} } = options;
  const limits = { ...STORE_LIMITS, ...options.limits };
  const queue = new WriteQueue(limits.queueLimit);
  const estimates = new Map<string, StoreUsage>();
  let scheduled: unknown = null;
  let flushing: Promise<number> | null = null;

  const queueEntry = (udn: string, path: string, patch: Parameters<WriteQueue["enqueue"]>[2]) => {
    const dropped = queue.enqueue(udn, path, patch, clock.now());
    if (dropped > 0) observer.dropped?.(dropped);
    schedule();
  };

  function schedule(): void {
    if (scheduled !== null || flushing !== null || queue.length === 0) return;
    scheduled = timers.setTimeout(() => {
      scheduled = null;
      void flush();
    }, 0);
  }

  function flush(): Promise<number> {
    if (scheduled !== null) {
      timers.clearTimeout(scheduled);
      scheduled = null;
    }
    // A running flush takes what is queued while it runs; what came after its
    // last batch is flushed right after it.
    if (flushing) return flushing.then(() => (queue.length > 0 ? flush() : 0));
    flushing = runFlush().finally(() => {
      flushing = null;
      schedule(); // entries queued after the last batch was taken
    });
    return flushing;
  }

  async function writeEntry(e: WriteQueueEntry): Promise<{ image: boolean; previousSize: number | null }> {
    let previousSize: number | null = null;
    if (e.bytes) {
      previousSize = (await backend.write(e.udn, queuedImage(e, e.bytes))).previousSize;
    }
    if (e.metaUsedAt !== undefined || !e.bytes) {
      const existed = await backend.updateMeta(
        e.udn,
        e.path,
        { size: e.size, lastModified: e.lastModified ?? null },
        e.metaUsedAt ?? e.usedAt,
      );
      if (!e.bytes) previousSize = existed ? 0 : null;
    }
    return { image: e.bytes !== null, previousSize };
  }

  async function runFlush(): Promise<number> {
    let written = 0;
    while (queue.length > 0) {
      const batch = queue.take(limits.flushBatch);
      const started = clock.now();
      const settled = await Promise.allSettled(batch.map(writeEntry));
      const results = settled.map((r) => (r.status === "fulfilled" ? r.value : null));
      if (results.every((r) => r !== null)) {
        written += batch.length;
        observer.flushed?.(batch.length, clock.now() - started);
      }
      // A batch with a failed write is not retried, but what it did store
      // takes its share of the camera's budget all the same.
      await updateEstimates(batch, results);
      for (const [udn, usage] of [...estimates]) {
        if (usage.bytes > limits.imageBudget) await pruneCamera(udn).catch(() => undefined);
      }
    }
    return written;
  }

  async function updateEstimates(batch: WriteQueueEntry[], results: ({ image: boolean; previousSize: number | null } | null)[]) {
    const unknown = new Set<string>();
    batch.forEach((e, i) => {
      const result = results[i];
      if (!e.bytes || !result) return;
      const usage = estimates.get(e.udn);
      if (!usage) {
        unknown.add(e.udn);
        return;
      }
      if (result.previousSize === null) usage.entries += 1;
      usage.bytes += e.bytes.blob.size - (result.previousSize ?? 0);
    });
    for (const udn of unknown) {
      try {
        estimates.set(udn, await countImages(udn));
      } catch {
        // stays unknown until the next flush or prune
      }
    }
  }

  async function countImages(udn: string | null): Promise<StoreUsage> {
    const rows = await backend.scan(udn);
    const usage = { entries: 0, bytes: 0 };
    for (const row of rows) {
      if (row.kind !== "bytes") continue;
      usage.entries += 1;
      usage.bytes += row.size;
    }
    return usage;
  }

  async function pruneCamera(udn: string): Promise<StoreUsage> {
    const rows = (await backend.scan(udn)).filter((row) => row.kind === "bytes" && !queue.find(udn, row.path));
    rows.sort((a, b) => b.usedAt - a.usedAt);
    const kept = { entries: 0, bytes: 0 };
    const doomed: string[] = [];
    for (const row of rows) {
      // A larger image is passed over; smaller, older ones may still fit.
      if (kept.bytes + row.size <= limits.imageBudget) {
        kept.entries += 1;
        kept.bytes += row.size;
      } else {
        doomed.push(row.path);
      }
    }
    for (const path of doomed) await backend.removeImage(udn, path);
    estimates.set(udn, kept);
    return { ...kept };
  }

  async function removeWith(udn: string, path: string, remove: (udn: string, path: string) => Promise<void>) {
    queue.drop((e) => e.udn === udn && e.path === path);
    estimates.delete(udn);
    try {
      await remove(udn, path);
      return true;
    } catch {
      return false;
    }
  }

  /** Drains, then runs `work`; zero totals when it fails. */
  async function afterDrain(work: () => Promise<StoreUsage>): Promise<StoreUsage> {
    await flush();
    try {
      return await work();
    } catch {
      return { ...ZERO };
    }
  }

  function queuedImageOfGroup(udn: string, path: string): WriteQueueEntry | undefined {
    const own = queue.find(udn, path);
    if (own?.bytes) return own;
    const key = imageKey(udn, path);
    return queue.all().find((e) => e.udn === udn && e.bytes !== null && imageKey(e.udn, e.path) === key);
  }

  return {
    async loadUnder(udn, prefix) {
      let stored: StoredPreview[];
      try {
        stored = await backend.readUnder(udn, prefix);
      } catch {
        return [];
      }
      const byGroup = new Map(stored.map((p) => [storeStem(p.path), p]));
      for (const e of queue.all()) {
        if (e.udn !== udn || !e.bytes || !e.path.startsWith(prefix)) continue;
        byGroup.set(storeStem(e.path), queuedImage(e, e.bytes));
      }
      return [...byGroup.values()].filter((p) => p.blob !== null).sort((a, b) => b.usedAt - a.usedAt);
    },

    async loadMetaUnder(udn, prefix) {
      let rows: ScanRow[];
      try {
        rows = await backend.readMetaUnder(udn, prefix);
      } catch {
        return [];
      }
      const byPath = new Map(rows.map((row) => [row.path, row]));
      for (const e of queue.all()) {
        if (e.udn !== udn || !e.path.startsWith(prefix)) continue;
        const old = byPath.get(e.path);
        const date = e.dateKnown || !old?.dateKnown ? e : old;
        byPath.set(e.path, {
          path: e.path,
          kind: e.bytes ? "bytes" : (old?.kind ?? "meta"),
          size: e.bytes ? e.bytes.blob.size : (old?.size ?? 0),
          contentSize: e.size ?? old?.contentSize ?? null,
          lastModified: date.lastModified,
          dateKnown: date.dateKnown,
          usedAt: e.at,
        });
      }
      return [...byPath.values()];
    },

    async load(udn, path) {
      let stored: StoredPreview | null;
      try {
        stored = await backend.readOne(udn, path);
      } catch {
        return null;
      }
      const own = queue.find(udn, path);
      const image = queuedImageOfGroup(udn, path);
      const blob = image?.bytes?.blob ?? stored?.blob ?? null;
      if (!blob) return null;
      const date = [own, stored, image].find((facts) => facts?.dateKnown);
      return {
        path,
        blob,
        rotation: image?.bytes ? image.bytes.rotation : (stored?.rotation ?? 0),
        size: own?.size ?? stored?.size ?? image?.size ?? null,
        lastModified: date?.lastModified ?? null,
        dateKnown: date !== undefined,
        usedAt: own?.usedAt ?? stored?.usedAt ?? image?.usedAt ?? clock.now(),
      };
    },

    put(udn, preview) {
      if (!preview.blob) return;
      const { blob, rotation, path, ...facts } = preview;
      queueEntry(udn, path, { bytes: { blob, rotation }, ...facts });
    },

    remove: (udn, path) => removeWith(udn, path, backend.remove),
    removeBytes: (udn, path) => removeWith(udn, path, backend.removeImage),

    async updateMeta(udn, path, fields) {
      const now = clock.now();
      if (queue.find(udn, path)) {
        queueEntry(udn, path, { size: fields.size, lastModified: fields.lastModified, dateKnown: true, metaUsedAt: now });
        return;
      }
      let existed: boolean;
      try {
        existed = await backend.updateMeta(udn, path, fields, now);
      } catch {
        return;
      }
      if (!existed) queueEntry(udn, path, { size: fields.size, lastModified: fields.lastModified, dateKnown: true });
    },

    drain: () => flush(),

    prune: (udn) => afterDrain(() => pruneCamera(udn)),
    usage: (udn = null) => afterDrain(() => countImages(udn)),

    async clear(udn = null) {
      queue.drop((e) => udn === null || e.udn === udn);
      estimates.clear();
      try {
        return await backend.clear(udn);
      } catch {
        return 0;
      }
    },

    queueLength: () => queue.length,
  };
}
