// The feed's geometry: how many tiles fit a row, how tall a row is, and how
// many tiles make one screenful. The grid's style sheet draws the same count
// (tiles of at least 158 px with 12 px gaps; two columns in a window up to
// 400 px wide), so what the content manager is told and what the user sees
// agree.

/** The width up to which the grid has exactly two columns. */
export const NARROW_QUERY = "(max-width: 400px)";

export const TILE_MIN_WIDTH = 158;
export const TILE_GAP = 12;
/** Height of a tile's caption (name line) under its 4:3 media. */
export const TILE_CAPTION = 30;

export function columnsFor(width: number): number {
  return Math.max(1, Math.floor((width + TILE_GAP) / (TILE_MIN_WIDTH + TILE_GAP)));
}

/** The row height the content manager reckons with: a 4:3 tile of width / columns plus its caption. */
export function rowHeightFor(width: number, columns: number): number {
  return (width / columns) * (3 / 4) + TILE_CAPTION;
}

export interface Geometry {
  columns: number;
  rowHeight: number;
  rowsPerScreenful: number;
  screenful: number;
}

/**
 * Nothing while either side is 0 (a hidden or not yet laid out view). A
 * narrow window's grid has exactly two columns (`columns` then says so).
 */
export function geometryFor(width: number, height: number, columnsOverride?: number): Geometry | null {
  if (width <= 0 || height <= 0) return null;
  const columns = columnsOverride ?? columnsFor(width);
  const rowHeight = rowHeightFor(width, columns);
  const rowsPerScreenful = Math.ceil(height / rowHeight) + 1;
  return { columns, rowHeight, rowsPerScreenful, screenful: columns * rowsPerScreenful };
}

/** The drawn height of one tile row: the tile's own width (gaps taken out) at 4:3, plus its caption. */
export function drawnRowHeight(width: number, columns: number): number {
  const tile = (width - TILE_GAP * (columns - 1)) / columns;
  return Math.round(tile * (3 / 4) + TILE_CAPTION);
}
