// A file's size and date as the caches know them: the content information
// first, then what the preview cache holds.
import type { ContentInfoCache, FileFacts } from "./contentInfoCache";
import type { PreviewCache } from "./previewCache";

export function knownFacts(path: string, info: ContentInfoCache, previews: PreviewCache): FileFacts | null {
  const fromInfo = info.get(path);
  if (fromInfo) return { size: fromInfo.size, lastModified: fromInfo.lastModified };
  const size = previews.sizeOf(path);
  const lastModified = previews.dateOf(path);
  if (size === undefined && lastModified === undefined) return null;
  return { size: size ?? null, lastModified: lastModified ?? null };
}
