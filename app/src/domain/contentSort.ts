// The listing's order: directories first in ascending natural order, then files
// in descending natural order (the newest shot on top); paths that compare
// equal fall back to their code units, ascending in both halves.
//
// A directory can hold 20,000 entries, so nothing here collates per
// comparison. Each path gets a sort key once: ASCII characters become their
// rank in the collator's order (letter case folded), accents are stripped, and
// each run of digits becomes a token that orders numbers by value. Keys then
// compare as plain strings. The collator is consulted only to rank the ASCII
// characters, once; other letters are upper-cased and order by code unit.

import type { ContentItem } from "./contentTypes";

const collator = new Intl.Collator(undefined, { numeric: false, sensitivity: "base" });

const RANK_BASE = 0x100;
const OTHER = String.fromCharCode(0x200);

/** The collator's rank of every printable ASCII character; digits share one rank, the number token's. */
const { asciiRank, numberMark } = (() => {
  const chars: string[] = [];
  for (let c = 0x20; c <= 0x7e; c += 1) {
    const ch = String.fromCharCode(c);
    if (ch < "1" || ch > "9") chars.push(ch);
  }
  chars.sort((a, b) => collator.compare(a, b) || (a < b ? -1 : 1));
  const rank = new Array<string>(0x80).fill(String.fromCharCode(RANK_BASE));
  let r = 0;
  chars.forEach((ch, i) => {
    if (i > 0 && collator.compare(chars[i - 1] as string, ch) !== 0) r += 1;
    rank[ch.charCodeAt(0)] = String.fromCharCode(RANK_BASE + 1 + r);
  });
  for (let d = 0x31; d <= 0x39; d += 1) rank[d] = rank[0x30] as string;
  return { asciiRank: rank, numberMark: rank[0x30] as string };
})();

function isDigit(code: number): boolean {
  return code >= 0x30 && code <= 0x39;
}

function buildKey(path: string): string {
  // Beyond ASCII, letter case is folded here (Cyrillic, Greek, Ø, ß...), as the
  // collator folds it; accents are stripped after the decomposition.
  const text = /[^\x20-\x7e]/.test(path) ? path.normalize("NFD").toUpperCase().replace(/[\u0300-\u036f]/g, "") : path;
  let key = "";
  let i = 0;
  while (i < text.length) {
    const code = text.charCodeAt(i);
    if (isDigit(code)) {
      let j = i;
      while (j < text.length && isDigit(text.charCodeAt(j))) j += 1;
      let start = i;
      while (start < j && text.charCodeAt(start) === 0x30) start += 1;
      // Mark, digit count, digits: a longer number (without leading zeros) is the larger one.
      key += numberMark + String.fromCharCode(0x30 + (j - start)) + text.slice(start, j);
      i = j;
    } else if (code < 0x80) {
      key += asciiRank[code];
      i += 1;
    } else {
      // Beyond ASCII: after every ASCII letter, by code unit.
      key += OTHER + text[i];
      i += 1;
    }
  }
  return key;
}

const KEY_CACHE_LIMIT = 65536;
const keyCache = new Map<string, string>();

/** The natural-order key of a path, computed once and kept. */
export function sortKeyOf(path: string): string {
  let key = keyCache.get(path);
  if (key === undefined) {
    if (keyCache.size >= KEY_CACHE_LIMIT) keyCache.clear();
    key = buildKey(path);
    keyCache.set(path, key);
  }
  return key;
}

interface Keyed {
  item: ContentItem;
  key: string;
}

function compareKeyed(a: Keyed, b: Keyed): number {
  if (a.item.isDirectory !== b.item.isDirectory) return a.item.isDirectory ? -1 : 1;
  if (a.key !== b.key) {
    const ascending = a.key < b.key ? -1 : 1;
    return a.item.isDirectory ? ascending : -ascending;
  }
  const pa = a.item.path;
  const pb = b.item.path;
  return pa < pb ? -1 : pa > pb ? 1 : 0;
}

/** Orders two items as the listing shows them. */
export function compareItems(a: ContentItem, b: ContentItem): number {
  return compareKeyed({ item: a, key: sortKeyOf(a.path) }, { item: b, key: sortKeyOf(b.path) });
}

function keyed(items: readonly ContentItem[]): Keyed[] {
  return items.map((item) => ({ item, key: sortKeyOf(item.path) }));
}

/** A sorted copy of the items; a list already in order (a relisting) costs one pass. */
export function sortItems(items: readonly ContentItem[]): ContentItem[] {
  const list = keyed(items);
  let sorted = true;
  for (let i = 1; i < list.length && sorted; i += 1) sorted = compareKeyed(list[i - 1] as Keyed, list[i] as Keyed) <= 0;
  if (!sorted) list.sort(compareKeyed);
  return list.map((k) => k.item);
}

/** The first index of `sorted` whose item orders after `item` (binary search). */
function insertionIndex(sorted: readonly ContentItem[], item: Keyed, lo: number): number {
  let hi = sorted.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    const at = sorted[mid] as ContentItem;
    if (compareKeyed({ item: at, key: sortKeyOf(at.path) }, item) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Merges items into an already sorted list by path (a new item replaces an
 * old one with its path). Only the new items are sorted; each finds its place
 * by binary search, so a page of 100 costs a few hundred comparisons and one
 * copy of the list, whatever the list's length. `listed` tells which paths the
 * list holds already (when it is not given, every path is checked).
 */
export function mergeSortedItems(
  sorted: readonly ContentItem[],
  added: readonly ContentItem[],
  listed?: ReadonlySet<string>,
): ContentItem[] {
  if (added.length === 0) return [...sorted];
  const byPath = new Map(added.map((item) => [item.path, item] as const));
  const replaces = listed ? [...byPath.keys()].some((p) => listed.has(p)) : true;
  const kept = replaces ? sorted.filter((item) => !byPath.has(item.path)) : sorted;
  const fresh = keyed([...byPath.values()]).sort(compareKeyed);
  const out: ContentItem[] = [];
  let from = 0;
  for (const item of fresh) {
    const at = insertionIndex(kept, item, from);
    for (let i = from; i < at; i += 1) out.push(kept[i] as ContentItem);
    out.push(item.item);
    from = at;
  }
  for (let i = from; i < kept.length; i += 1) out.push(kept[i] as ContentItem);
  return out;
}
