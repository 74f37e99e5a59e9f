// What the format filter leaves of the day sections, and the day rail over
// exactly that: a day whose photos the filter hides has no section and no
// rail entry, and every count is of the photos that are shown.

import { dayRail } from "../../domain/contentDays";
import type { DayCheck } from "./DayHeading";
import type { DaySection, PhotoGroup, RailEntry } from "./contentView";

export interface ShownSection {
  section: DaySection;
  /** the section's photos that have a file passing the filter */
  photos: PhotoGroup[];
  label: string;
  check: DayCheck;
}

const shownPhotos = (photos: readonly PhotoGroup[], passes: (path: string) => boolean) =>
  photos.filter((g) => g.files.some((f) => passes(f.path)));

export function shownSections(
  sections: readonly DaySection[],
  passes: (path: string) => boolean,
  selected: ReadonlySet<string>,
  dayLabel: (date: string | null) => string,
): ShownSection[] {
  return sections
    .map((section) => {
      const photos = shownPhotos(section.photos, passes);
      const paths = photos.flatMap((g) => g.files.filter((f) => passes(f.path)).map((f) => f.path));
      const on = paths.filter((p) => selected.has(p)).length;
      const check: DayCheck = on === 0 ? "none" : on === paths.length ? "all" : "some";
      return { section, photos, label: dayLabel(section.date), check };
    })
    .filter((s) => s.photos.length > 0);
}

/** The rail over the shown sections; "earlier" counts the shown photos not sectioned yet. */
export function railOf(shown: readonly ShownSection[], photos: readonly PhotoGroup[], passes: (path: string) => boolean): RailEntry[] {
  const total = shownPhotos(photos, passes).length;
  const sections = shown.map((s) => ({ ...s.section, photos: s.photos }));
  return dayRail({ sections, asked: total, total }).map((e) =>
    e.earlier ? { kind: "earlier", count: e.count } : { kind: "day", date: e.date, anchor: e.anchor ?? "", count: e.count },
  );
}
