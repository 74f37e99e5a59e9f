// One photo group in the feed: its preview (or a skeleton, or why there is
// none), its pick box, one tag per shown format and its name.

import { memo, type MouseEvent } from "react";
import { Check, ImageOff, RotateCw } from "lucide-react";
import { TileImage, type CropStore } from "./TileImage";
import type { ObserveTile } from "./useVisibleTiles";
import { isHeifGroup } from "../../domain/contentGroups";
import { baseName, formatTagOf, type PhotoGroup, type PreviewState } from "./contentView";
import { fillTemplate, fileNameOf, mediaTypeText, strings } from "../../strings";

export interface PhotoTileProps {
  group: PhotoGroup;
  preview: PreviewState | undefined;
  /** one "1" or "0" per file of the group: whether it is selected */
  selectedMask: string;
  /** one "1" or "0" per file of the group: whether it passes the format filter */
  shownMask: string;
  heifUnavailable: boolean;
  lost: boolean;
  crops: CropStore;
  tileRef: ObserveTile;
  onOpen(groupKey: string): void;
  onPick(path: string, shift: boolean, meta: boolean): void;
  onRetry(path: string): void;
  onRenderFailed(path: string, url: string): void;
  onLostNotice(): void;
}

function PhotoTileImpl(p: PhotoTileProps) {
  const t = strings().browse;
  const source = p.group.previewSource;
  const name = baseName(source.path);
  const all = p.selectedMask.length > 0 && !p.selectedMask.includes("0");
  const preview = p.preview;
  const unavailable = preview?.kind === "unavailable" ? preview.reason : "";

  const guard = (e: MouseEvent, act: () => void) => {
    e.stopPropagation();
    if (p.lost) {
      e.preventDefault();
      p.onLostNotice();
      return;
    }
    act();
  };

  return (
    <div
      ref={p.tileRef}
      className={`tile${all ? " is-selected" : ""}`}
      role="listitem"
      data-path={source.path}
      data-preview={preview?.kind ?? "pending"}
      data-unavailable={unavailable}
      data-files={p.group.files.length}
    >
      <button
        type="button"
        className="tile__media"
        aria-label={fillTemplate(t.openPhoto, { name })}
        onClick={(e) => guard(e, () => p.onOpen(p.group.key))}
      >
        {preview?.kind === "ready" ? (
          <TileImage path={source.path} url={preview.url} rotation={preview.rotation} crops={p.crops} onRenderFailed={p.onRenderFailed} />
        ) : preview?.kind === "unavailable" ? (
          <span className="tile__none">
            <ImageOff aria-hidden="true" size={28} strokeWidth={1.5} />
            <span className="sr-only">{p.heifUnavailable && isHeifGroup(p.group) ? t.heifNoPreview : t.noThumbnail}</span>
          </span>
        ) : (
          <span className="tile__skeleton skeleton">
            <span className="sr-only">{t.thumbnailLoading}</span>
          </span>
        )}
      </button>
      {unavailable === "gaveUp" && (
        <button
          type="button"
          className="tile__retry"
          aria-label={fillTemplate(t.retryThumbnailLabel, { name })}
          onClick={(e) => guard(e, () => p.onRetry(source.path))}
        >
          <RotateCw aria-hidden="true" size={14} />
          {t.retryThumbnail}
        </button>
      )}
      <label className="tile__pick" onClick={(e) => e.stopPropagation()}>
        <input
          type="checkbox"
          checked={all}
          aria-label={fillTemplate(t.pickPhoto, { name, count: p.group.files.length })}
          onClick={(e) => {
            if (p.lost) {
              e.preventDefault();
              p.onLostNotice();
            }
          }}
          // The model decides the new selection and the box is controlled:
          // React restores `checked` to the state, and the model's answer
          // re-renders it (a cancelled click would leave the box stale).
          onChange={(e) => {
            if (p.lost) return;
            // The change comes from a click (Space as well): its modifiers pick ranges.
            const { shiftKey, metaKey, ctrlKey } = e.nativeEvent as Partial<globalThis.MouseEvent>;
            p.onPick(source.path, shiftKey === true, metaKey === true || ctrlKey === true);
          }}
        />
        <span className="tile__box" aria-hidden="true">
          {all && <Check size={18} strokeWidth={3} />}
        </span>
      </label>
      <div className="tile__caption">
        <span className="tile__name" title={fileNameOf(source.path)}>
          {name}
        </span>
        <span className="tile__tags">
          {p.group.files.map((f, i) => {
            if (p.shownMask[i] !== "1") return null;
            const on = p.selectedMask[i] === "1";
            const ext = formatTagOf(f.path);
            // The tag's look says the format and whether it is picked; its
            // name says both in words (a plain span's label is not announced).
            const label = fillTemplate(t.formatTag, { ext, type: mediaTypeText(f.contentClass) });
            return (
              <span
                key={f.path}
                className={`tag${on ? " is-on" : ""}`}
                role="img"
                aria-label={on ? fillTemplate(t.formatTagSelected, { tag: label }) : label}
                data-selected={on ? "true" : "false"}
              >
                {ext}
              </span>
            );
          })}
        </span>
      </div>
    </div>
  );
}

export const PhotoTile = memo(PhotoTileImpl);
