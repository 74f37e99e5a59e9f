// Selection rules: group checkboxes, Shift ranges (Shift with the command key
// adds the range), and day checkboxes. Paths stay in selection order.

import type { DaySection } from "./contentDays";
import { passesFilter, type FormatFilterValue, type PhotoGroup } from "./contentGroups";

export interface Selection {
  selected: string[];
  anchor: string | null;
}

export interface ClickModifiers {
  shift: boolean;
  meta: boolean;
}

export const emptySelection: Selection = { selected: [], anchor: null };

const indexMemo = new WeakMap<readonly PhotoGroup[], Map<string, number>>();

/** File path → index of its group (memoised per group list). */
function groupIndex(groups: readonly PhotoGroup[]): Map<string, number> {
  let index = indexMemo.get(groups);
  if (!index) {
    index = new Map();
    groups.forEach((g, i) => g.files.forEach((f) => index!.set(f.path, i)));
    indexMemo.set(groups, index);
  }
  return index;
}

function filesOf(group: PhotoGroup): string[] {
  return group.files.map((f) => f.path);
}

function appendMissing(selected: readonly string[], paths: readonly string[]): string[] {
  const have = new Set(selected);
  const out = [...selected];
  for (const p of paths) {
    if (!have.has(p)) {
      have.add(p);
      out.push(p);
    }
  }
  return out;
}

function removeAll(selected: readonly string[], paths: readonly string[]): string[] {
  const drop = new Set(paths);
  return selected.filter((p) => !drop.has(p));
}

export function clickPreview(
  selection: Selection,
  groups: readonly PhotoGroup[],
  path: string,
  modifiers: ClickModifiers,
): Selection {
  const index = groupIndex(groups);
  const at = index.get(path);
  if (at === undefined) return selection;
  const group = groups[at] as PhotoGroup;
  const files = filesOf(group);
  const first = files[0] as string;
  if (!modifiers.shift) {
    const have = new Set(selection.selected);
    const all = files.every((p) => have.has(p));
    return { selected: all ? removeAll(selection.selected, files) : appendMissing(selection.selected, files), anchor: first };
  }
  const from = selection.anchor === null ? undefined : index.get(selection.anchor);
  if (from === undefined) return { selected: files, anchor: first };
  const [lo, hi] = from <= at ? [from, at] : [at, from];
  const range = groups.slice(lo, hi + 1).flatMap(filesOf);
  return {
    selected: modifiers.meta ? appendMissing(selection.selected, range) : range,
    anchor: selection.anchor,
  };
}

/** `listed`: the paths of the current listing; only those count. */
export function selectMany(selection: Selection, listed: ReadonlySet<string>, paths: readonly string[], on: boolean): Selection {
  const counted = paths.filter((p) => listed.has(p));
  if (counted.length === 0) return selection;
  if (!on) return { selected: removeAll(selection.selected, counted), anchor: selection.anchor };
  return { selected: appendMissing(selection.selected, counted), anchor: counted[0] as string };
}

/** The files a day checkbox acts on: its photos' files that pass the format filter. */
export function dayPaths(section: DaySection, filter: FormatFilterValue): string[] {
  return section.photos.flatMap(filesOf).filter((p) => passesFilter(p, filter));
}

export type DayCheck = "all" | "none" | "some";

export function dayCheckState(section: DaySection, filter: FormatFilterValue, selection: Selection): DayCheck {
  const paths = dayPaths(section, filter);
  const have = new Set(selection.selected);
  const n = paths.filter((p) => have.has(p)).length;
  if (n > 0 && n === paths.length) return "all";
  return n === 0 ? "none" : "some";
}

/** A day checkbox click turns its files on unless they are all selected already. */
export function dayClickTurnsOn(state: DayCheck): boolean {
  return state !== "all";
}

/** The selected paths that pass the filter, in selection order: what an export or a deletion takes. */
export function exportSelection(selection: Selection, filter: FormatFilterValue): string[] {
  return selection.selected.filter((p) => passesFilter(p, filter));
}
