// The browse tab as the shell mounts it: the browse view over the content
// manager's snapshot.

import type { ContentManager } from "../../managers/contentManager";
import { BrowseView, type BrowseViewProps } from "./BrowseView";
import { useBrowseContent } from "./useBrowseContent";

export type BrowseTabProps = Omit<BrowseViewProps, "content"> & { manager: ContentManager };

export function BrowseTab({ manager, ...rest }: BrowseTabProps) {
  const content = useBrowseContent(manager);
  return <BrowseView content={content} {...rest} />;
}
