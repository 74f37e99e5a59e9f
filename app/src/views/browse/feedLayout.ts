// Where every block of the feed sits, computed from the width alone so that a
// folder of ten thousand photos is laid out without measuring the page: only
// the blocks near the viewport are mounted, each at its known offset.

import { TILE_GAP } from "./geometry";

export const FEED_PAD_TOP = 8;
export const SECTION_GAP = 18;
export const SECTION_HEAD = 44;
export const END_MARKER = 56;
export const FEED_PAD_BOTTOM = 24;

export type FeedBlock =
  | { kind: "dirs"; top: number; height: number; row: number; first: number; count: number }
  | { kind: "head"; top: number; height: number; section: number }
  | { kind: "row"; top: number; height: number; section: number; row: number; first: number; count: number }
  | { kind: "end"; top: number; height: number };

export interface SectionBox {
  top: number;
  height: number;
  /** index of the first block of this section */
  firstBlock: number;
  lastBlock: number;
}

export interface FeedLayout {
  blocks: FeedBlock[];
  sections: SectionBox[];
  height: number;
}

export interface FeedShape {
  columns: number;
  rowHeight: number;
  directories: number;
  /** photo count of each shown section */
  sections: readonly number[];
  endMarker: boolean;
}

export function layoutFeed(shape: FeedShape): FeedLayout {
  const { columns, rowHeight } = shape;
  const blocks: FeedBlock[] = [];
  const sections: SectionBox[] = [];
  let y = FEED_PAD_TOP;

  const dirRows = Math.ceil(shape.directories / columns);
  for (let r = 0; r < dirRows; r++) {
    const first = r * columns;
    blocks.push({ kind: "dirs", top: y, height: rowHeight, row: r, first, count: Math.min(columns, shape.directories - first) });
    y += rowHeight + (r + 1 < dirRows ? TILE_GAP : SECTION_GAP);
  }

  shape.sections.forEach((count, s) => {
    const top = y;
    const firstBlock = blocks.length;
    blocks.push({ kind: "head", top: y, height: SECTION_HEAD, section: s });
    y += SECTION_HEAD;
    const rows = Math.ceil(count / columns);
    for (let r = 0; r < rows; r++) {
      const first = r * columns;
      blocks.push({ kind: "row", top: y, height: rowHeight, section: s, row: r, first, count: Math.min(columns, count - first) });
      y += rowHeight + (r + 1 < rows ? TILE_GAP : 0);
    }
    sections.push({ top, height: y - top, firstBlock, lastBlock: blocks.length - 1 });
    y += SECTION_GAP;
  });

  if (shape.endMarker) {
    blocks.push({ kind: "end", top: y, height: END_MARKER });
    y += END_MARKER;
  }
  return { blocks, sections, height: y + FEED_PAD_BOTTOM };
}

/** The first block whose bottom lies below `y` (blocks are in ascending order). */
function firstBlockEndingAfter(blocks: readonly FeedBlock[], y: number): number {
  let lo = 0;
  let hi = blocks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const b = blocks[mid]!;
    if (b.top + b.height <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The half-open range [from, to) of blocks that meet the band [top, bottom). */
export function blocksInBand(layout: FeedLayout, top: number, bottom: number): { from: number; to: number } {
  const from = firstBlockEndingAfter(layout.blocks, top);
  let to = from;
  while (to < layout.blocks.length && layout.blocks[to]!.top < bottom) to++;
  return { from, to };
}

/** The last section whose top lies at or above `y`, or -1. */
export function sectionAt(layout: FeedLayout, y: number): number {
  let lo = 0;
  let hi = layout.sections.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (layout.sections[mid]!.top <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}
