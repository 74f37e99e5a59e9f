// Fakes for the cache tests: hand-driven timers and clock, counted object
// URLs, and blobs of a given size without allocating it.
import type { Clock } from "../domain/clock";
import { PREVIEW_STORE, openPreviewDatabase } from "./idbStoreBackend";
import type { ObjectUrls } from "./previewCache";
import type { StoreTimers } from "./previewStore";

export interface ManualTimers extends StoreTimers {
  /** Runs every timer due at or before `now + ms` (advancing the clock), in order. */
  advance(ms: number): void;
  pending(): number;
  clock: Clock & { set(t: number): void };
}

export function manualTimers(start = 1_000_000): ManualTimers {
  let now = start;
  let nextId = 1;
  const timers = new Map<number, { at: number; callback: () => void }>();
  return {
    setTimeout(callback, ms) {
      const id = nextId++;
      timers.set(id, { at: now + ms, callback });
      return id;
    },
    clearTimeout(handle) {
      timers.delete(handle as number);
    },
    advance(ms) {
      const until = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = Math.max(now, due[1].at);
        due[1].callback();
      }
      now = until;
    },
    pending: () => timers.size,
    clock: {
      now: () => now,
      set: (t) => void (now = t),
    },
  };
}

/** Lets every pending promise and indexed-database callback run. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise<void>((resolve) => setTimeout(resolve, 0));
}

export interface CountedUrls extends ObjectUrls {
  live: Set<string>;
  revoked: string[];
}

export function countedUrls(): CountedUrls {
  let next = 1;
  const live = new Set<string>();
  const revoked: string[] = [];
  return {
    live,
    revoked,
    create() {
      const url = `blob:test/${next++}`;
      live.add(url);
      return url;
    },
    revoke(url) {
      live.delete(url);
      revoked.push(url);
    },
  };
}

/** A real blob of n bytes (small n) for stores that clone. */
export function bytesBlob(n: number, type = "image/jpeg"): Blob {
  return new Blob([new Uint8Array(n)], { type });
}

/** A blob that reports n bytes without holding them; for the in-memory backend only. */
export function sizedBlob(n: number): Blob {
  const blob = new Blob([], { type: "image/jpeg" });
  Object.defineProperty(blob, "size", { value: n });
  return blob;
}

export const MiB = 1024 * 1024;

/** Writes records into the preview database as they are, for records this program would never write. */
export async function putRawRecords(factory: IDBFactory, records: readonly Record<string, unknown>[]): Promise<void> {
  const db = await openPreviewDatabase(factory);
  const tx = db.transaction(PREVIEW_STORE, "readwrite");
  for (const record of records) tx.objectStore(PREVIEW_STORE).put(record);
  await new Promise<void>((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
  });
  db.close();
}
