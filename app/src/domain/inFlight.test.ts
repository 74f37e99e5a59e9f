import { describe, expect, it } from "vitest";
import { mostAtOnce } from "./inFlight";

describe("the in-flight count of the call log", () => {
  it.each([
    { spans: [{ start: 0, end: 5 }, { start: 5, end: 9 }], most: 1 },
    { spans: [{ start: 0, end: 5 }, { start: 4, end: 9 }], most: 2 },
    { spans: [{ start: 0, end: null }, { start: 7, end: 9 }], most: 2 },
    { spans: [], most: 0 },
  ])("$spans → $most", ({ spans, most }) => {
    expect(mostAtOnce(spans)).toBe(most);
  });
});
