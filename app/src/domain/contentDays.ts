// Day sections: the photo groups cut where the camera's calendar day changes,
// walked only as far as the dates have been loaded.

import { dayKeyOf } from "./contentDates";
import type { PhotoGroup } from "./contentGroups";

export interface DaySection {
  date: string | null;
  anchor: string;
  photos: PhotoGroup[];
  unknown: number;
}

export interface DaySections {
  sections: DaySection[];
  /** Groups walked before the first one whose date is not loaded yet. */
  asked: number;
  total: number;
}

export type DateMap = ReadonlyMap<string, string | null>;

export function daySections(groups: readonly PhotoGroup[], dates: DateMap): DaySections {
  const sections: DaySection[] = [];
  let current: DaySection | null = null;
  let currentKey: string | null = null;
  let asked = 0;
  for (const group of groups) {
    const source = group.previewSource.path;
    const date = dates.get(source);
    if (date === undefined) break;
    asked += 1;
    if (date === null) {
      if (!current) {
        current = { date: null, anchor: source, photos: [], unknown: 0 };
        sections.push(current);
      }
      current.photos.push(group);
      current.unknown += 1;
      continue;
    }
    const key = dayKeyOf(date);
    if (current && currentKey === key) {
      current.photos.push(group);
      continue;
    }
    current = { date, anchor: source, photos: [group], unknown: 0 };
    currentKey = key;
    sections.push(current);
  }
  return { sections, asked, total: groups.length };
}

/** How many leading sections hold the first min(k, total) photos. */
export function sectionsCovering(days: DaySections, k: number): number {
  const want = Math.min(k, days.total);
  if (want <= 0) return 0;
  let held = 0;
  for (let i = 0; i < days.sections.length; i += 1) {
    held += (days.sections[i] as DaySection).photos.length;
    if (held >= want) return i + 1;
  }
  return days.sections.length;
}

export interface DayRailEntry {
  date: string | null;
  anchor: string | null;
  count: number;
  /** The final entry for the photos whose dates are not known yet. */
  earlier: boolean;
}

export function dayRail(days: DaySections): DayRailEntry[] {
  const entries: DayRailEntry[] = days.sections.map((s) => ({ date: s.date, anchor: s.anchor, count: s.photos.length, earlier: false }));
  const held = days.sections.reduce((n, s) => n + s.photos.length, 0);
  if (held < days.total) entries.push({ date: null, anchor: null, count: days.total - held, earlier: true });
  return entries;
}
