// The state the parts of the content manager share: the model with its
// dispatch, the camera, the open directory's disk metadata, the information
// requests in flight, and the change notice for the views.

import { contentReducer, initialContentState, type ContentAction, type ContentState } from "../domain/contentModel";
import type { ContentManagerDeps, InformationEntry, InformationRow } from "./contentManagerPorts";

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The promise's value, or `timedOut` once `ms` have passed first. */
export async function within<T>(promise: Promise<T>, ms: number): Promise<{ value: T } | { timedOut: true }> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<{ timedOut: true }>((resolve) => {
    timer = setTimeout(() => resolve({ timedOut: true }), ms);
  });
  try {
    return await Promise.race([promise.then((value) => ({ value })), timeout]);
  } finally {
    clearTimeout(timer);
  }
}

/** Polls `done` every 10 ms until it holds or `ms` have passed. */
export async function waitUntil(done: () => boolean, ms: number): Promise<boolean> {
  const until = Date.now() + ms;
  for (let waited = 0; !done(); waited += 10) {
    if (waited >= ms && Date.now() >= until) return false;
    await sleep(10);
  }
  return true;
}

/**
 * The camera answers a file whose information it could not read with an
 * empty row: that is no fact about the file, and it is asked again later.
 */
export function informationFailed(row: InformationRow): boolean {
  return row.size === null && row.lastModified === null;
}

export type StateListener = (previous: ContentState, next: ContentState) => void;

export class ContentContext {
  state: ContentState;
  udn: string | null = null;
  /** Raised at every session begin and loss: work of an older session is dropped. */
  session = 0;
  /** Raised whenever another directory is loaded. */
  generation = 0;
  lastLoaded: string | null | undefined = undefined;
  diskMeta: Map<string, InformationEntry> | null = null;
  diskMetaRead: Promise<void> = Promise.resolve();
  waitingForMeta = new Set<string>();
  infoInFlight = new Set<string>();
  referenceDate: number;
  cacheCounter = 0;
  private listeners = new Set<() => void>();
  private stateListeners: StateListener[] = [];
  private notifyScheduled = false;
  /** Raised at every change, at once (the views are told a moment later). */
  version = 0;

  constructor(readonly deps: ContentManagerDeps) {
    this.state = initialContentState(deps.lastDirectory);
    this.referenceDate = deps.clock.now();
  }

  dispatch(action: ContentAction): void {
    const previous = this.state;
    const next = contentReducer(previous, action);
    if (next === previous) return;
    this.state = next;
    for (const listener of this.stateListeners) listener(previous, next);
    this.changed();
  }

  onState(listener: StateListener): void {
    this.stateListeners.push(listener);
  }

  /** Tells the views something changed, once per turn of the event loop. */
  changed(): void {
    this.version += 1;
    if (this.notifyScheduled) return;
    this.notifyScheduled = true;
    queueMicrotask(() => {
      this.notifyScheduled = false;
      for (const listener of [...this.listeners]) listener();
    });
  }

  /** The list-cache key of a directory of the current camera. */
  listKey(directory: string): string {
    return this.deps.listKey(this.udn ?? "", directory);
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /**
   * Whether the camera's date of a path is known anywhere (information cache,
   * state, disk metadata, memory), a null date (the camera has none) included.
   */
  knowsAbout(path: string): boolean {
    const { contentInfoCache, previewCache } = this.deps;
    if (contentInfoCache.has(path) || this.state.dates.has(path)) return true;
    if (this.diskMeta?.get(path)?.dateKnown) return true;
    return previewCache.dateOf(path) !== undefined;
  }

  /**
   * Records the camera's information rows everywhere they are kept and puts
   * them into the model. A failed row counts as a date the camera has none of
   * for this visit only, so the feed goes on past it; no cache keeps it.
   */
  recordInformation(rows: readonly InformationRow[]): void {
    if (rows.length === 0) return;
    const entries = rows.map((r) => ({ path: r.path, size: r.size, lastModified: r.lastModified }));
    const facts = entries.filter((e) => !informationFailed(e));
    if (facts.length > 0) {
      this.deps.contentInfoCache.putMany(facts);
      this.deps.previewCache.recordInformation(facts);
    }
    this.dispatch({ type: "sizesLoaded", entries: entries.map((e) => ({ path: e.path, size: e.size })) });
    this.dispatch({ type: "datesLoaded", entries: entries.map((e) => ({ path: e.path, lastModified: e.lastModified })) });
  }

  /** Puts the disk metadata of these paths into the model now, or once the metadata has been read. */
  applyDiskMeta(paths: readonly string[]): void {
    if (!this.diskMeta) {
      for (const p of paths) this.waitingForMeta.add(p);
      return;
    }
    const rows: InformationEntry[] = [];
    for (const p of paths) {
      const row = this.diskMeta.get(p);
      if (row) rows.push(row);
    }
    if (rows.length === 0) return;
    // A null date the camera gave is a loaded date; one stored before the date
    // was asked stays unloaded, so the walker asks for it.
    const dated = rows.filter((r) => r.dateKnown);
    if (dated.length) this.dispatch({ type: "datesLoaded", entries: dated.map((r) => ({ path: r.path, lastModified: r.lastModified })) });
    this.dispatch({ type: "sizesLoaded", entries: rows.map((r) => ({ path: r.path, size: r.size })) });
  }
}
