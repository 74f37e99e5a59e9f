// Photo groups: the files of one shot (same stem, such as a JPG and its CR3)
// shown as one tile, with the file that supplies the tile's preview and the
// files that can supply a full-size image.

import { extensionOf, stemOf } from "./contentPaths";
import type { ContentItem, FullImageKind } from "./contentTypes";

export interface PhotoGroup {
  key: string;
  files: ContentItem[];
  previewSource: ContentItem;
}

export interface FullImageSource {
  path: string;
  kind: FullImageKind;
}

export type FormatFilterValue = "all" | "raw" | "jpegHeif";

const PREVIEW_ORDER = ["JPG", "JPEG", "HIF", "HEIF", "CR3"];

function previewSourceOf(files: readonly ContentItem[]): ContentItem {
  for (const ext of PREVIEW_ORDER) {
    const hit = files.find((f) => extensionOf(f.path) === ext);
    if (hit) return hit;
  }
  return files.find((f) => f.contentClass === "Photo") ?? (files[0] as ContentItem);
}

const groupsMemo = new WeakMap<readonly ContentItem[], PhotoGroup[]>();

/** The groups of the non-directory items, in the order of each group's first file (memoised per list). */
export function photoGroups(items: readonly ContentItem[]): PhotoGroup[] {
  const memo = groupsMemo.get(items);
  if (memo) return memo;
  const byStem = new Map<string, ContentItem[]>();
  for (const item of items) {
    if (item.isDirectory) continue;
    const stem = stemOf(item.path);
    const files = byStem.get(stem);
    if (files) files.push(item);
    else byStem.set(stem, [item]);
  }
  const groups: PhotoGroup[] = [];
  for (const [key, files] of byStem) groups.push({ key, files, previewSource: previewSourceOf(files) });
  groupsMemo.set(items, groups);
  return groups;
}

/** Where a full-size image may come from, in the order to try them. */
export function fullImageSources(group: PhotoGroup): FullImageSource[] {
  const first = (exts: string[]) => group.files.find((f) => exts.includes(extensionOf(f.path) ?? ""));
  const sources: FullImageSource[] = [];
  const jpeg = first(["JPG", "JPEG"]);
  if (jpeg) sources.push({ path: jpeg.path, kind: "main" });
  const heif = first(["HIF", "HEIF"]);
  if (heif) sources.push({ path: heif.path, kind: "main" });
  const raw = first(["CR3"]);
  if (raw) sources.push({ path: raw.path, kind: "display" });
  return sources;
}

export function isHeifGroup(group: PhotoGroup): boolean {
  const ext = extensionOf(group.previewSource.path);
  return ext === "HIF" || ext === "HEIF";
}

const RAW = new Set(["CR3", "CR2", "CRW"]);
const JPEG_HEIF = new Set(["JPG", "JPEG", "HIF", "HEIC", "HEIF", "HDR"]);

export function passesFilter(path: string, filter: FormatFilterValue): boolean {
  if (filter === "all") return true;
  const ext = extensionOf(path);
  if (ext === null) return false;
  return filter === "raw" ? RAW.has(ext) : JPEG_HEIF.has(ext);
}
