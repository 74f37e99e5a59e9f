// The single-flight scheduler for every browsing request that reaches the
// camera: one request at a time, lowest priority number first, thumbnail
// batches giving way between items, and an exclusive gate that holds all
// reads back while a deletion runs.

import type { Clock } from "../domain/clock";

export interface RunOptions {
  /** Lower runs first; 3 when not given. */
  priority?: number;
  /** Among equal priorities a head job runs first and may interrupt a preemptible batch. */
  head?: boolean;
}

export interface BatchOptions extends RunOptions {
  /** A head job of the same priority may stop the batch between items. */
  preemptible?: boolean;
}

export interface BatchResult<I, T> {
  /** One slot per item, in item order; null for the items that did not run. */
  results: (PromiseSettledResult<T> | null)[];
  /** The items that did not run, in order. */
  skipped: I[];
}

export interface QueueStats {
  inFlight: 0 | 1;
  waiting: number;
}

/** Null for a request that succeeded, the error for one that failed. */
export type OutcomeListener = (outcome: unknown) => void;

export interface CameraQueue {
  run<T>(action: () => T | Promise<T>, options?: RunOptions): Promise<T>;
  runBatch<I, T>(items: readonly I[], action: (item: I) => T | Promise<T>, options?: BatchOptions): Promise<BatchResult<I, T>>;
  stats(): QueueStats;
  /** When the most recent job started, in ms; 0 until one has. */
  lastActivityAt(): number;
  /** Milliseconds since the most recent job started; infinite before the first. */
  idleMs(): number;
  /** Adds a listener of every request's outcome; returns its unsubscribe. */
  subscribe(listener: OutcomeListener): () => void;
}

export interface ExclusiveGate {
  /** The queue's operations, held back while an exclusive job runs. */
  readQueue: CameraQueue;
  /** Queues `action` as a plain job; while it runs every read waits at the gate. */
  runExclusive<T>(action: () => T | Promise<T>): Promise<T>;
  /** True while an exclusive job is running. */
  isClosed(): boolean;
}

interface QueueJob {
  priority: number;
  head: boolean;
  batch: boolean;
  /** Queued while a batch was running: a request started meanwhile, which no batch may hold up. */
  behindBatch: boolean;
  /** Runs the job; settles when it is done (never rejects). */
  start(): Promise<void>;
}

const DEFAULT_PRIORITY = 3;

function checkOptions(options: BatchOptions | undefined): string | null {
  if (options === undefined) return null;
  if (typeof options !== "object" || options === null) return "queue options must be an object";
  const { priority, head, preemptible } = options;
  if (priority !== undefined && !Number.isInteger(priority)) return `queue priority must be an integer, got ${String(priority)}`;
  if (head !== undefined && typeof head !== "boolean") return "queue option head must be a boolean";
  if (preemptible !== undefined && typeof preemptible !== "boolean") return "queue option preemptible must be a boolean";
  return null;
}

/** Calls `action` on a later microtask, so that a throw at once becomes a failed promise. */
function later<T>(action: () => T | Promise<T>): Promise<T> {
  return Promise.resolve().then(action);
}

export function createCameraQueue(options: { clock: Clock; onOutcome?: OutcomeListener }): CameraQueue {
  const { clock } = options;
  const waiting: QueueJob[] = [];
  const listeners = new Set<OutcomeListener>();
  if (options.onOutcome) listeners.add(options.onOutcome);
  let inFlight: QueueJob | null = null;
  let lastActivity = 0;
  let started = false;

  const tell = (outcome: unknown) => {
    for (const listener of [...listeners]) {
      try {
        listener(outcome);
      } catch {
        // A listener's fault must not break the queue or the caller.
      }
    }
  };

  const pickIndex = (): number => {
    let best = 0;
    for (let i = 1; i < waiting.length; i += 1) {
      const job = waiting[i]!;
      const bestJob = waiting[best]!;
      if (job.priority < bestJob.priority || (job.priority === bestJob.priority && job.head && !bestJob.head)) best = i;
    }
    return best;
  };

  const pump = () => {
    if (inFlight || waiting.length === 0) return;
    const [job] = waiting.splice(pickIndex(), 1);
    inFlight = job!;
    lastActivity = clock.now();
    started = true;
    void job!.start().then(() => {
      inFlight = null;
      pump();
    });
  };

  const enqueue = (job: Omit<QueueJob, "behindBatch">) => {
    waiting.push({ ...job, behindBatch: inFlight?.batch === true });
    pump();
  };

  /**
   * A batch stops before the next item when something more urgent waits: a
   * job it would lose the pick to, or a single request more urgent than the
   * default priority, where batches belong: a head one (an information
   * request, a full image) always, any other one (a listing) when it was
   * queued while a batch ran. So a batch raised above the default (the tiles
   * on screen while a folder pages) keeps its place ahead of the folder's
   * next page (asked for as the page before it ended, so queued while no
   * batch ran), yet holds up none of these requests for more than the item
   * that is running. Batches among themselves go by priority and head alone.
   */
  const shouldStop = (priority: number, preemptible: boolean) =>
    waiting.some(
      (job) =>
        job.priority < priority ||
        (preemptible && job.head && job.priority === priority) ||
        (!job.batch && job.priority < DEFAULT_PRIORITY && (job.head || job.behindBatch)),
    );

  return {
    run<T>(action: () => T | Promise<T>, runOptions?: RunOptions): Promise<T> {
      if (typeof action !== "function") return Promise.reject(new Error("queue run needs an action function"));
      const bad = checkOptions(runOptions);
      if (bad) return Promise.reject(new Error(bad));
      return new Promise<T>((resolve, reject) => {
        enqueue({
          priority: runOptions?.priority ?? DEFAULT_PRIORITY,
          head: runOptions?.head ?? false,
          batch: false,
          start: () =>
            later(action).then(
              (value) => {
                tell(null);
                resolve(value);
              },
              (error: unknown) => {
                tell(error);
                reject(error);
              },
            ),
        });
      });
    },

    runBatch<I, T>(items: readonly I[], action: (item: I) => T | Promise<T>, batchOptions?: BatchOptions): Promise<BatchResult<I, T>> {
      if (!Array.isArray(items)) return Promise.reject(new Error("queue runBatch needs a list of items"));
      if (typeof action !== "function") return Promise.reject(new Error("queue runBatch needs an action function"));
      const bad = checkOptions(batchOptions);
      if (bad) return Promise.reject(new Error(bad));
      const list = [...items];
      const priority = batchOptions?.priority ?? DEFAULT_PRIORITY;
      const preemptible = batchOptions?.preemptible ?? false;
      return new Promise<BatchResult<I, T>>((resolve) => {
        enqueue({
          priority,
          head: batchOptions?.head ?? false,
          batch: true,
          start: async () => {
            const results: (PromiseSettledResult<T> | null)[] = list.map(() => null);
            let k = 0;
            for (; k < list.length; k += 1) {
              if (k > 0 && shouldStop(priority, preemptible)) break;
              const item = list[k]!;
              try {
                const value = await later(() => action(item));
                tell(null);
                results[k] = { status: "fulfilled", value };
              } catch (reason) {
                tell(reason);
                results[k] = { status: "rejected", reason };
              }
            }
            resolve({ results, skipped: list.slice(k) });
          },
        });
      });
    },

    stats: () => ({ inFlight: inFlight ? 1 : 0, waiting: waiting.length }),
    lastActivityAt: () => lastActivity,
    idleMs: () => (started ? clock.now() - lastActivity : Number.POSITIVE_INFINITY),
    subscribe(listener: OutcomeListener) {
      if (typeof listener !== "function") throw new Error("queue subscribe needs a listener function");
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/**
 * Wraps the one queue with the exclusive gate. Reads made while the gate is
 * closed wait outside the queue (not counted, unable to preempt) and enter it
 * in the order they were made the moment the exclusive job ends, before the
 * queue picks its next job.
 */
export function createExclusiveGate(queue: CameraQueue): ExclusiveGate {
  let closed = false;
  let held: (() => void)[] = [];

  const open = () => {
    closed = false;
    const release = held;
    held = [];
    for (const enter of release) enter();
  };

  const whenOpen = <R>(enter: () => Promise<R>): Promise<R> => {
    if (!closed) return enter();
    return new Promise<R>((resolve, reject) => {
      held.push(() => {
        enter().then(resolve, reject);
      });
    });
  };

  const readQueue: CameraQueue = {
    run: (action, options) => {
      const bad = typeof action !== "function" ? "queue run needs an action function" : checkOptions(options);
      if (bad) return Promise.reject(new Error(bad));
      return whenOpen(() => queue.run(action, options));
    },
    runBatch: (items, action, options) => {
      const bad = !Array.isArray(items)
        ? "queue runBatch needs a list of items"
        : typeof action !== "function"
          ? "queue runBatch needs an action function"
          : checkOptions(options);
      if (bad) return Promise.reject(new Error(bad));
      const list = [...items];
      return whenOpen(() => queue.runBatch(list, action, options));
    },
    stats: () => queue.stats(),
    lastActivityAt: () => queue.lastActivityAt(),
    idleMs: () => queue.idleMs(),
    subscribe: (listener) => queue.subscribe(listener),
  };

  return {
    readQueue,
    runExclusive<T>(action: () => T | Promise<T>): Promise<T> {
      if (typeof action !== "function") return Promise.reject(new Error("runExclusive needs an action function"));
      return queue.run(async () => {
        closed = true;
        try {
          return await action();
        } finally {
          open();
        }
      });
    },
    isClosed: () => closed,
  };
}
