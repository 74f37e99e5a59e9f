// The content manager as the browse view reads it: its snapshot turned into
// the shown sections, the rail, the selection and the bound operations. Each
// derived value keeps its identity while what it comes from is unchanged, so
// a preview arriving does not rebuild the feed's layout.

import { useMemo, useRef } from "react";
import { contentPhase, currentDaySections, currentGroups, deletionInProgress, selectedCount, selectedSize } from "../../domain/contentDerived";
import type { DaySection } from "../../domain/contentDays";
import { dayLabel, dayLabelText } from "../../domain/contentDates";
import { passesFilter, type FormatFilterValue } from "../../domain/contentGroups";
import { currentItems } from "../../domain/contentModel";
import { selectedPaths } from "../../domain/contentDerived";
import type { ContentManager, ContentSnapshot } from "../../managers/contentManager";
import { useContentManager } from "../../managers/contentManagerHook";
import { fillTemplate, strings } from "../../strings";
import type { BrowseContent } from "./contentView";

/** One-entry memo: the last result while the inputs stay the same objects. */
function memoOne<A extends readonly unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  let last: { args: A; value: R } | null = null;
  return (...args: A) => {
    if (last && last.args.length === args.length && last.args.every((a, i) => a === args[i])) return last.value;
    const value = fn(...args);
    last = { args, value };
    return value;
  };
}

export function browseDerivations(manager: ContentManager) {
  return {
    filterTest: memoOne((filter: FormatFilterValue) => (path: string) => passesFilter(path, filter)),
    label: memoOne((reference: number) => (date: string | null) => dayLabelText(dayLabel(date, reference), strings().day, fillTemplate)),
    directories: memoOne((items: ReturnType<typeof currentItems>) => items.filter((i) => i.isDirectory)),
    shown: memoOne((sections: DaySection[], shown: number) => sections.slice(0, shown)),
    selected: memoOne((selected: readonly string[]) => new Set(selected)),
    ops: {
      enter: (d: string | null) => manager.enter(d),
      reload: () => manager.reload(),
      clickPreview: (path: string, modifiers: { shift: boolean; meta: boolean }) => manager.clickPreview(path, modifiers),
      selectMany: (paths: string[], on: boolean) => manager.selectMany(paths, on),
      clearSelection: () => manager.clearSelection(),
      setFormatFilter: (f: FormatFilterValue) => manager.setFormatFilter(f),
      deleteSelected: () => void manager.deleteSelected(),
      exportSelection: () => selectedPaths(manager.getState()),
      retryPreview: (path: string) => manager.retryPreview(path),
      previewRenderFailed: (path: string, url: string) => manager.previewRenderFailed(path, url),
      revealMore: () => manager.revealMore(),
      endOfFeed: (atEnd: boolean) => manager.endOfFeed(atEnd),
      setScreenful: (n: number) => manager.setScreenful(n),
      setPinnedPaths: (paths: string[]) => manager.setPinnedPaths(paths),
      setViewportRows: (rows: Parameters<ContentManager["setViewportRows"]>[0]) => manager.setViewportRows(rows),
      holdDayLoads: (held: boolean) => manager.holdDayLoads(held),
      openFullPreview: (key: string) => manager.openFullPreview(key),
      closeFullPreview: () => manager.closeFullPreview(),
      fullPreviewDecodeFailed: () => manager.fullPreviewDecodeFailed(),
    },
  };
}

export function browseContentOf(manager: ContentManager, snap: ContentSnapshot, d: ReturnType<typeof browseDerivations>): BrowseContent {
  const state = snap.state;
  const days = currentDaySections(state);
  const shown = d.shown(days.sections, snap.days.shown);
  return {
    phase: contentPhase(state),
    directory: state.directory,
    storages: state.storages,
    directories: d.directories(currentItems(state)),
    photos: currentGroups(state),
    days: { sections: shown, complete: snap.days.complete, loading: snap.days.loading },
    previews: state.previews,
    selected: d.selected(state.selection.selected),
    formatFilter: state.formatFilter,
    selectedCount: selectedCount(state),
    selectedSize: selectedSize(state),
    deletion: { running: state.delete.phase === "running", done: state.delete.done, total: state.delete.total },
    deleteInProgress: deletionInProgress(state),
    previewsPaused: snap.previewsPaused,
    listingComplete: state.listingComplete,
    wake: snap.wake,
    cacheCounter: snap.cacheCounter,
    retryCounter: snap.retryCounter,
    paused: snap.paused,
    fullPreview: snap.fullPreview,
    passesFilter: d.filterTest(state.formatFilter),
    dayLabel: d.label(manager.referenceDate()),
    ...d.ops,
  };
}

export function useBrowseContent(manager: ContentManager): BrowseContent {
  const snap = useContentManager(manager);
  const d = useRef<{ manager: ContentManager; derived: ReturnType<typeof browseDerivations> } | null>(null);
  if (!d.current || d.current.manager !== manager) d.current = { manager, derived: browseDerivations(manager) };
  const derived = d.current.derived;
  return useMemo(() => browseContentOf(manager, snap, derived), [manager, snap, derived]);
}
