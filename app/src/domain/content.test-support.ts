// Small builders for content-model tests.
import type { ContentItem } from "./contentTypes";

export function file(path: string, extra: Partial<ContentItem> = {}): ContentItem {
  const photo = /\.(jpe?g|hif|heif|cr3|cr2)$/i.test(path);
  return { path, contentClass: photo ? "Photo" : "Other", isDirectory: false, size: null, lastModified: null, ...extra };
}

export function dir(path: string): ContentItem {
  return { path, contentClass: "Other", isDirectory: true, size: null, lastModified: null };
}
