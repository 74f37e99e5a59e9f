// A sub-directory in the feed: a folder drawing and its name; a click enters it.

import { memo } from "react";
import { Folder } from "lucide-react";
import type { ContentItem } from "../../bridge/types";
import { baseName } from "./contentView";
import { fillTemplate, strings } from "../../strings";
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
      {/* Named after what it does: the drawing inside has no words of its own. */}
      <button
        type="button"
        className="tile__media"
        aria-label={fillTemplate(strings().browse.openDirectory, { name })}
        onClick={() => onEnter(item.path)}
      >
        <span className="tile__none">
          <Folder aria-hidden="true" size={40} strokeWidth={1.4} />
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
