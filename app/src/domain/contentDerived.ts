// What the views read from the content state. Groups and day sections are
// memoised on the lists they come from, so a 20,000-entry listing is walked
// once per change, not once per read.

import { daySections, type DaySections } from "./contentDays";
import { deleteInProgress } from "./contentDelete";
import { photoGroups, type PhotoGroup } from "./contentGroups";
import { currentItems, type ContentState } from "./contentModel";
import { exportSelection } from "./contentSelection";

export type ContentPhase =
  | { kind: "noSession" }
  | { kind: "entering" }
  | { kind: "reloading" }
  | { kind: "unavailable"; reason: "storageMissing" | "listFailed"; message: string }
  | { kind: "empty"; reason: "noStorages" | "noContents" }
  | { kind: "browsing"; count: number }
  | { kind: "preparing" };

export function contentPhase(state: ContentState): ContentPhase {
  const { listing } = state;
  if (!state.hasSession) return { kind: "noSession" };
  if (listing.kind === "idle" || (listing.kind === "loading" && !listing.previous)) return { kind: "entering" };
  if (listing.kind === "loading") return { kind: "reloading" };
  if (listing.kind === "failed") return { kind: "unavailable", reason: listing.reason, message: listing.message };
  if (state.directory === null && state.storages.length === 0) return { kind: "empty", reason: "noStorages" };
  if (listing.items.length === 0) return { kind: "empty", reason: "noContents" };
  if (state.firstPreviewsSettled) return { kind: "browsing", count: listing.items.length };
  return { kind: "preparing" };
}

export function currentGroups(state: ContentState): PhotoGroup[] {
  return photoGroups(currentItems(state));
}

const daysMemo = new WeakMap<PhotoGroup[], { dates: ContentState["dates"]; days: DaySections }>();

export function currentDaySections(state: ContentState): DaySections {
  const groups = currentGroups(state);
  const memo = daysMemo.get(groups);
  if (memo && memo.dates === state.dates) return memo.days;
  const days = daySections(groups, state.dates);
  daysMemo.set(groups, { dates: state.dates, days });
  return days;
}

export function selectedPaths(state: ContentState): string[] {
  return exportSelection(state.selection, state.formatFilter);
}

export function selectedCount(state: ContentState): number {
  return selectedPaths(state).length;
}

/** The sum of the export selection's sizes; null when nothing is selected or a size is unknown. */
export function selectedSize(state: ContentState): number | null {
  const paths = selectedPaths(state);
  if (paths.length === 0) return null;
  let sum = 0;
  for (const p of paths) {
    const size = state.sizes.get(p);
    if (size === undefined) return null;
    sum += size;
  }
  return sum;
}

export function deletionInProgress(state: ContentState): boolean {
  return deleteInProgress(state.delete);
}
