import { describe, expect, it } from "vitest";
import { columnsFor, geometryFor } from "./geometry";
import { blocksInBand, layoutFeed, sectionAt } from "./feedLayout";

describe("geometry", () => {
  it("a view 1000 px wide and 700 px high: 5 columns, rows of 180 px, 5 rows, a screenful of 25", () => {
    expect(geometryFor(1000, 700)).toEqual({ columns: 5, rowHeight: 180, rowsPerScreenful: 5, screenful: 25 });
  });

  it.each([
    [1000, 5],
    [838, 5],
    [837, 4],
    [839, 5],
    [829, 4],
    [599, 3],
    [400, 2],
    [327, 1],
    [100, 1],
  ])("%i px → %i columns", (w, n) => expect(columnsFor(w)).toBe(n));

  it("a narrow window keeps two columns even below the formula's width", () => {
    expect(geometryFor(300, 600, 2)?.columns).toBe(2);
    expect(geometryFor(300, 600)?.columns).toBe(1);
  });

  it("reports nothing without a width or a height", () => {
    expect(geometryFor(0, 700)).toBeNull();
    expect(geometryFor(1000, 0)).toBeNull();
  });
});

describe("feed layout", () => {
  const layout = layoutFeed({ columns: 5, rowHeight: 100, directories: 2, sections: [7, 5], endMarker: true });

  it("lays out directories, then each section's heading and rows, then the end marker", () => {
    expect(layout.blocks.map((b) => b.kind)).toEqual(["dirs", "head", "row", "row", "head", "row", "end"]);
    const rows = layout.blocks.filter((b) => b.kind === "row");
    expect(rows.map((b) => (b.kind === "row" ? b.count : 0))).toEqual([5, 2, 5]);
    // Blocks never overlap and keep their order.
    for (let i = 1; i < layout.blocks.length; i++) {
      const a = layout.blocks[i - 1]!;
      expect(layout.blocks[i]!.top).toBeGreaterThanOrEqual(a.top + a.height);
    }
  });

  it("finds the blocks of a band and the section at a position", () => {
    const second = layout.sections[1]!;
    const band = blocksInBand(layout, second.top, second.top + 1);
    expect(layout.blocks[band.from]!.kind).toBe("head");
    expect(sectionAt(layout, second.top - 1)).toBe(0);
    expect(sectionAt(layout, second.top)).toBe(1);
    expect(sectionAt(layout, 0)).toBe(-1);
  });

  it("lays out ten thousand photos in one pass", () => {
    const big = layoutFeed({ columns: 5, rowHeight: 150, directories: 0, sections: Array(200).fill(50), endMarker: true });
    expect(big.blocks.length).toBe(200 * 11 + 1);
    const mid = blocksInBand(big, big.height / 2, big.height / 2 + 700);
    expect(mid.to - mid.from).toBeLessThan(8);
  });
});
