// A sub-directory in the feed: a folder drawing and its name; a click enters it.

import { memo } from "react";
import { Folder } from "lucide-react";
import type { ContentItem } from "../../bridge/types";
import { baseName } from "./contentView";
import { strings } from "../../strings";
import type { ObserveTile } from "./useVisibleTiles";

interface Props {
  item: ContentItem;
  tileRef: ObserveTile;
  onEnter(path: string): void;
}

function DirectoryTileImpl({ item, tileRef, onEnter }: Props) {
  const name = baseName(item.path);
  return (
    <div ref={tileRef} className="tile tile--dir" role="listitem" data-path={item.path} data-state="directory">
      <button type="button" className="tile__media" onClick={() => onEnter(item.path)}>
        <span className="tile__none">
          <Folder aria-hidden="true" size={40} strokeWidth={1.4} />
          <span className="sr-only">{strings().browse.noThumbnail}</span>
        </span>
      </button>
      <div className="tile__caption">
        <span className="tile__name" title={name}>
          {name}
        </span>
      </div>
    </div>
  );
}

export const DirectoryTile = memo(DirectoryTileImpl);
