// The content manager's directory side: listing a directory (in pages, or
// whole), keeping the caches in step with each new listing, the open
// directory's disk metadata, and the files' sizes and dates in batches.

import { normalizeError } from "../bridge";
import { isConnectionKind } from "../domain/cameraModel";
import { currentGroups } from "../domain/contentDerived";
import { currentItems } from "../domain/contentModel";
import { stemOf } from "../domain/contentPaths";
import type { ContentItem } from "../domain/contentTypes";
import { errorText } from "../strings";
import { ContentContext, within } from "./contentManagerContext";
import type { PreviewPipeline } from "./contentManagerPipeline";

const INFO_BATCH = 24;
const WARM_UP_WAIT_MS = 1000;

export interface LoadOptions {
  reload?: boolean;
  restore?: boolean;
  paging?: boolean;
}

export class DirectoryLoader {
  // Every load of a directory takes a token; only the newest is current. A
  // relist started by a camera event, a reload or another folder supersedes a
  // load still paging, which then stops dispatching and writes no cache: the
  // newest listing always wins, whichever finishes last.
  private loadSeq = 0;
  private currentLoad = 0;
  private readonly groupedMemo = new WeakMap<object, Set<string>>();

  constructor(
    private readonly ctx: ContentContext,
    private readonly pipeline: PreviewPipeline,
  ) {}

  async loadDirectory(directory: string | null, options: LoadOptions = {}): Promise<void> {
    const { ctx } = this;
    const { contents, listCache, clock, shell } = ctx.deps;
    const { reload: isReload = false, restore = false, paging = true } = options;
    const token = ++this.loadSeq;
    this.currentLoad = token;
    // 1. The root is the list of storages.
    if (directory === null) {
      ctx.dispatch({ type: "rootRequested" });
      return;
    }
    const session = ctx.session;
    const udn = ctx.udn ?? "";
    // The camera is part of what makes a load current: another camera may
    // have a folder of the same path.
    const isCurrent = () => token === this.currentLoad && session === ctx.session && (ctx.udn ?? "") === udn && ctx.state.directory === directory;
    // 2. A list-cache look-up outside a reload (counted by the cache).
    if (!isReload) listCache.get(ctx.listKey(directory));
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
    this.startDiskMetaRead(directory, generation);
    // 5. Warm the memory cache from the store, but not for long.
    await within(ctx.deps.previewCache.warmUp(udn, directory).catch(() => 0), WARM_UP_WAIT_MS);
    if (!isCurrent()) return;
    const keepFirstPreviews = !isReload;
    try {
      // 6. Paged: the count, then the pages from the last down.
      let items: ContentItem[] | null | undefined = null;
      if (paging) items = await this.listPaged(directory, keepFirstPreviews, isCurrent);
      if (items === undefined) return;
      // 7. Whole, when paging was not used or failed.
      if (items === null) {
        items = await contents.list(directory);
        if (!isCurrent()) return;
        ctx.dispatch({ type: "listingSucceeded", items, observedAt: clock.now(), keepFirstPreviews });
        this.applyKnownFacts(items.map((i) => i.path));
      }
      // 8. Keep the listing for the next visit.
      if (!isCurrent()) return;
      // When the model holds exactly these files (pages of a first visit, or
      // an unchanged folder listed again) it is handed its own sorted list;
      // otherwise (files that left the camera are still shown from the known
      // listing) the new list replaces it.
      const settled = this.heldExactly(items) ?? items;
      listCache.put(ctx.listKey(directory), settled);
      // 9-10. Caches lose what the camera no longer lists.
      this.pruneCaches(directory, items);
      // 11. The full list settles the listing.
      ctx.dispatch({ type: "listingSucceeded", items: settled, observedAt: clock.now(), keepFirstPreviews: true });
      if (isReload) shell.reportRelisted(directory);
    } catch (error) {
      // 12. Failures, unless the load was superseded meanwhile (the session
      // went, the user moved on, or a newer listing of this folder started).
      if (!isCurrent()) return;
      const { kind, message } = normalizeError(error);
      // The camera dropped away: what is shown of the directory stays (and
      // the user stays in it); the reconnection lists it again.
      if (isConnectionKind(kind) && currentItems(ctx.state).length > 0) return;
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

  /**
   * Sizes and dates that some cache already holds for freshly listed paths.
   * The walker does not ask again about a file a cache knows, so a fact the
   * model dropped (it came before the listing that names the file) must be
   * put back from the caches, or the file's day would never be shown.
   */
  applyKnownFacts(paths: readonly string[]): void {
    const { ctx } = this;
    const { contentInfoCache, previewCache } = ctx.deps;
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

  /** Sizes and dates of these paths that no cache knows, asked of the camera in batches. */
  async loadInformation(paths: readonly string[], cancelled: () => boolean = () => false): Promise<void> {
    const { ctx } = this;
    const { contents, contentInfoCache, previewCache } = ctx.deps;
    await ctx.diskMetaRead;
    if (cancelled()) return;
    const state = ctx.state;
    const inGroups = this.groupedPaths(currentGroups(state));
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

  private startDiskMetaRead(directory: string, generation: number): void {
    const { ctx } = this;
    const udn = ctx.udn;
    if (udn === null) {
      ctx.diskMeta = new Map();
      return;
    }
    ctx.diskMetaRead = ctx.deps.previewCache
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

  /**
   * The pages from the last down, one entry per path (a file removed on the
   * camera meanwhile shifts the pages, so one may come twice); null to fall
   * back to a whole listing, undefined when the load is no longer current.
   */
  private async listPaged(directory: string, keepFirstPreviews: boolean, isCurrent: () => boolean): Promise<ContentItem[] | null | undefined> {
    const { ctx } = this;
    const { contents, clock } = ctx.deps;
    try {
      const { pages } = await contents.number(directory);
      if (!isCurrent()) return undefined;
      if (!(pages > 0)) return null;
      const all = new Map<string, ContentItem>();
      for (let page = pages; page >= 1; page -= 1) {
        const items = await contents.listPage(directory, page);
        if (!isCurrent()) return undefined;
        if (page === pages) {
          ctx.dispatch({ type: "listingSucceeded", items, observedAt: clock.now(), complete: false, keepFirstPreviews });
        } else {
          ctx.dispatch({ type: "listingAppended", items });
        }
        const paths = items.map((i) => i.path);
        this.applyKnownFacts(paths);
        for (const item of items) all.set(item.path, item);
      }
      return [...all.values()];
    } catch {
      return isCurrent() ? null : undefined;
    }
  }

  /** The model's own sorted list when it names exactly the files of `items`, else null. */
  private heldExactly(items: readonly ContentItem[]): ContentItem[] | null {
    const { listing } = this.ctx.state;
    if (listing.kind !== "ready" || listing.items.length !== items.length) return null;
    const paths = new Set(items.map((i) => i.path));
    return listing.items.every((i) => paths.has(i.path)) ? listing.items : null;
  }

  private pruneCaches(directory: string, items: { path: string }[]): void {
    const { ctx } = this;
    const { previewCache, contentInfoCache } = ctx.deps;
    const listed = new Set(items.map((i) => i.path));
    const evicted = previewCache.evictUnder(directory, listed);
    if (evicted.length > 0) {
      this.pipeline.forget(evicted);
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

  private groupedPaths(groups: ReturnType<typeof currentGroups>): Set<string> {
    let paths = this.groupedMemo.get(groups);
    if (!paths) {
      paths = new Set(groups.flatMap((g) => g.files.map((f) => f.path)));
      this.groupedMemo.set(groups, paths);
    }
    return paths;
  }
}
