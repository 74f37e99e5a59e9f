// The camera's date texts ("Sat, 05 Oct 2024 23:59:59 GMT"): the instant they
// name, the calendar day they belong to, and the day label of a section.

const PATTERN = /^(\w{3}), (\d{1,2}) (\w{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2})(?: GMT)?$/;
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export interface CameraDate {
  /** The written fields read as UTC, in milliseconds. */
  instant: number;
  year: number;
  month: number;
  day: number;
}

const parsed = new Map<string, CameraDate | null>();

/** The date a text names; null for a text that does not follow the camera's form. */
export function parseCameraDate(text: string): CameraDate | null {
  // Dates reach the page from the camera and from the stored records of
  // earlier runs; anything but a text names no date.
  if (typeof text !== "string") return null;
  const memo = parsed.get(text);
  if (memo !== undefined) return memo;
  const m = PATTERN.exec(text.trim());
  let result: CameraDate | null = null;
  if (m) {
    const month = MONTHS.indexOf(m[3] as string) + 1;
    if (month > 0) {
      const [year, day, hh, mm, ss] = [m[4], m[2], m[5], m[6], m[7]].map(Number) as [number, number, number, number, number];
      result = { instant: Date.UTC(year, month - 1, day, hh, mm, ss), year, month, day };
    }
  }
  if (parsed.size > 65536) parsed.clear();
  parsed.set(text, result);
  return result;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "2024-10-05" from the written fields; a text of another form is its own key (trimmed). */
export function dayKeyOf(text: string): string {
  const date = parseCameraDate(text);
  if (date) return `${date.year}-${pad2(date.month)}-${pad2(date.day)}`;
  return typeof text === "string" ? text.trim() : String(text);
}

export type DayLabel =
  | { kind: "unknown" }
  | { kind: "today" }
  | { kind: "yesterday" }
  | { kind: "sameYear"; month: number; day: number }
  | { kind: "otherYear"; year: number; month: number; day: number };

/** How a section's date reads relative to `now` (the local calendar decides today and yesterday). */
export function dayLabel(text: string | null, now: number): DayLabel {
  const date = text === null ? null : parseCameraDate(text);
  if (!date) return { kind: "unknown" };
  const today = new Date(now);
  const same = (d: Date) => d.getFullYear() === date.year && d.getMonth() + 1 === date.month && d.getDate() === date.day;
  if (same(today)) return { kind: "today" };
  const before = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (same(before)) return { kind: "yesterday" };
  if (today.getFullYear() === date.year) return { kind: "sameYear", month: date.month, day: date.day };
  return { kind: "otherYear", year: date.year, month: date.month, day: date.day };
}

/** The day texts of the string table that a label is written with. */
export interface DayTexts {
  unknown: string;
  today: string;
  yesterday: string;
  /** "{month}月{day}日" */
  monthDay: string;
  /** "{year}年{month}月{day}日" */
  yearMonthDay: string;
}

export function dayLabelText(
  label: DayLabel,
  texts: DayTexts,
  fill: (template: string, values: Record<string, string | number>) => string,
): string {
  switch (label.kind) {
    case "unknown":
      return texts.unknown;
    case "today":
      return texts.today;
    case "yesterday":
      return texts.yesterday;
    case "sameYear":
      return fill(texts.monthDay, { month: label.month, day: label.day });
    case "otherYear":
      return fill(texts.yearMonthDay, { year: label.year, month: label.month, day: label.day });
  }
}
