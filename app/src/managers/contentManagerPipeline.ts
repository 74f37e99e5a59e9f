// The preview pipeline: memory cache, then the persistent store, then camera
// thumbnails in queued batches, with two retries 400 ms apart, a budget of
// 250 camera thumbnails per session, and recovery from images that no longer
// render (their object URL was evicted).

import { normalizeError } from "../bridge";
import { QUEUE_OPTIONS } from "../queue";
import { ContentContext, within, waitUntil } from "./contentManagerContext";

export const THUMBNAIL_BUDGET = 250;
const RETRY_DELAY_MS = 400;
const MAX_RETRIES = 2;
const DISK_WAIT_MS = 1000;
const SETTLE_WAIT_MS = 1500;
const RENDER_RETRY_MS = 16;
const MAX_RENDER_REFETCHES = 2;
/** The queue priority of listing pages (the queued contents facade's `listPage`). */
const LISTING_PRIORITY = QUEUE_OPTIONS.contents.listPage.priority;

export interface EnsureOptions {
  head?: boolean;
  priority?: number;
  awaitSettle?: boolean;
}

export class PreviewPipeline {
  readonly settled = new Set<string>();
  /** Path → the run that marked it, so a cleared and re-marked path is not unmarked by an older run. */
  readonly inFlight = new Map<string, number>();
  readonly retries = new Map<string, number>();
  readonly retryPending = new Set<string>();
  readonly skips = new Map<string, number>();
  readonly renderFailures = new Map<string, { url: string; tries: number }>();
  readonly renderRetry = new Set<string>();
  /** Paths whose image did not decode and was asked for again: once per run each. */
  readonly refetchedUndecodable = new Set<string>();
  private renderTimer: ReturnType<typeof setTimeout> | null = null;
  private runs = 0;
  /** Camera thumbnails that ran in this session, whatever became of their results. */
  thumbnailCount = 0;
  pauseReason: "budget" | null = null;
  pinned: ReadonlySet<string> = new Set();
  screenful = 24;
  retryCounter = 0;
  /** Called with the paths of a run once it has fetched what it could (information loading). */
  onFetched: (paths: string[]) => void = () => undefined;
  /**
   * Called with the listed paths a run left pending with nothing in flight
   * for them, because the listing changed under it and its results were
   * dropped: someone must ask for them again (the walker).
   */
  onDropped: (paths: string[]) => void = () => undefined;

  constructor(private readonly ctx: ContentContext) {}

  /** Forgets every preview's progress: the model dropped the preview state of all paths. */
  clearAll(): void {
    this.settled.clear();
    this.inFlight.clear();
    this.retries.clear();
    this.retryPending.clear();
    this.skips.clear();
    this.renderFailures.clear();
    this.renderRetry.clear();
    if (this.renderTimer !== null) clearTimeout(this.renderTimer);
    this.renderTimer = null;
  }

  /** Forgets the progress of paths whose preview state the model dropped. */
  forget(paths: Iterable<string>): void {
    for (const p of paths) {
      this.settled.delete(p);
      this.inFlight.delete(p);
      this.retries.delete(p);
      this.retryPending.delete(p);
      this.skips.delete(p);
      this.renderFailures.delete(p);
      this.renderRetry.delete(p);
    }
  }

  sessionBegan(): void {
    this.thumbnailCount = 0;
    this.setPause(null);
  }

  private setPause(reason: "budget" | null): void {
    if (this.pauseReason === reason) return;
    this.pauseReason = reason;
    this.ctx.changed();
  }

  private settle(path: string): void {
    this.settled.add(path);
    this.retries.delete(path);
  }

  /**
   * Whether the path needs no more work: settled, and the model still holds
   * its result. A settled path whose result the model no longer holds (it
   * was dropped with a listing) is open again, so it is never passed over
   * while its tile waits.
   */
  isSettled(path: string): boolean {
    if (!this.settled.has(path)) return false;
    const preview = this.ctx.state.previews.get(path);
    if (preview?.kind === "ready" || preview?.kind === "unavailable") return true;
    this.settled.delete(path);
    return false;
  }

  /** Makes a gave-up preview eligible again. */
  retryPreview(path: string): void {
    const preview = this.ctx.state.previews.get(path);
    if (preview?.kind !== "unavailable" || preview.reason !== "gaveUp") return;
    this.settled.delete(path);
    this.retries.delete(path);
    this.retryCounter += 1;
    this.ctx.changed();
  }

  /** After a reload: every gave-up preview is eligible again. */
  retryGaveUp(): void {
    let any = false;
    for (const [path, preview] of this.ctx.state.previews) {
      if (preview.kind === "unavailable" && preview.reason === "gaveUp") {
        this.settled.delete(path);
        this.retries.delete(path);
        any = true;
      }
    }
    if (any) {
      this.retryCounter += 1;
      this.ctx.changed();
    }
  }

  /** Runs the pipeline for these paths; resolves to whether the camera was asked. */
  async ensurePreviews(paths: readonly string[], options: EnsureOptions = {}): Promise<boolean> {
    const { ctx } = this;
    const epoch = ctx.state.listingEpoch;
    const directory = ctx.state.directory;
    const todo = [...new Set(paths)].filter((p) => !this.isSettled(p) && !this.inFlight.has(p));
    if (todo.length === 0) return false;
    const run = ++this.runs;
    for (const p of todo) {
      this.inFlight.set(p, run);
      this.retryPending.delete(p);
      ctx.dispatch({ type: "previewLoading", path: p });
    }
    let asked = false;
    let skipped: string[] = [];
    try {
      const outcome = await this.fetch(todo, epoch, directory, options);
      asked = outcome.asked;
      skipped = outcome.skipped;
      if (outcome.finished) this.onFetched(todo);
    } finally {
      for (const p of todo) if (this.inFlight.get(p) === run) this.inFlight.delete(p);
    }
    if (skipped.length > 0 && ctx.state.listingEpoch === epoch) {
      for (const p of skipped) this.skips.set(p, (this.skips.get(p) ?? 0) + 1);
      void this.ensurePreviews(skipped, { ...options, awaitSettle: false });
    }
    if (ctx.state.listingEpoch !== epoch) {
      const left = todo.filter((p) => ctx.state.listedPaths.has(p) && !this.isSettled(p) && !this.inFlight.has(p) && !this.retryPending.has(p));
      if (left.length > 0) this.onDropped(left);
    }
    // A path the listing does not name cannot settle; waiting for it would only hold the caller.
    if (options.awaitSettle) await waitUntil(() => todo.every((p) => this.settled.has(p) || !ctx.state.listedPaths.has(p)), SETTLE_WAIT_MS);
    return asked;
  }

  private async fetch(
    todo: string[],
    epoch: number,
    directory: string | null,
    options: EnsureOptions,
  ): Promise<{ asked: boolean; skipped: string[]; finished: boolean }> {
    const { ctx } = this;
    const { previewCache, contents } = ctx.deps;
    const stopped = { asked: false, skipped: [], finished: false };

    // Memory first.
    let rest: string[] = [];
    for (const p of todo) {
      const hit = previewCache.lookup(p);
      if (hit) this.ready(p, hit.url, hit.rotation);
      else rest.push(p);
    }

    // Then the persistent store, all lookups at once.
    const udn = ctx.udn;
    if (udn !== null && rest.length > 0) {
      const found = await Promise.all(
        rest.map(async (p) => {
          const r = await within(previewCache.diskLookup(udn, p).catch(() => null), DISK_WAIT_MS);
          return "value" in r ? r.value : null;
        }),
      );
      if (ctx.state.listingEpoch !== epoch) return stopped;
      const misses: string[] = [];
      rest.forEach((p, i) => {
        const hit = found[i];
        if (hit) this.ready(p, hit.url, hit.rotation);
        else misses.push(p);
      });
      rest = misses;
    }
    if (rest.length === 0) return { asked: false, skipped: [], finished: true };

    // Then the camera, within what is left of this session's budget.
    const left = THUMBNAIL_BUDGET - this.thumbnailCount;
    if (left <= 0) {
      this.setPause("budget");
      return stopped;
    }
    const batch = rest.slice(0, left);
    const preemptible = batch.every((p) => (this.skips.get(p) ?? 0) < 2);
    const priority = options.priority ?? this.screenPriority(options);
    const reply = await contents.thumbnailBatch(batch, {
      ...(options.head !== undefined ? { head: options.head } : {}),
      ...(priority !== undefined ? { priority } : {}),
      preemptible,
    });
    // Every thumbnail that ran costs the camera the same, kept or not.
    const ran = reply.results.filter((r) => r !== null).length;
    this.thumbnailCount += ran;
    ctx.changed();
    if (this.thumbnailCount >= THUMBNAIL_BUDGET) this.setPause("budget");
    if (ctx.state.listingEpoch !== epoch) {
      for (const r of reply.results) if (r?.status === "fulfilled" && r.value) ctx.deps.revokeUrl(r.value.url);
      return { ...stopped, asked: ran > 0 };
    }

    const skipped: string[] = [];
    const retry: string[] = [];
    batch.forEach((p, i) => {
      const result = reply.results[i] ?? null;
      if (result === null) {
        skipped.push(p);
      } else if (result.status === "rejected") {
        const { kind } = normalizeError(result.reason);
        const tries = this.retries.get(p) ?? 0;
        if (kind !== "NoThumbnail" && tries < MAX_RETRIES) {
          this.retries.set(p, tries + 1);
          retry.push(p);
        } else {
          this.unavailable(p, kind === "NoThumbnail" ? "cameraHasNone" : "gaveUp");
        }
      } else if (!result.value) {
        this.unavailable(p, "cameraHasNone");
      } else {
        const held = previewCache.storeFetched(p, result.value);
        this.ready(p, held?.url ?? result.value.url, result.value.rotation);
      }
    });
    if (retry.length > 0) {
      for (const p of retry) this.retryPending.add(p);
      setTimeout(() => {
        // The mark goes in any case: a path another run has taken meanwhile
        // is that run's, and a mark left behind would keep the walker off it.
        const still = retry.filter((p) => this.retryPending.delete(p));
        if (still.length > 0 && ctx.state.directory === directory) void this.ensurePreviews(still);
      }, RETRY_DELAY_MS);
    }
    return { asked: ran > 0, skipped, finished: true };
  }

  /**
   * The tiles on screen (a head batch) while a folder is still paging go at
   * the listing pages' own priority: as a head job they run before the next
   * page instead of after the last one, so a large folder's first screen
   * does not wait for its whole listing. The walker's batches (not head)
   * keep the default and stay behind the pages.
   */
  private screenPriority(options: EnsureOptions): number | undefined {
    const { listing, listingComplete } = this.ctx.state;
    return options.head === true && listing.kind === "ready" && !listingComplete ? LISTING_PRIORITY : undefined;
  }

  // A path settles only when the model took its result. The model refuses
  // results for paths its listing does not name yet (a folder shown from the
  // list cache before the fresh listing arrives); such a path must stay open,
  // so that it is served again, from memory, once it is listed.
  private ready(path: string, url: string, rotation: number): void {
    this.retries.delete(path);
    this.ctx.dispatch({ type: "previewReady", path, url, rotation });
    const held = this.ctx.state.previews.get(path);
    if (held?.kind === "ready" && held.url === url) this.settle(path);
  }

  private unavailable(path: string, reason: "cameraHasNone" | "gaveUp" | "unreadable"): void {
    this.retries.delete(path);
    this.ctx.dispatch({ type: "previewUnavailable", path, reason });
    const held = this.ctx.state.previews.get(path);
    if (held?.kind === "unavailable" && held.reason === reason) this.settle(path);
  }

  /** A tile's image failed to show. */
  previewRenderFailed(path: string, url: string): void {
    const { previewCache } = this.ctx.deps;
    const current = previewCache.lookup(path);
    if (current?.url === url) {
      this.undecodable(path);
      return;
    }
    const record = this.renderFailures.get(path);
    if (record?.url === url) return;
    const tries = (record?.tries ?? 0) + 1;
    this.renderFailures.set(path, { url, tries });
    if (tries > MAX_RENDER_REFETCHES) {
      this.unavailable(path, "unreadable");
      return;
    }
    this.settled.delete(path);
    this.ctx.dispatch({ type: "previewLoading", path });
    this.renderRetry.add(path);
    this.renderTimer ??= setTimeout(() => this.flushRenderRetries(), RENDER_RETRY_MS);
  }

  /**
   * The image itself does not decode. A stored copy may be damaged (and would
   * come back on every visit and run), so it is dropped and the camera asked
   * once more; a second failure in this run is final.
   */
  private undecodable(path: string): void {
    if (this.refetchedUndecodable.has(path)) {
      this.unavailable(path, "unreadable");
      return;
    }
    this.refetchedUndecodable.add(path);
    const { ctx } = this;
    const directory = ctx.state.directory;
    const epoch = ctx.state.listingEpoch;
    this.settled.delete(path);
    ctx.dispatch({ type: "previewLoading", path });
    void ctx.deps.previewCache
      .dropImage(path)
      .catch(() => undefined)
      .then(() => {
        if (ctx.state.directory !== directory || ctx.state.listingEpoch !== epoch) return;
        void this.ensurePreviews([path], { head: this.pinned.has(path) });
      });
  }

  private flushRenderRetries(): void {
    this.renderTimer = null;
    const paths = [...this.renderRetry];
    this.renderRetry.clear();
    const pinned = paths.filter((p) => this.pinned.has(p)).slice(0, this.screenful);
    const chosen = new Set(pinned);
    const others = paths.filter((p) => !chosen.has(p));
    if (pinned.length) void this.ensurePreviews(pinned, { head: true });
    if (others.length) void this.ensurePreviews(others);
  }
}
