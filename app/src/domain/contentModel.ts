// The browse tab's state as one reducer: the open directory, its listing, each
// listed file's preview state, sizes and dates, the format filter, the
// selection and the deletion run. The content manager dispatches; the views
// read the derived values in contentDerived.ts.

import {
  deleteBegan,
  deleteEvent,
  deleteInProgress,
  deleteRejected,
  deleteSettledBatch,
  idleDelete,
  type DeleteBatch,
} from "./contentDelete";
import { photoGroups, type FormatFilterValue } from "./contentGroups";
import { stemOf } from "./contentPaths";
import { clickPreview, emptySelection, selectMany, type ClickModifiers, type Selection } from "./contentSelection";
import { mergeSortedItems, sortItems } from "./contentSort";
import type { CameraStorage, ContentItem, DeleteEvent } from "./contentTypes";
import type { AppErrorKind } from "./errorKinds";

export type ListingState =
  | { kind: "idle" }
  | { kind: "loading"; previous: ContentItem[] | null }
  | { kind: "failed"; reason: "storageMissing" | "listFailed"; message: string }
  | { kind: "ready"; items: ContentItem[]; observedAt: number };

export type UnavailableReason = "cameraHasNone" | "gaveUp" | "unreadable";

export type PreviewState =
  | { kind: "loading" }
  | { kind: "ready"; url: string; rotation: number }
  | { kind: "unavailable"; reason: UnavailableReason };

export interface ContentState {
  hasSession: boolean;
  storages: CameraStorage[];
  directory: string | null;
  listing: ListingState;
  previews: ReadonlyMap<string, PreviewState>;
  sizes: ReadonlyMap<string, number>;
  dates: ReadonlyMap<string, string | null>;
  listedPaths: ReadonlySet<string>;
  formatFilter: FormatFilterValue;
  selection: Selection;
  firstPreviewsSettled: boolean;
  listed: boolean;
  listingComplete: boolean;
  /**
   * The items held are a complete listing of the open directory (from this
   * visit, an earlier one, or before a reconnection), or such a listing with
   * the pages of a newer one merged in: while the directory is listed again,
   * its pages are merged into them rather than replacing them, and only the
   * new listing's completion removes files.
   */
  listingKnown: boolean;
  lastDirectory: string | null;
  listingEpoch: number;
  delete: DeleteBatch;
}

export type ContentAction =
  | { type: "sessionEstablished" }
  | { type: "sessionLost" }
  | { type: "sessionResumed" }
  | { type: "rootRequested" }
  | { type: "storagesUpdated"; storages: CameraStorage[] }
  | { type: "listingSucceeded"; items: ContentItem[]; observedAt: number; complete?: boolean; keepFirstPreviews?: boolean }
  | { type: "listingAppended"; items: ContentItem[] }
  | { type: "listingFailed"; reason: "directoryGone" | "storageMissing" | "listFailed"; message: string }
  | { type: "enteredDirectory"; directory: string | null; cached: ContentItem[] | null }
  | { type: "reloadRequested" }
  | { type: "firstPreviewsSettled" }
  | { type: "cachesCleared" }
  | { type: "previewLoading"; path: string }
  | { type: "previewReady"; path: string; url: string; rotation: number }
  | { type: "previewUnavailable"; path: string; reason: UnavailableReason }
  | { type: "sizesLoaded"; entries: { path: string; size: number | null }[] }
  | { type: "datesLoaded"; entries: { path: string; lastModified: string | null }[] }
  | { type: "clickPreview"; path: string; modifiers: ClickModifiers }
  | { type: "selectMany"; paths: string[]; on: boolean }
  | { type: "clearSelection" }
  | { type: "setFormatFilter"; filter: FormatFilterValue }
  | { type: "deleteBegan"; paths: string[] }
  | { type: "deleteEvent"; event: DeleteEvent }
  | { type: "deleteRejected"; errorKind: AppErrorKind }
  | { type: "deleteSettled"; paths: string[] };

// Shared empty values; never mutated (every change makes a new map).
const EMPTY_MAP: ReadonlyMap<string, never> = new Map<string, never>();
const EMPTY_SET: ReadonlySet<string> = new Set();

export function initialContentState(lastDirectory: string | null = null): ContentState {
  return {
    hasSession: false,
    storages: [],
    directory: lastDirectory,
    listing: { kind: "idle" },
    previews: EMPTY_MAP,
    sizes: EMPTY_MAP,
    dates: EMPTY_MAP,
    listedPaths: EMPTY_SET,
    formatFilter: "all",
    selection: emptySelection,
    firstPreviewsSettled: false,
    listed: false,
    listingComplete: true,
    listingKnown: false,
    lastDirectory,
    listingEpoch: 0,
    delete: idleDelete,
  };
}

/** The items on screen: the ready listing, or the previous one while loading. */
export function currentItems(state: ContentState): ContentItem[] {
  if (state.listing.kind === "ready") return state.listing.items;
  if (state.listing.kind === "loading") return state.listing.previous ?? NO_ITEMS;
  return NO_ITEMS;
}
const NO_ITEMS: ContentItem[] = [];

function reset(state: ContentState): ContentState {
  return {
    ...state,
    listing: { kind: "idle" },
    previews: EMPTY_MAP,
    sizes: EMPTY_MAP,
    dates: EMPTY_MAP,
    listedPaths: EMPTY_SET,
    selection: emptySelection,
    firstPreviewsSettled: false,
    listed: false,
    listingComplete: true,
    listingKnown: false,
    delete: idleDelete,
  };
}

function rootListing(state: ContentState): ContentState {
  if (state.storages.length === 0) return { ...state, directory: null, listing: { kind: "loading", previous: null } };
  const items = sortItems(
    state.storages.map((s) => ({ path: s.path, contentClass: "Other", isDirectory: true, size: null, lastModified: null })),
  );
  return {
    ...state,
    directory: null,
    listing: { kind: "ready", items, observedAt: state.listing.kind === "ready" ? state.listing.observedAt : 0 },
    listedPaths: new Set(items.map((i) => i.path)),
    firstPreviewsSettled: true,
    listed: true,
    listingComplete: true,
    listingKnown: true,
  };
}

function sameItem(a: ContentItem, b: ContentItem): boolean {
  return (
    a.path === b.path &&
    a.contentClass === b.contentClass &&
    a.isDirectory === b.isDirectory &&
    a.size === b.size &&
    a.lastModified === b.lastModified
  );
}

function sameItems(a: readonly ContentItem[], b: readonly ContentItem[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i += 1) if (!sameItem(a[i] as ContentItem, b[i] as ContentItem)) return false;
  return true;
}

function keepListed<V>(map: ReadonlyMap<string, V>, listed: ReadonlySet<string>): ReadonlyMap<string, V> {
  let dropped = false;
  for (const key of map.keys()) {
    if (!listed.has(key)) {
      dropped = true;
      break;
    }
  }
  if (!dropped) return map;
  const out = new Map<string, V>();
  for (const [key, value] of map) if (listed.has(key)) out.set(key, value);
  return out;
}

function listingSucceeded(state: ContentState, action: Extract<ContentAction, { type: "listingSucceeded" }>): ContentState {
  if (action.complete === false && state.listingKnown && currentItems(state).length > 0) {
    return mergePage(state, action.items, action.observedAt, action.keepFirstPreviews === true);
  }
  return replaceListing(state, action);
}

/** The listing becomes these items; a partial one keeps the selection and the maps. */
function replaceListing(state: ContentState, action: Extract<ContentAction, { type: "listingSucceeded" }>): ContentState {
  const before = currentItems(state);
  // The very list the model holds (a paged listing settling): nothing to sort or compare.
  const unchanged = before.length > 0 && action.items === before;
  const items = unchanged ? before : sortItems(action.items);
  const partial = action.complete === false;
  const newPaths = new Set(items.map((i) => i.path));
  let listedPaths: ReadonlySet<string> = newPaths;
  if (partial) {
    const union = new Set(state.listedPaths);
    for (const p of newPaths) union.add(p);
    listedPaths = union;
  }
  // A complete listing is the camera's word on what exists, even when it is
  // the very list the model holds: the selection and the maps may still name
  // files that earlier pages or listings carried and that have left since.
  const kept = partial ? state : keptForListing(state, items, newPaths);
  const listingKnown = partial ? state.listingKnown : true;
  if (unchanged || (before.length > 0 && sameItems(before, items))) {
    return {
      ...kept,
      listing: { kind: "ready", items: before, observedAt: action.observedAt },
      listedPaths,
      listed: true,
      listingComplete: !partial,
      listingKnown,
    };
  }
  return {
    ...kept,
    listing: { kind: "ready", items, observedAt: action.observedAt },
    listedPaths,
    firstPreviewsSettled: action.keepFirstPreviews === true && state.firstPreviewsSettled,
    listed: true,
    listingComplete: !partial,
    listingKnown,
  };
}

/** The selection (anchor unchanged) and the maps kept for the files a complete listing names. */
function keptForListing(state: ContentState, items: ContentItem[], listed: ReadonlySet<string>): ContentState {
  let selection = state.selection;
  const selected = selection.selected.filter((p) => listed.has(p));
  if (selected.length !== selection.selected.length) selection = { selected, anchor: selection.anchor };
  const previews = keepListed(state.previews, listed);
  const sizes = keepListed(state.sizes, listed);
  const dates = movedDates(state.dates, items, listed);
  if (selection === state.selection && previews === state.previews && sizes === state.sizes && dates === state.dates) return state;
  return { ...state, selection, previews, sizes, dates };
}

/** Dates of listed paths; a date whose file left moves to its group's preview source when that has none. */
function movedDates(
  dates: ReadonlyMap<string, string | null>,
  items: ContentItem[],
  listed: ReadonlySet<string>,
): ReadonlyMap<string, string | null> {
  const kept = keepListed(dates, listed);
  if (kept === dates) return dates;
  const out = new Map(kept);
  const sourceByStem = new Map(photoGroups(items).map((g) => [g.key, g.previewSource.path] as const));
  for (const [path, date] of dates) {
    if (listed.has(path)) continue;
    const source = sourceByStem.get(stemOf(path));
    if (source !== undefined && !out.has(source)) out.set(source, date);
  }
  return out;
}

function listingAppended(state: ContentState, items: ContentItem[]): ContentState {
  if (state.listing.kind !== "ready") return state;
  return mergePage(state, items, state.listing.observedAt, true);
}

const pathIndexes = new WeakMap<readonly ContentItem[], ReadonlyMap<string, ContentItem>>();
function pathIndex(items: readonly ContentItem[]): ReadonlyMap<string, ContentItem> {
  let index = pathIndexes.get(items);
  if (!index) {
    index = new Map(items.map((i) => [i.path, i] as const));
    pathIndexes.set(items, index);
  }
  return index;
}

/**
 * A page merged into the items held (a page's item replaces the held one of
 * its path). A page that only repeats what is held keeps the very list, so a
 * folder listed again unchanged costs the views nothing.
 */
function mergePage(state: ContentState, page: ContentItem[], observedAt: number, keepFirstPreviews: boolean): ContentState {
  const held = currentItems(state);
  const index = pathIndex(held);
  const repeats = page.every((item) => {
    const old = index.get(item.path);
    return old !== undefined && sameItem(old, item);
  });
  const items = repeats ? held : mergeSortedItems(held, page, state.listedPaths);
  const listedPaths = new Set(state.listedPaths);
  for (const item of page) listedPaths.add(item.path);
  return {
    ...state,
    listing: { kind: "ready", items, observedAt },
    listedPaths,
    firstPreviewsSettled: state.firstPreviewsSettled && (repeats || keepFirstPreviews),
    listed: true,
    listingComplete: false,
  };
}

function setPreview(state: ContentState, path: string, preview: PreviewState): ContentState {
  if (!state.hasSession || !state.listedPaths.has(path)) return state;
  const old = state.previews.get(path);
  if (old && old.kind === preview.kind) {
    if (old.kind === "loading") return state;
    if (old.kind === "ready" && preview.kind === "ready" && old.url === preview.url && old.rotation === preview.rotation) return state;
    if (old.kind === "unavailable" && preview.kind === "unavailable" && old.reason === preview.reason) return state;
  }
  const previews = new Map(state.previews);
  previews.set(path, preview);
  return { ...state, previews };
}

function deleteSettled(state: ContentState, paths: string[]): ContentState {
  const gone = new Set(paths);
  // The selection follows what is left, also while the listing is not there
  // (the camera dropped during the run): a file gone from the card is not
  // counted as selected.
  const selected = state.selection.selected.filter((p) => !gone.has(p));
  const selection =
    selected.length === state.selection.selected.length
      ? state.selection
      : { selected, anchor: state.selection.anchor !== null && gone.has(state.selection.anchor) ? null : state.selection.anchor };
  const next = { ...state, selection, delete: deleteSettledBatch(state.delete) };
  if (state.listing.kind !== "ready") return next;
  const items = state.listing.items;
  if (!items.some((i) => gone.has(i.path))) return next;
  return replaceListing(next, {
    type: "listingSucceeded",
    items: items.filter((i) => !gone.has(i.path)),
    observedAt: state.listing.observedAt,
    complete: state.listingComplete,
    keepFirstPreviews: true,
  });
}

/** The root after the open directory's storage left: the remaining storages, or none (the camera reports none). */
function storageGone(state: ContentState, storages: CameraStorage[]): ContentState {
  const emptied: ContentState = {
    ...state,
    storages,
    selection: emptySelection,
    previews: EMPTY_MAP,
    sizes: EMPTY_MAP,
    dates: EMPTY_MAP,
    listedPaths: EMPTY_SET,
  };
  if (storages.length > 0) return rootListing(emptied);
  const observedAt = state.listing.kind === "ready" ? state.listing.observedAt : 0;
  return {
    ...emptied,
    directory: null,
    listing: { kind: "ready", items: [], observedAt },
    firstPreviewsSettled: true,
    listed: true,
    listingComplete: true,
    listingKnown: true,
  };
}

/** True when the directory is one of the storages or lies below one. */
export function underAStorage(directory: string, storages: readonly CameraStorage[]): boolean {
  return storages.some((s) => directory === s.path || directory.startsWith(`${s.path}/`));
}

function sameStorages(a: readonly CameraStorage[], b: readonly CameraStorage[]): boolean {
  return a.length === b.length && a.every((s, i) => s.name === b[i]?.name && s.path === b[i]?.path);
}

function apply(state: ContentState, action: ContentAction): ContentState {
  switch (action.type) {
    case "sessionEstablished":
      // A session that comes back without having been lost (an automatic
      // reconnection) reopens the folder the user was in, not the one of the
      // page's start.
      return {
        ...reset(state),
        hasSession: true,
        directory: state.hasSession ? state.directory : state.lastDirectory,
        delete: deleteInProgress(state.delete) ? state.delete : idleDelete,
      };
    case "sessionResumed":
      // The same camera is back after a drop: everything shown stays, and the
      // pages of the directory's next listing merge into what is shown (also
      // a listing the drop cut short) until that listing completes.
      return { ...state, hasSession: true, listingKnown: state.listingKnown || currentItems(state).length > 0 };
    case "sessionLost":
      return {
        ...reset(state),
        hasSession: false,
        directory: null,
        storages: [],
        lastDirectory: state.directory ?? state.lastDirectory,
        // A deletion still running keeps its per-file reports: they are what
        // the user is told of it once it ends.
        delete: deleteInProgress(state.delete) ? state.delete : idleDelete,
      };
    case "rootRequested":
      return rootListing(state);
    case "storagesUpdated":
      if (state.directory === null) return rootListing({ ...state, storages: action.storages });
      if (sameStorages(state.storages, action.storages)) return state;
      // The card holding the open directory has gone: nothing under it can be
      // listed any more, so the view leaves for the storages that remain.
      if (state.hasSession && !underAStorage(state.directory, action.storages)) return storageGone(state, action.storages);
      return { ...state, storages: action.storages };
    case "listingSucceeded":
      return listingSucceeded(state, action);
    case "listingAppended":
      return listingAppended(state, action.items);
    case "listingFailed": {
      const emptied = { ...state, previews: EMPTY_MAP, sizes: EMPTY_MAP, dates: EMPTY_MAP, listedPaths: EMPTY_SET, listingKnown: false };
      if (action.reason === "directoryGone") return { ...emptied, directory: null, listing: { kind: "loading", previous: null } };
      return { ...emptied, listing: { kind: "failed", reason: action.reason, message: action.message }, listed: true };
    }
    case "enteredDirectory": {
      // A complete listing from an earlier visit is shown at once and takes
      // previews and facts; the directory's new listing is merged into it.
      const known = action.cached ? sortItems(action.cached) : null;
      return {
        ...state,
        directory: action.directory,
        listing: known ? { kind: "ready", items: known, observedAt: 0 } : { kind: "loading", previous: null },
        selection: emptySelection,
        previews: EMPTY_MAP,
        sizes: EMPTY_MAP,
        dates: EMPTY_MAP,
        listedPaths: known ? new Set(known.map((i) => i.path)) : EMPTY_SET,
        firstPreviewsSettled: false,
        listingComplete: known !== null,
        listingKnown: known !== null,
      };
    }
    case "reloadRequested":
      if (state.listing.kind === "ready") return { ...state, listing: { kind: "loading", previous: state.listing.items } };
      return {
        ...state,
        listing: { kind: "loading", previous: null },
        previews: EMPTY_MAP,
        sizes: EMPTY_MAP,
        dates: EMPTY_MAP,
        listedPaths: EMPTY_SET,
        listingKnown: false,
      };
    case "firstPreviewsSettled":
      return state.firstPreviewsSettled ? state : { ...state, firstPreviewsSettled: true };
    case "cachesCleared":
      return { ...state, previews: EMPTY_MAP, sizes: EMPTY_MAP };
    case "previewLoading":
      return setPreview(state, action.path, { kind: "loading" });
    case "previewReady":
      return setPreview(state, action.path, { kind: "ready", url: action.url, rotation: action.rotation });
    case "previewUnavailable":
      return setPreview(state, action.path, { kind: "unavailable", reason: action.reason });
    case "sizesLoaded": {
      const entries = action.entries.filter(
        (e): e is { path: string; size: number } => e.size !== null && state.listedPaths.has(e.path) && state.sizes.get(e.path) !== e.size,
      );
      if (entries.length === 0) return state;
      const sizes = new Map(state.sizes);
      for (const e of entries) sizes.set(e.path, e.size);
      return { ...state, sizes };
    }
    case "datesLoaded": {
      const entries = action.entries.filter((e) => state.listedPaths.has(e.path) && state.dates.get(e.path) !== e.lastModified);
      if (entries.length === 0) return state;
      const dates = new Map(state.dates);
      for (const e of entries) dates.set(e.path, e.lastModified);
      return { ...state, dates };
    }
    case "clickPreview": {
      const selection = clickPreview(state.selection, photoGroups(currentItems(state)), action.path, action.modifiers);
      return selection === state.selection ? state : { ...state, selection };
    }
    case "selectMany": {
      const listed = new Set(currentItems(state).map((i) => i.path));
      const selection = selectMany(state.selection, listed, action.paths, action.on);
      return selection === state.selection ? state : { ...state, selection };
    }
    case "clearSelection":
      return state.selection.selected.length === 0 && state.selection.anchor === null ? state : { ...state, selection: emptySelection };
    case "setFormatFilter":
      return state.formatFilter === action.filter ? state : { ...state, formatFilter: action.filter };
    case "deleteBegan":
      return { ...state, delete: deleteBegan(action.paths) };
    case "deleteEvent":
      return { ...state, delete: deleteEvent(state.delete, action.event) };
    case "deleteRejected":
      return { ...state, delete: deleteRejected(state.delete, action.errorKind) };
    case "deleteSettled":
      return deleteSettled(state, action.paths);
  }
}

/** True when some path of `before` is missing from `after`. */
function lostAPath(before: readonly ContentItem[], after: readonly ContentItem[]): boolean {
  if (before === after || before.length === 0) return false;
  const now = new Set(after.map((i) => i.path));
  return before.some((i) => !now.has(i.path));
}

/**
 * The reducer. Besides the action's own change it raises the listing epoch
 * whenever the items on screen lose a path, so preview results computed for
 * the older listing can be told apart and dropped.
 */
export function contentReducer(state: ContentState, action: ContentAction): ContentState {
  const next = apply(state, action);
  // An appended page only adds paths.
  if (next === state || action.type === "listingAppended") return next;
  const before = currentItems(state);
  const after = currentItems(next);
  if ((before !== after || state.hasSession !== next.hasSession) && lostAPath(before, after)) {
    return { ...next, listingEpoch: state.listingEpoch + 1 };
  }
  return next;
}
