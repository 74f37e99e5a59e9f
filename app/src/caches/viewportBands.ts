// How far a tile is from what the user sees, for choosing eviction victims:
// on screen, near (within one screenful above or below), or far.

export interface ViewportRows {
  /** Fractional row at the top of the scroll view. */
  currentRow: number;
  /** Rows per screen; a report without it moves only `currentRow`. */
  screenfulRows?: number;
  /** Row index of a tile's path; undefined for a path with no tile. */
  rowOf?: (path: string) => number | undefined;
}

export type Band = "onScreen" | "near" | "far";

export interface FullViewport {
  currentRow: number;
  screenfulRows: number;
  rowOf: (path: string) => number | undefined;
}

export function bandOf(path: string, viewport: FullViewport | null): Band {
  const row = viewport?.rowOf(path);
  if (!viewport || row === undefined || !Number.isFinite(row)) return "far";
  const c = viewport.currentRow;
  const s = viewport.screenfulRows;
  if (c <= row && row < c + s) return "onScreen";
  const distance = row < c ? c - row : row - (c + s);
  return distance <= s ? "near" : "far";
}
