import { describe, expect, it } from "vitest";
import { passesFilter, type FormatFilterValue, type PhotoGroup } from "../../domain/contentGroups";
import type { DaySection } from "../../domain/contentDays";
import { railOf, shownSections } from "./shownSections";

// Three days: the 6th holds two JPG+CR3 pairs, the 5th only JPGs, the 4th
// one pair; two more photos have no date loaded yet (one pair, one JPG).
const file = (path: string) => ({ path, contentClass: "Photo" as const, isDirectory: false, size: 10, lastModified: null });
const group = (stem: string, exts: string[]): PhotoGroup => {
  const files = exts.map((e) => file(`/sd/${stem}.${e}`));
  return { key: stem, files, previewSource: files[0]! };
};
const days: { date: string; photos: PhotoGroup[] }[] = [
  { date: "Sun, 06 Oct 2024 09:00:00", photos: [group("A1", ["JPG", "CR3"]), group("A2", ["JPG", "CR3"])] },
  { date: "Sat, 05 Oct 2024 09:00:00", photos: [group("B1", ["JPG"]), group("B2", ["JPG"]), group("B3", ["JPG"])] },
  { date: "Fri, 04 Oct 2024 09:00:00", photos: [group("C1", ["JPG", "CR3"])] },
];
const sections: DaySection[] = days.map((d) => ({ date: d.date, anchor: d.photos[0]!.previewSource.path, photos: d.photos, unknown: 0 }));
const unsectioned = [group("D1", ["JPG", "CR3"]), group("D2", ["JPG"])];
const photos = [...days.flatMap((d) => d.photos), ...unsectioned];
const label = (date: string | null) => date?.slice(5, 11) ?? "?";

const railText = (filter: FormatFilterValue, selected: string[] = []) => {
  const passes = (p: string) => passesFilter(p, filter);
  const shown = shownSections(sections, passes, new Set(selected), label);
  return railOf(shown, photos, passes).map((e) => (e.kind === "day" ? `${label(e.date)}(${e.count})` : `earlier(${e.count})`));
};

describe("the rail over the filtered sections", () => {
  it.each([
    ["all", ["06 Oct(2)", "05 Oct(3)", "04 Oct(1)", "earlier(2)"]],
    // The JPG-only day has no RAW photo: no entry; the unsectioned JPG is not counted.
    ["raw", ["06 Oct(2)", "04 Oct(1)", "earlier(1)"]],
    ["jpegHeif", ["06 Oct(2)", "05 Oct(3)", "04 Oct(1)", "earlier(2)"]],
  ] as const)("under %s", (filter, want) => {
    expect(railText(filter)).toEqual(want);
  });

  it("names the shown sections' anchors, so every entry finds its section", () => {
    const passes = (p: string) => passesFilter(p, "raw");
    const shown = shownSections(sections, passes, new Set(), label);
    const anchors = railOf(shown, photos, passes).flatMap((e) => (e.kind === "day" ? [e.anchor] : []));
    expect(anchors).toEqual(shown.map((s) => s.section.anchor));
  });
});

describe("the day checkbox's state over the shown files", () => {
  const check = (filter: FormatFilterValue, selected: string[]) =>
    shownSections(sections, (p) => passesFilter(p, filter), new Set(selected), label).map((s) => s.check);
  it.each([
    ["all", [], ["none", "none", "none"]],
    ["all", ["/sd/A1.JPG"], ["some", "none", "none"]],
    ["all", ["/sd/A1.JPG", "/sd/A1.CR3", "/sd/A2.JPG", "/sd/A2.CR3"], ["all", "none", "none"]],
    // Under RAW only the CR3s count: both picked is the whole day.
    ["raw", ["/sd/A1.CR3", "/sd/A2.CR3"], ["all", "none"]],
    ["raw", ["/sd/A1.JPG", "/sd/A2.JPG"], ["none", "none"]],
  ] as const)("under %s with %j", (filter, selected, want) => {
    expect(check(filter, [...selected])).toEqual(want);
  });
});
