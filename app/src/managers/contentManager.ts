// The browse tab's engine: it owns the content model and does the work behind
// it. This file holds the directory side (opening and paging directories,
// keeping the caches in step with each listing, sizes and dates in batches,
// camera changes, deletions, clearing the caches) and wires in the preview
// pipeline, the background walker and the full-size preview.

import { normalizeError, type AppErrorKind, type CameraChanges, type CameraStorage } from "../bridge";
import { isConnectionKind } from "../domain/cameraModel";
import { currentDaySections, currentGroups, selectedPaths } from "../domain/contentDerived";
import type { FormatFilterValue } from "../domain/contentGroups";
import type { ContentState } from "../domain/contentModel";
import type { ContentItem } from "../domain/contentTypes";
import { stemOf } from "../domain/contentPaths";
import type { ClickModifiers } from "../domain/contentSelection";
import { errorText } from "../strings";
import { ContentContext, within } from "./contentManagerContext";
import { FullPreviewer, type FullPreview } from "./contentManagerFullPreview";
import { PreviewPipeline, type EnsureOptions } from "./contentManagerPipeline";
import type { ContentManagerDeps, ViewportRows } from "./contentManagerPorts";
import { BackgroundWalker } from "./contentManagerWalker";

const INFO_BATCH = 24;
const WARM_UP_WAIT_MS = 1000;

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

interface LoadOptions {
  reload?: boolean;
  restore?: boolean;
  paging?: boolean;
}

export function createContentManager(deps: ContentManagerDeps) {
  const ctx = new ContentContext(deps);
  const pipeline = new PreviewPipeline(ctx);
  const walker = new BackgroundWalker(ctx, pipeline);
  const full = new FullPreviewer(ctx);
  const { contents, previewCache, listCache, contentInfoCache, shell } = deps;
  let selectionRun = 0;
  let snapshot: { version: number; value: ContentSnapshot } | null = null;

  const listKey = (directory: string) => deps.listKey(ctx.udn ?? "", directory);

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
      void loadInformation(selectedPaths(next), () => run !== selectionRun);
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

  pipeline.onFetched = (paths) => void loadInformation(paths);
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
    else void loadDirectory(remembered, { restore: true });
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
    else void loadDirectory(open, { restore: true });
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

  // ----------------------------------------------------- directory loading

  function enter(directory: string | null): void {
    const cached = directory === null ? null : listCache.get(listKey(directory)) ?? null;
    ctx.dispatch({ type: "enteredDirectory", directory, cached: cached ? [...cached] : null });
    shell.rememberDirectory(directory);
    const load = loadDirectory(directory);
    // A listing known from an earlier visit shows at once: the facts the
    // caches hold for it go in now (the load has opened the directory's disk
    // metadata read), not page by page.
    if (cached) applyKnownFacts(currentItemsOf(ctx.state)?.map((i) => i.path) ?? []);
    void load;
  }

  function reload(): void {
    ctx.referenceDate = deps.clock.now();
    pipeline.retryGaveUp();
    ctx.dispatch({ type: "reloadRequested" });
    void loadDirectory(ctx.state.directory, { reload: true });
  }

  function startDiskMetaRead(directory: string, generation: number): void {
    const udn = ctx.udn;
    if (udn === null) {
      ctx.diskMeta = new Map();
      return;
    }
    ctx.diskMetaRead = previewCache
      .diskMetadata(udn, directory)
      .catch(() => [])
      .then((rows) => {
        if (generation !== ctx.generation) return;
        ctx.diskMeta = new Map(rows.map((r) => [r.path, r]));
        const waiting = [...ctx.waitingForMeta];
        ctx.waitingForMeta.clear();
        ctx.applyDiskMeta(waiting);
      });
  }

  // Every load of a directory takes a token; only the newest is current. A
  // relist started by a camera event, a reload or another folder supersedes a
  // load still paging, which then stops dispatching and writes no cache: the
  // newest listing always wins, whichever finishes last.
  let loadSeq = 0;
  let currentLoad = 0;

  async function loadDirectory(directory: string | null, options: LoadOptions = {}): Promise<void> {
    const { reload: isReload = false, restore = false, paging = true } = options;
    const token = ++loadSeq;
    currentLoad = token;
    // 1. The root is the list of storages.
    if (directory === null) {
      ctx.dispatch({ type: "rootRequested" });
      return;
    }
    const session = ctx.session;
    const udn = ctx.udn ?? "";
    // The camera is part of what makes a load current: another camera may
    // have a folder of the same path.
    const isCurrent = () => token === currentLoad && session === ctx.session && (ctx.udn ?? "") === udn && ctx.state.directory === directory;
    // 2. A list-cache look-up outside a reload (counted by the cache).
    if (!isReload) listCache.get(listKey(directory));
    // 3-4. Another directory (or the same path on another camera) starts a new
    // generation and reads its own disk metadata.
    const loadKey = `${udn}\u0000${directory}`;
    if (loadKey !== ctx.lastLoaded) {
      ctx.generation += 1;
      ctx.diskMeta = null;
      ctx.waitingForMeta.clear();
      ctx.lastLoaded = loadKey;
    }
    const generation = ctx.generation;
    startDiskMetaRead(directory, generation);
    // 5. Warm the memory cache from the store, but not for long.
    await within(previewCache.warmUp(udn, directory).catch(() => 0), WARM_UP_WAIT_MS);
    if (!isCurrent()) return;
    const keepFirstPreviews = !isReload;
    try {
      // 6. Paged: the count, then the pages from the last down.
      let items: ContentItem[] | null | undefined = null;
      if (paging) items = await listPaged(directory, keepFirstPreviews, isCurrent);
      if (items === undefined) return;
      // 7. Whole, when paging was not used or failed.
      if (items === null) {
        items = await contents.list(directory);
        if (!isCurrent()) return;
        ctx.dispatch({ type: "listingSucceeded", items, observedAt: deps.clock.now(), keepFirstPreviews });
        applyKnownFacts(items.map((i) => i.path));
      }
      // 8. Keep the listing for the next visit.
      if (!isCurrent()) return;
      // When the model holds exactly these files (pages of a first visit, or
      // an unchanged folder listed again) it is handed its own sorted list;
      // otherwise (files that left the camera are still shown from the known
      // listing) the new list replaces it.
      const settled = heldExactly(items) ?? items;
      listCache.put(listKey(directory), settled);
      // 9-10. Caches lose what the camera no longer lists.
      pruneCaches(directory, items);
      // 11. The full list settles the listing.
      ctx.dispatch({ type: "listingSucceeded", items: settled, observedAt: deps.clock.now(), keepFirstPreviews: true });
      if (isReload) shell.reportRelisted(directory);
    } catch (error) {
      // 12. Failures, unless the load was superseded meanwhile (the session
      // went, the user moved on, or a newer listing of this folder started).
      if (!isCurrent()) return;
      const { kind, message } = normalizeError(error);
      // The camera dropped away: what is shown of the directory stays (and
      // the user stays in it); the reconnection lists it again.
      if (isConnectionKind(kind) && currentItemsOf(ctx.state)?.length) return;
      if (restore) {
        ctx.dispatch({ type: "listingFailed", reason: "directoryGone", message });
        shell.rememberDirectory(null);
        ctx.dispatch({ type: "rootRequested" });
        return;
      }
      const text = errorText(kind, message);
      ctx.dispatch({ type: "listingFailed", reason: kind === "UnknownStorage" ? "storageMissing" : "listFailed", message: text });
      shell.reportListingFailure(text);
    }
  }

  /** The model's own sorted list when it names exactly the files of `items`, else null. */
  function heldExactly(items: readonly ContentItem[]): ContentItem[] | null {
    const { listing } = ctx.state;
    if (listing.kind !== "ready" || listing.items.length !== items.length) return null;
    const paths = new Set(items.map((i) => i.path));
    return listing.items.every((i) => paths.has(i.path)) ? listing.items : null;
  }

  /**
   * The pages from the last down, one entry per path (a file removed on the
   * camera meanwhile shifts the pages, so one may come twice); null to fall
   * back to a whole listing, undefined when the load is no longer current.
   */
  async function listPaged(directory: string, keepFirstPreviews: boolean, isCurrent: () => boolean): Promise<ContentItem[] | null | undefined> {
    try {
      const { pages } = await contents.number(directory);
      if (!isCurrent()) return undefined;
      if (!(pages > 0)) return null;
      const all = new Map<string, ContentItem>();
      for (let page = pages; page >= 1; page -= 1) {
        const items = await contents.listPage(directory, page);
        if (!isCurrent()) return undefined;
        if (page === pages) {
          ctx.dispatch({ type: "listingSucceeded", items, observedAt: deps.clock.now(), complete: false, keepFirstPreviews });
        } else {
          ctx.dispatch({ type: "listingAppended", items });
        }
        const paths = items.map((i) => i.path);
        applyKnownFacts(paths);
        for (const item of items) all.set(item.path, item);
      }
      return [...all.values()];
    } catch {
      return isCurrent() ? null : undefined;
    }
  }

  /**
   * Sizes and dates that some cache already holds for freshly listed paths.
   * The walker does not ask again about a file a cache knows, so a fact the
   * model dropped (it came before the listing that names the file) must be
   * put back from the caches, or the file's day would never be shown.
   */
  function applyKnownFacts(paths: readonly string[]): void {
    ctx.applyDiskMeta(paths);
    const state = ctx.state;
    const dates: { path: string; lastModified: string | null }[] = [];
    const sizes: { path: string; size: number }[] = [];
    for (const path of paths) {
      const hasDate = state.dates.has(path);
      const hasSize = state.sizes.has(path);
      if (hasDate && hasSize) continue;
      const info = contentInfoCache.get(path);
      // A null date is the camera's answer that the file has none; a date
      // the caches never learnt is undefined and stays for the walker to ask.
      const date = info ? info.lastModified : previewCache.dateOf(path);
      const size = info ? info.size : previewCache.sizeOf(path) ?? null;
      if (!hasDate && date !== undefined) dates.push({ path, lastModified: date });
      if (!hasSize && size !== null) sizes.push({ path, size });
    }
    if (dates.length > 0) ctx.dispatch({ type: "datesLoaded", entries: dates });
    if (sizes.length > 0) ctx.dispatch({ type: "sizesLoaded", entries: sizes });
  }

  function pruneCaches(directory: string, items: { path: string }[]): void {
    const listed = new Set(items.map((i) => i.path));
    const evicted = previewCache.evictUnder(directory, listed);
    if (evicted.length > 0) {
      pipeline.forget(evicted);
      contentInfoCache.deleteMany(evicted);
    }
    const udn = ctx.udn;
    if (udn === null || ctx.diskMeta === null) return;
    const gone = [...ctx.diskMeta.keys()].filter((p) => !listed.has(p));
    if (gone.length === 0) return;
    void previewCache.removeStoreMeta(udn, gone);
    const stems = new Set(items.map((i) => stemOf(i.path)));
    const goneImages = gone.filter((p) => !stems.has(stemOf(p)));
    if (goneImages.length > 0) void previewCache.removeStoreImages(udn, goneImages);
  }

  // ---------------------------------------------------- information loading

  const groupedMemo = new WeakMap<object, Set<string>>();
  function groupedPaths(groups: ReturnType<typeof currentGroups>): Set<string> {
    let paths = groupedMemo.get(groups);
    if (!paths) {
      paths = new Set(groups.flatMap((g) => g.files.map((f) => f.path)));
      groupedMemo.set(groups, paths);
    }
    return paths;
  }

  async function loadInformation(paths: readonly string[], cancelled: () => boolean = () => false): Promise<void> {
    await ctx.diskMetaRead;
    if (cancelled()) return;
    const state = ctx.state;
    const inGroups = groupedPaths(currentGroups(state));
    const unknown = [...new Set(paths)].filter(
      (p) =>
        inGroups.has(p) &&
        !ctx.infoInFlight.has(p) &&
        !contentInfoCache.has(p) &&
        !state.sizes.has(p) &&
        typeof ctx.diskMeta?.get(p)?.size !== "number" &&
        previewCache.sizeOf(p) == null,
    );
    for (let i = 0; i < unknown.length; i += INFO_BATCH) {
      if (cancelled()) return;
      const batch = unknown.slice(i, i + INFO_BATCH);
      for (const p of batch) ctx.infoInFlight.add(p);
      try {
        const rows = await contents.info(batch);
        if (cancelled()) return;
        ctx.recordInformation(rows);
      } catch {
        break;
      } finally {
        for (const p of batch) ctx.infoInFlight.delete(p);
      }
    }
    const known = [...new Set(paths)]
      .map((p) => ({ path: p, size: contentInfoCache.get(p)?.size ?? previewCache.sizeOf(p) ?? null }))
      .filter((e) => e.size !== null);
    if (known.length > 0) ctx.dispatch({ type: "sizesLoaded", entries: known });
  }

  // --------------------------------------------------------- camera changes

  function applyEventChanges(changes: CameraChanges): void {
    const work = deps.eventChanges(changes);
    for (const directory of work.relist) listCache.drop(listKey(directory));
    for (const path of work.forgetPaths) previewCache.forget(path);
    for (const directory of work.forgetDirectories) pipeline.forget(previewCache.forgetDirectory(directory));
    const open = ctx.state.directory;
    if (open !== null && work.relist.includes(open)) void loadDirectory(open, { paging: false });
  }

  // --------------------------------------------------------------- deletion

  async function deleteSelected(): Promise<void> {
    const paths = selectedPaths(ctx.state);
    if (paths.length === 0) return;
    ctx.dispatch({ type: "deleteBegan", paths });
    let started = true;
    let errorKind: AppErrorKind | null = null;
    try {
      await contents.deleteContents(paths, (event) => ctx.dispatch({ type: "deleteEvent", event }));
    } catch (error) {
      errorKind = normalizeError(error).kind;
      // A call that ends in an error after files were reported did start.
      started = ctx.state.delete.entries.length > 0;
      ctx.dispatch({ type: "deleteRejected", errorKind });
    }
    // Files the camera no longer has, deleted now or gone before, leave the
    // listing and the selection.
    const deleted = ctx.state.delete.entries
      .filter((e) => e.outcome === "Deleted" || e.outcome === "AlreadyGone")
      .map((e) => e.path);
    for (const path of deleted) previewCache.forget(path);
    pipeline.forget(deleted);
    contentInfoCache.deleteMany(deleted);
    ctx.dispatch({ type: "deleteSettled", paths: deleted });
    shell.reportDeletion({ started, errorKind });
    if (started) void loadDirectory(ctx.state.directory, { paging: false });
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
    deleteSelected,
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
    /** For tests and the diagnostics: the pipeline's and the walker's inner sets. */
    internals: { pipeline, walker, ctx },
  };
}

export type ContentManager = ReturnType<typeof createContentManager>;
