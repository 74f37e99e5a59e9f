// Finds the black bars a camera bakes into a thumbnail (a 16:9 or 3:2 picture
// inside a 4:3 thumbnail frame) so the tile shows the picture itself, and
// styles a thumbnail inside the 4:3 tile: cropped, or turned by its rotation.

/** Fractions of the thumbnail's width and height; {0, 0, 1, 1} is the whole frame. */
export interface CropBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A measured crop as the view keeps it per preview path. */
export interface MeasuredCrop {
  box: CropBox;
  /** natural width / natural height of the thumbnail */
  aspect: number;
}

export const FULL_FRAME: CropBox = { x: 0, y: 0, w: 1, h: 1 };
export const TILE_ASPECT = 4 / 3;

const BLACK_LEVEL = 24;
const BRIGHT_SHARE = 0.05;
const CANDIDATE_RATIOS = [3 / 2, 1.6, 16 / 9, 4 / 3, 1];
const FALLBACK_TOLERANCE = 2;
const FALLBACK_LIMIT = 0.35;

export function isFullFrame(box: CropBox): boolean {
  return box.x === 0 && box.y === 0 && box.w === 1 && box.h === 1;
}

/** RGBA pixels of width × height, as a canvas hands them out. */
export interface Pixels {
  data: ArrayLike<number>;
  width: number;
  height: number;
}

// A row (horizontal) or column line is black when its mean brightness is at
// most the threshold and at most 5 % of its pixels are brighter than that.
function lineIsBlack(px: Pixels, index: number, horizontal: boolean): boolean {
  const count = horizontal ? px.width : px.height;
  let sum = 0;
  let bright = 0;
  for (let i = 0; i < count; i++) {
    const x = horizontal ? i : index;
    const y = horizontal ? index : i;
    const o = (y * px.width + x) * 4;
    const v = ((px.data[o] ?? 0) + (px.data[o + 1] ?? 0) + (px.data[o + 2] ?? 0)) / 3;
    sum += v;
    if (v > BLACK_LEVEL) bright++;
  }
  return sum / count <= BLACK_LEVEL && bright <= BRIGHT_SHARE * count;
}

interface Candidate {
  bar: number;
  horizontal: boolean; // bars at top and bottom (rows)
  box: CropBox;
}

function candidates(w: number, h: number): Candidate[] {
  const r = w / h;
  const found: Candidate[] = [];
  for (const a of CANDIDATE_RATIOS) {
    if (a > r) {
      const bar = Math.floor((h - w / a) / 2);
      if (bar > 0) found.push({ bar, horizontal: true, box: { x: 0, y: bar / h, w: 1, h: (h - 2 * bar) / h } });
    } else if (a < r) {
      const bar = Math.floor((w - h * a) / 2);
      if (bar > 0) found.push({ bar, horizontal: false, box: { x: bar / w, y: 0, w: (w - 2 * bar) / w, h: 1 } });
    }
  }
  // Array.prototype.sort is stable, so equal bars keep the list's order.
  return found.sort((p, q) => p.bar - q.bar);
}

function candidatePasses(px: Pixels, c: Candidate): boolean {
  const size = c.horizontal ? px.height : px.width;
  for (let i = 0; i < c.bar; i++) {
    if (!lineIsBlack(px, i, c.horizontal) || !lineIsBlack(px, size - 1 - i, c.horizontal)) return false;
  }
  return !lineIsBlack(px, c.bar, c.horizontal) && !lineIsBlack(px, size - 1 - c.bar, c.horizontal);
}

function blackRun(px: Pixels, horizontal: boolean, fromEnd: boolean): number {
  const size = horizontal ? px.height : px.width;
  let n = 0;
  while (n < size && lineIsBlack(px, fromEnd ? size - 1 - n : n, horizontal)) n++;
  return n;
}

/** The picture inside a thumbnail's black bars; the full frame when there are none. */
export function letterboxCrop(px: Pixels): CropBox {
  const { width: w, height: h } = px;
  if (w <= 0 || h <= 0 || px.data.length < w * h * 4) return FULL_FRAME;

  for (const c of candidates(w, h)) {
    if (candidatePasses(px, c)) return c.box;
  }

  // No standard ratio fits: accept two nearly equal bars that are not too deep.
  const t = blackRun(px, true, false);
  const b = blackRun(px, true, true);
  if (t > 0 && b > 0 && Math.abs(t - b) <= FALLBACK_TOLERANCE && Math.max(t, b) <= Math.floor(FALLBACK_LIMIT * h)) {
    return { x: 0, y: t / h, w: 1, h: (h - t - b) / h };
  }
  const l = blackRun(px, false, false);
  const r = blackRun(px, false, true);
  if (l > 0 && r > 0 && Math.abs(l - r) <= FALLBACK_TOLERANCE && Math.max(l, r) <= Math.floor(FALLBACK_LIMIT * w)) {
    return { x: l / w, y: 0, w: (w - l - r) / w, h: 1 };
  }
  return FULL_FRAME;
}

const pct = (v: number) => `${v.toFixed(4)}%`;

export interface ImageStyle {
  position?: "absolute";
  width?: string;
  height?: string;
  left?: string;
  top?: string;
  maxWidth?: string;
  transform?: string;
  objectFit?: "contain" | "fill";
}

/** Places a thumbnail of aspect `aspect` inside the tile so that only the crop box shows, filling the tile. */
export function cropStyle(box: CropBox, aspect: number, tile = TILE_ASPECT): ImageStyle {
  const rw = box.w * aspect;
  const rh = box.h;
  let vw: number;
  let vh: number;
  if (rw / rh > tile) {
    vh = rh;
    vw = rh * tile;
  } else {
    vw = rw;
    vh = rw / tile;
  }
  const cx = box.x * aspect + (rw - vw) / 2;
  const cy = box.y + (rh - vh) / 2;
  return {
    position: "absolute",
    maxWidth: "none",
    objectFit: "fill",
    width: pct((100 * aspect) / vw),
    height: pct(100 / vh),
    left: pct((-100 * cx) / vw),
    top: pct((-100 * cy) / vh),
  };
}

/** Turns a thumbnail by `quarterTurns` counter-clockwise quarter turns inside the tile. */
export function rotationStyle(quarterTurns: number, tile = TILE_ASPECT): ImageStyle | null {
  const q = ((quarterTurns % 4) + 4) % 4;
  if (q === 0) return null;
  if (q === 2) {
    return { position: "absolute", top: "50%", left: "50%", width: "100%", height: "100%", transform: "translate(-50%, -50%) rotate(180deg)" };
  }
  return {
    position: "absolute",
    top: "50%",
    left: "50%",
    width: pct((1 / tile) * 100),
    height: pct(tile * 100),
    maxWidth: "none",
    // The whole upright picture shows; a portrait shot is not cut to the tile.
    objectFit: "contain",
    transform: `translate(-50%, -50%) rotate(${q === 1 ? -90 : 90}deg)`,
  };
}

/** The crop as the tile's data attribute shows it: "full", or y and h with four decimals. */
export function cropAttribute(box: CropBox | null): string {
  if (!box || isFullFrame(box)) return "full";
  return `${box.y.toFixed(4)},${box.h.toFixed(4)}`;
}
