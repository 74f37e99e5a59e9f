// The background walker: one photo at a time, within a window that grows as
// the user scrolls, it loads each photo's date and preview so the day
// sections can be shown in order. It rests while any pause holds and during a
// reconnection, and it stops after a pass that made no progress; its triggers
// start it again. Once the thumbnail budget is spent it goes on loading dates
// (stored previews still show), so the feed keeps growing with placeholders.

import { currentDaySections, currentGroups } from "../domain/contentDerived";
import { sectionsCovering } from "../domain/contentDays";
import type { PhotoGroup } from "../domain/contentGroups";
import { ContentContext, sleep, waitUntil, within } from "./contentManagerContext";
import type { PreviewPipeline } from "./contentManagerPipeline";

const LOOK_AHEAD = 24;
const DATE_WAIT_MS = 1500;
const DISK_WAIT_MS = 1000;
const HOLD_MS = 200;

/** One screenful plus one, rounded up to a multiple of 24. */
export function hintStep(screenful: number): number {
  return Math.ceil((screenful + 1) / 24) * 24;
}

export class BackgroundWalker {
  reveal = 0;
  hintEnd = 0;
  readonly started = new Set<string>();
  screenful = 24;
  private screenfulKnown = false;
  wake = 0;
  dayLoadsPaused = false;
  held = false;
  reconnecting = false;
  private holdTimer: ReturnType<typeof setTimeout> | null = null;
  private walking = false;
  private again = false;
  private endOfFeedPending: { atEnd: boolean; daysComplete: () => boolean } | null = null;
  private startedAtLastGrowth = -1;
  /** Called whenever the shown window may have grown (the first shown section settles the first previews). */
  onGrow: () => void = () => undefined;

  constructor(
    private readonly ctx: ContentContext,
    private readonly pipeline: PreviewPipeline,
  ) {}

  get paused(): boolean {
    return this.dayLoadsPaused || this.held;
  }

  /** Opening another directory (or losing the listing) starts the window afresh. */
  resetWindow(): void {
    this.reveal = 0;
    this.hintEnd = this.screenfulKnown ? hintStep(this.screenful) : 0;
    this.started.clear();
    this.startedAtLastGrowth = -1;
  }

  asked(): number {
    return currentDaySections(this.ctx.state).asked;
  }

  /** Sections to show: at least `reveal`, else as many as the started photos cover, within `hintEnd`. */
  shownSections(): number {
    const days = currentDaySections(this.ctx.state);
    const covering = sectionsCovering(days, Math.min(this.started.size, days.asked));
    return Math.min(days.sections.length, Math.max(this.reveal, Math.min(covering, this.hintEnd)));
  }

  /** Grows `reveal` when the started photos cover more sections than shown. */
  grow(): void {
    const days = currentDaySections(this.ctx.state);
    const covering = sectionsCovering(days, Math.min(this.started.size, days.asked));
    if (covering > this.reveal) {
      this.reveal = covering;
      this.ctx.changed();
    }
    this.onGrow();
  }

  setScreenful(n: number): void {
    const screenful = Math.max(1, Math.floor(n));
    this.screenful = screenful;
    this.pipeline.screenful = screenful;
    this.screenfulKnown = true;
    if (this.hintEnd === 0) this.hintEnd = hintStep(screenful);
    this.ctx.changed();
    this.trigger();
  }

  askMore(k: number): void {
    const photos = currentGroups(this.ctx.state).length;
    const step = hintStep(this.screenful);
    const raised = Math.min(photos, Math.max(this.hintEnd, this.asked()) + k * step);
    this.hintEnd = Math.max(this.hintEnd, raised);
    this.wake += 1;
    this.ctx.changed();
    this.trigger();
  }

  setDayLoadsPaused(paused: boolean): void {
    if (this.dayLoadsPaused === paused) return;
    this.dayLoadsPaused = paused;
    this.pausesChanged();
  }

  /** Held at every scroll event; released 200 ms after the last one (or at once with false). */
  holdDayLoads(hold: boolean): void {
    if (this.holdTimer !== null) clearTimeout(this.holdTimer);
    this.holdTimer = null;
    if (hold) this.holdTimer = setTimeout(() => this.holdDayLoads(false), HOLD_MS);
    if (this.held === hold) return;
    this.held = hold;
    this.pausesChanged();
  }

  setReconnecting(reconnecting: boolean): void {
    if (this.reconnecting === reconnecting) return;
    this.reconnecting = reconnecting;
    this.ctx.changed();
    if (!reconnecting) this.trigger();
  }

  private pausesChanged(): void {
    if (!this.paused) this.wake += 1;
    this.ctx.changed();
    if (!this.paused) this.trigger();
  }

  /** The view reached the end of the feed. */
  endOfFeed(atEnd: boolean, daysComplete: () => boolean): void {
    if (this.walking) {
      this.endOfFeedPending = { atEnd, daysComplete };
      return;
    }
    if (daysComplete() || !atEnd) return;
    if (this.started.size === this.startedAtLastGrowth) return;
    if (this.reconnecting) {
      this.ctx.deps.shell.reportReconnecting();
      return;
    }
    this.startedAtLastGrowth = this.started.size;
    this.askMore(1);
  }

  /** A trigger: starts a walk, or makes the running one look again when it ends. */
  trigger(): void {
    if (this.walking) {
      this.again = true;
      return;
    }
    void this.walk();
  }

  private needsWork(path: string): boolean {
    const preview = this.ctx.state.previews.get(path);
    return !preview || preview.kind === "loading" || (preview.kind === "unavailable" && preview.reason === "gaveUp");
  }

  private async walk(): Promise<void> {
    this.walking = true;
    try {
      // A pass ends when no photo of the window is left to try; only a
      // trigger that came in meanwhile earns another pass.
      do {
        this.again = false;
        await this.pass();
      } while (this.again);
    } finally {
      this.walking = false;
    }
    const pending = this.endOfFeedPending;
    this.endOfFeedPending = null;
    if (pending) this.endOfFeed(pending.atEnd, pending.daysComplete);
  }

  /** The photo groups by their preview source's path, for the tiles on screen. */
  private bySource(groups: PhotoGroup[]): ReadonlyMap<string, PhotoGroup> {
    let index = this.sourceIndex.get(groups);
    if (!index) {
      index = new Map(groups.map((g) => [g.previewSource.path, g] as const));
      this.sourceIndex.set(groups, index);
    }
    return index;
  }
  private readonly sourceIndex = new WeakMap<PhotoGroup[], ReadonlyMap<string, PhotoGroup>>();

  /**
   * One pass; each photo is tried at most once. The tiles on screen go
   * first, wherever they lie (a day shows all its dated photos, also those
   * beyond the window), then the window in photo order.
   */
  private async pass(): Promise<void> {
    const tried = new Set<string>();
    let revealAtStart = this.reveal;
    const open = (g: PhotoGroup) =>
      !tried.has(g.key) && !this.pipeline.inFlight.has(g.previewSource.path) && !this.pipeline.retryPending.has(g.previewSource.path) && this.needsWork(g.previewSource.path);
    for (;;) {
      if (!this.ctx.state.hasSession || this.reconnecting || this.paused) return;
      const groups = currentGroups(this.ctx.state);
      const windowEnd = Math.max(this.started.size, Math.min(this.hintEnd, this.asked() + LOOK_AHEAD));
      const count = Math.max(1, Math.min(groups.length, windowEnd));
      const bySource = this.bySource(groups);
      let pick: PhotoGroup | undefined;
      for (const path of this.pipeline.pinned) {
        const g = bySource.get(path);
        if (g && open(g)) {
          pick = g;
          break;
        }
      }
      pick ??= groups.slice(0, count).find(open);
      if (!pick) {
        if (this.reveal > revealAtStart) {
          revealAtStart = this.reveal;
          continue;
        }
        return;
      }
      tried.add(pick.key);
      await this.fetchPhoto(pick).catch(() => false);
      this.grow();
      await sleep(0);
    }
  }

  private markStarted(key: string): void {
    if (this.started.has(key)) return;
    this.started.add(key);
    this.ctx.changed();
    this.onGrow();
  }

  /** Loads one photo's date and preview; resolves to whether the camera was asked. */
  async fetchPhoto(group: PhotoGroup): Promise<boolean> {
    const { ctx, pipeline } = this;
    if (this.paused) return false;
    await within(ctx.diskMetaRead, DISK_WAIT_MS);
    const path = group.previewSource.path;
    let asked = false;
    if (!ctx.knowsAbout(path)) {
      if (ctx.infoInFlight.has(path)) {
        await waitUntil(() => ctx.state.dates.has(path), DATE_WAIT_MS);
      } else {
        this.markStarted(group.key);
        asked = true;
        ctx.infoInFlight.add(path);
        try {
          ctx.recordInformation(await ctx.deps.contents.info([path]));
        } catch {
          // The date stays unknown; the photo is tried again on a later pass.
        } finally {
          ctx.infoInFlight.delete(path);
        }
      }
    }
    if (!pipeline.isSettled(path)) {
      this.markStarted(group.key);
      // With the budget spent only memory and the store can answer, at once:
      // waiting for the camera would hold up the dates behind this photo.
      const awaitSettle = pipeline.pauseReason === null;
      // A photo on screen (or of the first screenful, before the view has
      // said what it shows) is asked for as the screen's tiles are: as head.
      const onScreen = pipeline.pinned.has(path) || currentGroups(ctx.state).slice(0, this.screenful).some((g) => g.key === group.key);
      if (await pipeline.ensurePreviews([path], { awaitSettle, ...(onScreen ? { head: true } : {}) })) asked = true;
    }
    return asked;
  }
}
