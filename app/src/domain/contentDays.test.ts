import { describe, expect, it } from "vitest";
import { file } from "./content.test-support";
import { dayKeyOf, dayLabel, dayLabelText, parseCameraDate } from "./contentDates";
import { dayRail, daySections, sectionsCovering } from "./contentDays";
import { photoGroups } from "./contentGroups";

describe("camera dates", () => {
  it.each([
    { text: "Sat, 5 Oct 2024 23:59:59", key: "2024-10-05", instant: Date.UTC(2024, 9, 5, 23, 59, 59) },
    { text: " Sat, 05 Oct 2024 00:00:01 GMT ", key: "2024-10-05", instant: Date.UTC(2024, 9, 5, 0, 0, 1) },
    { text: "Sat, 05 Foo 2024 00:00:01", key: "Sat, 05 Foo 2024 00:00:01", instant: null },
    { text: "Sat, 01 Jun 2024 12:00:00 +0000", key: "Sat, 01 Jun 2024 12:00:00 +0000", instant: null },
    // What a damaged stored record may hold: no date, and no failure.
    { text: 42 as unknown as string, key: "42", instant: null },
  ])("$text", ({ text, key, instant }) => {
    expect(dayKeyOf(text)).toBe(key);
    expect(parseCameraDate(text)?.instant ?? null).toBe(instant);
  });

  const now = new Date(2024, 9, 5, 15, 0, 0).getTime();
  const texts = { unknown: "日期未知", today: "今天", yesterday: "昨天", monthDay: "{month}月{day}日", yearMonthDay: "{year}年{month}月{day}日" };
  const fill = (t: string, v: Record<string, string | number>) => t.replace(/\{(\w+)\}/g, (_, k: string) => String(v[k]));
  it.each([
    { text: null, want: "日期未知" },
    { text: "nonsense", want: "日期未知" },
    { text: "Sat, 05 Oct 2024 01:00:00", want: "今天" },
    { text: "Fri, 04 Oct 2024 23:00:00", want: "昨天" },
    { text: "Mon, 03 Jun 2024 10:00:00", want: "6月3日" },
    { text: "Sun, 31 Dec 2023 10:00:00", want: "2023年12月31日" },
  ])("label of $text", ({ text, want }) => {
    expect(dayLabelText(dayLabel(text, now), texts, fill)).toBe(want);
  });
});

describe("day sections", () => {
  const groups = photoGroups(["/d/E.JPG", "/d/D.JPG", "/d/C.JPG", "/d/B.JPG", "/d/A.JPG"].map((p) => file(p)));
  const dates = (pairs: [string, string | null][]) => new Map(pairs.map(([k, v]) => [`/d/${k}.JPG`, v]));

  it("two texts of one day share a section; an unreadable text opens its own", () => {
    const days = daySections(
      groups,
      dates([
        ["E", "Sat, 5 Oct 2024 23:59:59"],
        ["D", "Sat, 05 Oct 2024 00:00:01 GMT"],
        ["C", "garbage"],
        ["B", null],
        ["A", "Fri, 04 Oct 2024 10:00:00"],
      ]),
    );
    expect(days.sections.map((s) => [s.date, s.photos.length, s.unknown])).toEqual([
      ["Sat, 5 Oct 2024 23:59:59", 2, 0],
      ["garbage", 2, 1],
      ["Fri, 04 Oct 2024 10:00:00", 1, 0],
    ]);
    expect([days.asked, days.total]).toEqual([5, 5]);
    expect(sectionsCovering(days, 3)).toBe(2);
    expect(sectionsCovering(days, 99)).toBe(3);
  });

  it("stops at the first date not loaded yet", () => {
    const days = daySections(
      groups,
      dates([
        ["E", "Sat, 5 Oct 2024 10:00:00"],
        ["D", "Fri, 4 Oct 2024 10:00:00"],
        ["B", "Thu, 3 Oct 2024 10:00:00"],
      ]),
    );
    expect(days.asked).toBe(2);
    expect(days.sections).toHaveLength(2);
    expect(dayRail(days).map((e) => [e.date, e.count, e.earlier])).toEqual([
      ["Sat, 5 Oct 2024 10:00:00", 1, false],
      ["Fri, 4 Oct 2024 10:00:00", 1, false],
      [null, 3, true],
    ]);
  });

  it("a null date before any section opens one without a date", () => {
    const days = daySections(groups, dates([["E", null], ["D", "Fri, 4 Oct 2024 10:00:00"]]));
    expect(days.sections.map((s) => [s.date, s.anchor, s.unknown])).toEqual([
      [null, "/d/E.JPG", 1],
      ["Fri, 4 Oct 2024 10:00:00", "/d/D.JPG", 0],
    ]);
  });
});
