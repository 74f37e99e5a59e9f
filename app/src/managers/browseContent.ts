// The content manager as the browse view reads it: one object per content
// snapshot, with the derived lists computed once and the view's requests
// passed straight to the manager.
import { currentDaySections, currentGroups, contentPhase, deletionInProgress, selectedCount, selectedPaths, selectedSize } from "../domain/contentDerived";
import { dayLabel, dayLabelText } from "../domain/contentDates";
import { dayRail } from "../domain/contentDays";
import { passesFilter } from "../domain/contentGroups";
import { currentItems } from "../domain/contentModel";
import { fillTemplate, strings } from "../strings";
import type { BrowseContent, RailEntry } from "../views/browse/contentView";
import type { ContentManager, ContentSnapshot } from "./contentManager";

export function browseContentOf(manager: ContentManager, snapshot: ContentSnapshot): BrowseContent {
  const state = snapshot.state;
  const all = currentDaySections(state);
  const shown = { ...all, sections: all.sections.slice(0, snapshot.days.shown) };
  const rail: RailEntry[] = dayRail(shown).map((entry) =>
    entry.earlier ? { kind: "earlier", count: entry.count } : { kind: "day", date: entry.date, anchor: entry.anchor ?? "", count: entry.count },
  );
  const filter = state.formatFilter;
  return {
    phase: contentPhase(state),
    directory: state.directory,
    storages: state.storages.map((s) => ({ name: s.name, path: s.path })),
    directories: currentItems(state).filter((item) => item.isDirectory),
    photos: currentGroups(state),
    days: { sections: shown.sections, complete: snapshot.days.complete, loading: snapshot.days.loading },
    rail,
    previews: state.previews,
    selected: new Set(state.selection.selected),
    formatFilter: filter,
    selectedCount: selectedCount(state),
    selectedSize: selectedSize(state),
    deletion: { running: state.delete.phase === "running", done: state.delete.done, total: state.delete.total },
    deleteInProgress: deletionInProgress(state),
    previewsPaused: snapshot.previewsPaused,
    listingComplete: state.listingComplete,
    wake: snapshot.wake,
    cacheCounter: snapshot.cacheCounter,
    retryCounter: snapshot.retryCounter,
    paused: snapshot.paused,
    // The manager's walker keeps an end-of-feed request waiting by itself.
    walkerRunning: false,
    started: snapshot.started,
    fullPreview: snapshot.fullPreview,
    passesFilter: (path) => passesFilter(path, filter),
    dayLabel: (date) => dayLabelText(dayLabel(date, manager.referenceDate()), strings().day, fillTemplate),
    enter: (directory) => manager.enter(directory),
    reload: () => manager.reload(),
    clickPreview: (path, modifiers) => manager.clickPreview(path, modifiers),
    selectMany: (paths, on) => manager.selectMany(paths, on),
    clearSelection: () => manager.clearSelection(),
    setFormatFilter: (value) => manager.setFormatFilter(value),
    deleteSelected: () => void manager.deleteSelected(),
    exportSelection: () => selectedPaths(manager.getState()),
    retryPreview: (path) => manager.retryPreview(path),
    previewRenderFailed: (path, url) => manager.previewRenderFailed(path, url),
    revealMore: () => manager.revealMore(),
    setScreenful: (n) => manager.setScreenful(n),
    setPinnedPaths: (paths) => manager.setPinnedPaths(paths),
    setViewportRows: (rows) =>
      manager.setViewportRows(rows && { currentRow: rows.currentRow, screenfulRows: rows.screenfulRows, rowOf: (path) => rows.rowOf.get(path) }),
    holdDayLoads: (held) => manager.holdDayLoads(held),
    // The content manager has no public trigger of its walker yet.
    runWalker: () => manager.internals.walker.trigger(),
    openFullPreview: (key) => manager.openFullPreview(key),
    closeFullPreview: () => manager.closeFullPreview(),
    fullPreviewDecodeFailed: () => manager.fullPreviewDecodeFailed(),
  };
}
