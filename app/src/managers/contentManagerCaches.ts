// The caches module's parts as the content manager takes them: the preview
// cache, the listings, the content information, the list key and the change
// rules.

import type { ContentItem } from "../backend";
import { eventChanges, memoryKey, type Caches } from "../caches";
import type { ContentManagerDeps } from "./contentManagerPorts";

export type ContentCaches = Pick<ContentManagerDeps, "previewCache" | "listCache" | "contentInfoCache" | "listKey" | "eventChanges">;

export function contentCaches(caches: Caches<ContentItem[]>): ContentCaches {
  return {
    previewCache: caches.previews,
    listCache: caches.listings,
    contentInfoCache: caches.contentInfo,
    listKey: (udn, directory) => memoryKey(udn, directory),
    eventChanges,
  };
}
