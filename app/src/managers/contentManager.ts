// The browse tab's engine: it owns the content model and does the work behind
// it. This facade keeps its parts in step (the directory loader, the preview
// pipeline, the background walker, the full-size preview, deletions), and
// holds the session, entering directories, camera changes and clearing the
// caches.

import type { CameraChanges, CameraStorage } from "../bridge";
import { currentDaySections, currentGroups, selectedPaths } from "../domain/contentDerived";
import type { FormatFilterValue } from "../domain/contentGroups";
import { currentItems, type ContentState } from "../domain/contentModel";
import type { ClickModifiers } from "../domain/contentSelection";
import { ContentContext } from "./contentManagerContext";
import { deleteSelected } from "./contentManagerDelete";
import { FullPreviewer, type FullPreview } from "./contentManagerFullPreview";
import { DirectoryLoader } from "./contentManagerLoading";
import { PreviewPipeline, type EnsureOptions } from "./contentManagerPipeline";
import type { ContentManagerDeps, ViewportRows } from "./contentManagerPorts";
import { BackgroundWalker } from "./contentManagerWalker";

export interface DaysView {
  shown: number;
  complete: boolean;
  loading: boolean;
}

export interface ContentSnapshot {
  state: ContentState;
  days: DaysView;
  previewsPaused: "budget" | null;
  paused: boolean;
  wake: number;
  cacheCounter: number;
  retryCounter: number;
  fullPreview: FullPreview | null;
  hintEnd: number;
  started: number;
  asked: number;
  screenful: number;
  thumbnailCount: number;
}

export function createContentManager(deps: ContentManagerDeps) {
  const ctx = new ContentContext(deps);
  const pipeline = new PreviewPipeline(ctx);
  const walker = new BackgroundWalker(ctx, pipeline);
  const full = new FullPreviewer(ctx);
  const loader = new DirectoryLoader(ctx, pipeline);
  const { contents, previewCache, listCache, contentInfoCache, shell } = deps;
  let selectionRun = 0;
  let snapshot: { version: number; value: ContentSnapshot } | null = null;

  // ------------------------------------------------------- keeping in step

  ctx.onState((previous, next) => {
    // The pipeline forgets the progress of every path whose preview state the
    // model dropped, so those tiles are fetched again rather than left as
    // skeletons (a session begin, a failed listing, another directory).
    if (next.previews !== previous.previews) {
      if (next.previews.size === 0 && previous.previews.size > 0) pipeline.clearAll();
      else if (next.previews.size < previous.previews.size) {
        pipeline.forget([...previous.previews.keys()].filter((p) => !next.previews.has(p)));
      }
    }
    const itemsDropped = currentItemsOf(previous) !== currentItemsOf(next) && (currentItemsOf(next)?.length ?? 0) === 0;
    if (next.directory !== previous.directory || next.hasSession !== previous.hasSession || itemsDropped) {
      pipeline.clearAll();
      walker.resetWindow();
    }
    if (next.selection !== previous.selection && next.selection.selected.length > 0) {
      const run = ++selectionRun;
      void loader.loadInformation(selectedPaths(next), () => run !== selectionRun);
    }
    settleFirstPreviews(next);
    if (
      currentItemsOf(next) !== currentItemsOf(previous) ||
      currentDaySections(next).sections.length !== currentDaySections(previous).sections.length ||
      next.hasSession !== previous.hasSession
    ) {
      walker.grow();
      walker.trigger();
    }
  });

  function currentItemsOf(state: ContentState) {
    return state.listing.kind === "ready" ? state.listing.items : state.listing.kind === "loading" ? state.listing.previous : null;
  }

  function settleFirstPreviews(state: ContentState): void {
    if (state.firstPreviewsSettled || state.listing.kind !== "ready") return;
    if (walker.shownSections() > 0 || currentGroups(state).length === 0) ctx.dispatch({ type: "firstPreviewsSettled" });
  }

  pipeline.onFetched = (paths) => void loader.loadInformation(paths);
  pipeline.onDropped = () => walker.trigger();
  walker.onGrow = () => settleFirstPreviews(ctx.state);

  // --------------------------------------------------------------- session

  function sessionEstablished(udn: string): void {
    ctx.referenceDate = deps.clock.now();
    pipeline.sessionBegan();
    // The same camera back without the session having been lost (a
    // reconnection after a short drop): what the user had stays.
    const resumed = ctx.state.hasSession && udn === ctx.udn;
    if (udn !== ctx.udn) {
      listCache.clear();
      previewCache.clearMemory();
      contentInfoCache.clear();
      ctx.infoInFlight.clear();
    }
    ctx.udn = udn;
    ctx.session += 1;
    previewCache.setCamera(udn);
    if (resumed) {
      resumeSession();
      return;
    }
    ctx.dispatch({ type: "sessionEstablished" });
    // The model dropped every preview; whatever the pipeline knew of them goes too.
    pipeline.clearAll();
    walker.resetWindow();
    const remembered = ctx.state.directory;
    if (remembered === null) ctx.dispatch({ type: "rootRequested" });
    else void loader.loadDirectory(remembered, { restore: true });
  }

  /**
   * The listing, the selection, the previews and the walker's window stay as
   * they were (so the feed keeps its place); previews that gave up during the
   * drop may try again, and the open directory is listed again, its pages
   * merged into what is shown until the new listing completes and prunes.
   */
  function resumeSession(): void {
    pipeline.retryGaveUp();
    ctx.dispatch({ type: "sessionResumed" });
    const open = ctx.state.directory;
    if (open === null) ctx.dispatch({ type: "rootRequested" });
    else void loader.loadDirectory(open, { restore: true });
    walker.trigger();
  }

  function sessionLost(): void {
    ctx.session += 1;
    ctx.dispatch({ type: "sessionLost" });
    pipeline.clearAll();
    walker.resetWindow();
    full.close();
  }

  function syncStorages(storages: CameraStorage[]): void {
    const open = ctx.state.directory;
    ctx.dispatch({ type: "storagesUpdated", storages });
    // The open directory's card has gone: the model left for the root.
    if (open !== null && ctx.state.directory === null) {
      shell.rememberDirectory(null);
      shell.reportStorageGone();
    }
  }

  // ---------------------------------------------------- entering, reloading

  function enter(directory: string | null): void {
    const cached = directory === null ? null : listCache.get(ctx.listKey(directory)) ?? null;
    ctx.dispatch({ type: "enteredDirectory", directory, cached: cached ? [...cached] : null });
    shell.rememberDirectory(directory);
    const load = loader.loadDirectory(directory);
    // A listing known from an earlier visit shows at once: the facts the
    // caches hold for it go in now (the load has opened the directory's disk
    // metadata read), not page by page.
    if (cached) loader.applyKnownFacts(currentItems(ctx.state).map((i) => i.path));
    void load;
  }

  function reload(): void {
    ctx.referenceDate = deps.clock.now();
    pipeline.retryGaveUp();
    ctx.dispatch({ type: "reloadRequested" });
    void loader.loadDirectory(ctx.state.directory, { reload: true });
  }

  // --------------------------------------------------------- camera changes

  function applyEventChanges(changes: CameraChanges): void {
    const work = deps.eventChanges(changes);
    for (const directory of work.relist) listCache.drop(ctx.listKey(directory));
    for (const path of work.forgetPaths) previewCache.forget(path);
    for (const directory of work.forgetDirectories) pipeline.forget(previewCache.forgetDirectory(directory));
    const open = ctx.state.directory;
    if (open !== null && work.relist.includes(open)) void loader.loadDirectory(open, { paging: false });
  }

  // ----------------------------------------------------------------- caches

  async function clearCaches(): Promise<number> {
    pipeline.clearAll();
    ctx.infoInFlight.clear();
    listCache.clear();
    previewCache.clearMemory();
    contentInfoCache.clear();
    const freed = await previewCache.clearStore().catch(() => 0);
    ctx.dispatch({ type: "cachesCleared" });
    ctx.cacheCounter += 1;
    ctx.changed();
    walker.trigger();
    return freed;
  }

  // ------------------------------------------------------------------ views

  function daysView(): DaysView {
    const state = ctx.state;
    const days = currentDaySections(state);
    const shown = walker.shownSections();
    return {
      shown,
      complete: state.listingComplete && days.asked === days.total && shown === days.sections.length,
      loading: shown < days.sections.length,
    };
  }

  function getSnapshot(): ContentSnapshot {
    if (snapshot?.version === ctx.version) return snapshot.value;
    const value: ContentSnapshot = {
      state: ctx.state,
      days: daysView(),
      previewsPaused: pipeline.pauseReason,
      paused: walker.paused,
      wake: walker.wake,
      cacheCounter: ctx.cacheCounter,
      retryCounter: pipeline.retryCounter,
      fullPreview: full.view,
      hintEnd: walker.hintEnd,
      started: walker.started.size,
      asked: walker.asked(),
      screenful: walker.screenful,
      thumbnailCount: pipeline.thumbnailCount,
    };
    snapshot = { version: ctx.version, value };
    return value;
  }

  return {
    getState: () => ctx.state,
    getSnapshot,
    subscribe: (listener: () => void) => ctx.subscribe(listener),
    referenceDate: () => ctx.referenceDate,
    // directory side
    sessionEstablished,
    sessionLost,
    syncStorages,
    enter,
    reload,
    applyEventChanges,
    deleteSelected: () => deleteSelected(ctx, pipeline, loader),
    cancelDelete: () => contents.cancelDelete().then(() => undefined, () => undefined),
    clearCaches,
    cacheUsage: () => previewCache.storeUsage(),
    clickPreview: (path: string, modifiers: ClickModifiers) => ctx.dispatch({ type: "clickPreview", path, modifiers }),
    selectMany: (paths: string[], on: boolean) => ctx.dispatch({ type: "selectMany", paths, on }),
    clearSelection: () => ctx.dispatch({ type: "clearSelection" }),
    setFormatFilter: (filter: FormatFilterValue) => ctx.dispatch({ type: "setFormatFilter", filter }),
    // preview side
    ensurePreviews: (paths: readonly string[], options?: EnsureOptions) => pipeline.ensurePreviews(paths, options),
    fetchPhoto: (groupKey: string) => {
      const group = currentGroups(ctx.state).find((g) => g.key === groupKey);
      return group ? walker.fetchPhoto(group) : Promise.resolve(false);
    },
    retryPreview: (path: string) => {
      pipeline.retryPreview(path);
      walker.trigger();
    },
    previewRenderFailed: (path: string, url: string) => pipeline.previewRenderFailed(path, url),
    askMore: (k: number) => walker.askMore(k),
    revealMore: () => walker.askMore(1),
    endOfFeed: (atEnd: boolean) => walker.endOfFeed(atEnd, () => daysView().complete),
    setScreenful: (n: number) => walker.setScreenful(n),
    setPinnedPaths: (paths: readonly string[]) => {
      pipeline.pinned = new Set(paths);
      previewCache.setPinnedPaths(paths);
      walker.trigger();
    },
    setViewportRows: (rows: ViewportRows | null) => previewCache.setViewportRows(rows),
    setDayLoadsPaused: (paused: boolean) => walker.setDayLoadsPaused(paused),
    holdDayLoads: (hold: boolean) => walker.holdDayLoads(hold),
    setReconnecting: (reconnecting: boolean) => walker.setReconnecting(reconnecting),
    openFullPreview: (photoKey: string) => full.open(photoKey),
    closeFullPreview: () => full.close(),
    fullPreviewDecodeFailed: () => full.decodeFailed(),
    /** For tests and the diagnostics: the parts' inner state. */
    internals: { pipeline, walker, loader, ctx },
  };
}

export type ContentManager = ReturnType<typeof createContentManager>;
