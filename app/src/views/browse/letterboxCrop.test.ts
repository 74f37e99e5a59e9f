import { describe, expect, it } from "vitest";
import { FULL_FRAME, cropAttribute, cropStyle, letterboxCrop, rotationStyle, type Pixels } from "./letterboxCrop";

// A grey picture of w × h with black rows or columns at its edges.
function picture(w: number, h: number, bars: { top?: number; bottom?: number; left?: number; right?: number } = {}): Pixels {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const black =
        y < (bars.top ?? 0) || y >= h - (bars.bottom ?? 0) || x < (bars.left ?? 0) || x >= w - (bars.right ?? 0);
      const o = (y * w + x) * 4;
      data[o] = data[o + 1] = data[o + 2] = black ? 8 : 140;
      data[o + 3] = 255;
    }
  }
  return { data, width: w, height: h };
}

describe("letterboxCrop", () => {
  it.each([
    ["16:9 in 160×120 with 15-row bars → the 16/9 candidate", picture(160, 120, { top: 15, bottom: 15 }), { x: 0, y: 0.125, w: 1, h: 0.75 }],
    ["3:2 in 160×120 with 6-row bars → the 3/2 candidate", picture(160, 120, { top: 6, bottom: 6 }), { x: 0, y: 0.05, w: 1, h: 0.9 }],
    ["bars of 10 and 13 rows match no ratio and differ by 3 → none", picture(160, 120, { top: 10, bottom: 13 }), FULL_FRAME],
    ["bars of 10 and 11 rows → the fallback keeps them", picture(160, 120, { top: 10, bottom: 11 }), { x: 0, y: 10 / 120, w: 1, h: 99 / 120 }],
    ["pillar bars of 20 columns in 160×120 → the 1 candidate", picture(160, 120, { left: 20, right: 20 }), { x: 0.125, y: 0, w: 0.75, h: 1 }],
    ["uniformly black → the fallback passes the 35 % limit → none", picture(160, 120, { top: 120 }), FULL_FRAME],
    ["no bars at all", picture(160, 120), FULL_FRAME],
    ["an empty buffer", { data: new Uint8ClampedArray(0), width: 160, height: 120 }, FULL_FRAME],
  ])("%s", (_name, px, box) => {
    const got = letterboxCrop(px);
    expect(got.x).toBeCloseTo(box.x, 6);
    expect(got.y).toBeCloseTo(box.y, 6);
    expect(got.w).toBeCloseTo(box.w, 6);
    expect(got.h).toBeCloseTo(box.h, 6);
  });

  it("tolerates a few bright pixels in a bar (a camera's overlay) but not more than 5 %", () => {
    const px = picture(160, 120, { top: 15, bottom: 15 });
    const data = px.data as Uint8ClampedArray;
    const brighten = (x: number, y: number) => data.fill(255, (y * 160 + x) * 4, (y * 160 + x) * 4 + 3);
    for (let x = 0; x < 8; x++) brighten(x, 3); // 8 of 160 = 5 %
    expect(letterboxCrop(px).y).toBeCloseTo(0.125, 6);
    brighten(8, 3);
    expect(letterboxCrop(px)).toEqual(FULL_FRAME);
  });
});

describe("crop and rotation styles", () => {
  it("a 16:9 crop of a 4:3 thumbnail fills the tile with the picture's middle", () => {
    expect(cropStyle({ x: 0, y: 0.125, w: 1, h: 0.75 }, 4 / 3)).toMatchObject({
      width: "133.3333%",
      height: "133.3333%",
      left: "-16.6667%",
      top: "-16.6667%",
    });
  });

  it("the full frame of a 4:3 thumbnail is the tile itself", () => {
    expect(cropStyle(FULL_FRAME, 4 / 3)).toMatchObject({ width: "100.0000%", height: "100.0000%", left: "0.0000%", top: "0.0000%" });
  });

  it.each([
    [0, null],
    [4, null],
    [1, { width: "75.0000%", height: "133.3333%", transform: "translate(-50%, -50%) rotate(-90deg)" }],
    [3, { width: "75.0000%", height: "133.3333%", transform: "translate(-50%, -50%) rotate(90deg)" }],
    [2, { width: "100%", height: "100%", transform: "translate(-50%, -50%) rotate(180deg)" }],
  ])("rotation %i", (q, want) => {
    const got = rotationStyle(q);
    if (want === null) expect(got).toBeNull();
    else expect(got).toMatchObject({ ...want, top: "50%", left: "50%", position: "absolute" });
  });

  it("the crop attribute", () => {
    expect(cropAttribute(null)).toBe("full");
    expect(cropAttribute(FULL_FRAME)).toBe("full");
    expect(cropAttribute({ x: 0, y: 0.125, w: 1, h: 0.75 })).toBe("0.1250,0.7500");
  });
});
