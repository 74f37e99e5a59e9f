// Safe-area insets from the window's outer and inner rectangles, written to
// the root element as --safe-top/right/bottom/left. The style sheet keeps its
// own defaults when they are absent.

export interface Insets {
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const ZERO_INSETS: Insets = Object.freeze({ top: 0, right: 0, bottom: 0, left: 0 });

const round2 = (n: number): number => Math.round(Math.max(0, n) * 100) / 100;

/** Physical rectangles and the scale factor in; logical insets out, or null when they make no sense. */
export function computeSafeAreaInsets(outer: Rect, inner: Rect, scale = 1): Insets | null {
  const o = { x: outer.x / scale, y: outer.y / scale, width: outer.width / scale, height: outer.height / scale };
  const i = { x: inner.x / scale, y: inner.y / scale, width: inner.width / scale, height: inner.height / scale };
  const numbers = [o.x, o.y, o.width, o.height, i.x, i.y, i.width, i.height];
  if (!numbers.every(Number.isFinite)) return null;
  const top = i.y - o.y;
  const left = i.x - o.x;
  const right = o.width - i.width - left;
  const bottom = o.height - i.height - top;
  if ([top, right, bottom, left].some((n) => n < -1)) return null;
  if (top > o.height / 2 || bottom > o.height / 2 || left > o.width / 2 || right > o.width / 2) return null;
  return { top: round2(top), right: round2(right), bottom: round2(bottom), left: round2(left) };
}

export interface StyleTarget {
  setProperty(name: string, value: string): void;
  removeProperty(name: string): void;
}

const SIDES = ["top", "right", "bottom", "left"] as const;

export function applySafeAreaInsets(style: StyleTarget, insets: Insets | null): void {
  for (const side of SIDES) style.removeProperty(`--safe-${side}`);
  if (!insets) return;
  for (const side of SIDES) style.setProperty(`--safe-${side}`, `${insets[side]}px`);
}
