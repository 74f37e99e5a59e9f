// The React side of the content manager: views read its snapshot, which
// changes identity only when something changed.

import { useSyncExternalStore } from "react";
import type { ContentManager, ContentSnapshot } from "./contentManager";

export function useContentManager(manager: ContentManager): ContentSnapshot {
  return useSyncExternalStore(manager.subscribe, manager.getSnapshot, manager.getSnapshot);
}
