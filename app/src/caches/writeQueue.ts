// The store's write-behind queue: one entry per camera and path, merged when
// the same path is queued again, bounded by dropping the oldest entries.

export interface QueuedImage {
  blob: Blob;
  rotation: number;
}

export interface WriteQueueEntry {
  udn: string;
  path: string;
  at: number;
  bytes: QueuedImage | null;
  size: number | null;
  lastModified: string | null;
  /** Whether `lastModified` is the camera's answer (null then means it has none). */
  dateKnown: boolean;
  usedAt: number;
  metaUsedAt?: number;
}

/**
 * What a caller queues; a member left undefined keeps the queued value. A
 * date is given with `dateKnown` when it is the camera's answer; a date left
 * out is one the caller does not know.
 */
export interface QueuePatch {
  bytes?: QueuedImage;
  size?: number | null;
  lastModified?: string | null;
  dateKnown?: boolean;
  usedAt?: number;
  metaUsedAt?: number;
}

const knowsDate = (patch: QueuePatch) => patch.dateKnown === true || typeof patch.lastModified === "string";

const entryKey = (udn: string, path: string) => `${udn}\u0000${path}`;

export class WriteQueue {
  private entries: WriteQueueEntry[] = [];
  private byKey = new Map<string, WriteQueueEntry>();

  constructor(private readonly limit: number) {}

  get length(): number {
    return this.entries.length;
  }

  find(udn: string, path: string): WriteQueueEntry | undefined {
    return this.byKey.get(entryKey(udn, path));
  }

  all(): readonly WriteQueueEntry[] {
    return this.entries;
  }

  /** Merges into the path's entry or appends a new one; resolves to the number of entries dropped. */
  enqueue(udn: string, path: string, patch: QueuePatch, now: number): number {
    const queued = this.find(udn, path);
    if (queued) {
      if (patch.bytes !== undefined) queued.bytes = patch.bytes;
      if (patch.size !== undefined && patch.size !== null) queued.size = patch.size;
      if (knowsDate(patch)) {
        queued.lastModified = patch.lastModified ?? null;
        queued.dateKnown = true;
      }
      if (patch.usedAt !== undefined) queued.usedAt = patch.usedAt;
      if (patch.metaUsedAt !== undefined) queued.metaUsedAt = patch.metaUsedAt;
      return 0;
    }
    let dropped = 0;
    while (this.entries.length >= this.limit && this.entries.length > 0) {
      const oldest = this.entries.shift() as WriteQueueEntry;
      this.byKey.delete(entryKey(oldest.udn, oldest.path));
      dropped += 1;
    }
    const entry: WriteQueueEntry = {
      udn,
      path,
      at: now,
      bytes: patch.bytes ?? null,
      size: patch.size ?? null,
      lastModified: knowsDate(patch) ? (patch.lastModified ?? null) : null,
      dateKnown: knowsDate(patch),
      usedAt: patch.usedAt ?? now,
      ...(patch.metaUsedAt !== undefined ? { metaUsedAt: patch.metaUsedAt } : {}),
    };
    this.entries.push(entry);
    this.byKey.set(entryKey(udn, path), entry);
    return dropped;
  }

  /** Takes up to `count` entries off the front. */
  take(count: number): WriteQueueEntry[] {
    const batch = this.entries.splice(0, count);
    for (const e of batch) this.byKey.delete(entryKey(e.udn, e.path));
    return batch;
  }

  /** Drops the entries that match; returns how many went. */
  drop(matches: (entry: WriteQueueEntry) => boolean): number {
    const before = this.entries.length;
    this.entries = this.entries.filter((e) => {
      if (!matches(e)) return true;
      this.byKey.delete(entryKey(e.udn, e.path));
      return false;
    });
    return before - this.entries.length;
  }
}
