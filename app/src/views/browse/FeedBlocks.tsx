// The mounted part of the feed: the directory rows, day sections and end
// marker that meet the band around the viewport, each at its computed offset.

import { memo } from "react";
import type { ContentItem } from "../../bridge/types";
import { DayHeading } from "./DayHeading";
import { DirectoryTile } from "./DirectoryTile";
import { PhotoTile } from "./PhotoTile";
import type { CropStore } from "./TileImage";
import type { PhotoGroup, PreviewState } from "./contentView";
import type { ShownSection } from "./shownSections";
import type { FeedLayout } from "./feedLayout";
import { strings } from "../../strings";
import { Spinner } from "../common/Spinner";
import type { ObserveTile } from "./useVisibleTiles";

export interface FeedBlocksProps {
  layout: FeedLayout;
  from: number;
  to: number;
  directories: readonly ContentItem[];
  sections: readonly ShownSection[];
  previews: ReadonlyMap<string, PreviewState>;
  selected: ReadonlySet<string>;
  passesFilter(path: string): boolean;
  endState: "end" | "loading" | "more";
  heifUnavailable: boolean;
  lost: boolean;
  crops: CropStore;
  tileRef: ObserveTile;
  endRef(el: HTMLElement | null): void;
  onEnter(path: string): void;
  onOpen(groupKey: string): void;
  onPick(path: string, shift: boolean, meta: boolean): void;
  onRetry(path: string): void;
  onRenderFailed(path: string, url: string): void;
  onDay(index: number, on: boolean): void;
  onLostNotice(): void;
}

const mask = (files: readonly ContentItem[], test: (path: string) => boolean) =>
  files.map((f) => (test(f.path) ? "1" : "0")).join("");

interface RowProps {
  photos: readonly PhotoGroup[];
  first: number;
  count: number;
  top: number;
  height: number;
  previews: FeedBlocksProps["previews"];
  selected: FeedBlocksProps["selected"];
  passesFilter: FeedBlocksProps["passesFilter"];
  heifUnavailable: boolean;
  lost: boolean;
  crops: CropStore;
  tileRef: ObserveTile;
  onOpen: FeedBlocksProps["onOpen"];
  onPick: FeedBlocksProps["onPick"];
  onRetry: FeedBlocksProps["onRetry"];
  onRenderFailed: FeedBlocksProps["onRenderFailed"];
  onLostNotice: FeedBlocksProps["onLostNotice"];
}

// A row keeps its props while the band moves, so only rows that come into
// the band render.
const Row = memo(function Row(r: RowProps) {
  const groups = r.photos.slice(r.first, r.first + r.count);
  return (
    <div className="browse-grid" role="list" style={{ top: r.top, height: r.height }}>
      {groups.map((g) => (
        <PhotoTile
          key={g.key}
          group={g}
          preview={r.previews.get(g.previewSource.path)}
          selectedMask={mask(g.files, (path) => r.selected.has(path))}
          shownMask={mask(g.files, r.passesFilter)}
          heifUnavailable={r.heifUnavailable}
          lost={r.lost}
          crops={r.crops}
          tileRef={r.tileRef}
          onOpen={r.onOpen}
          onPick={r.onPick}
          onRetry={r.onRetry}
          onRenderFailed={r.onRenderFailed}
          onLostNotice={r.onLostNotice}
        />
      ))}
    </div>
  );
});

function FeedBlocksImpl(p: FeedBlocksProps) {
  const t = strings().browse;
  const out: React.ReactNode[] = [];
  // The band may still describe the previous layout for one render.
  const to = Math.min(p.to, p.layout.blocks.length);
  let i = p.from;
  while (i < to) {
    const block = p.layout.blocks[i]!;
    if (block.kind === "dirs") {
      out.push(
        <div key={`d${block.row}`} className="browse-grid browse-grid--dirs" role="list" style={{ top: block.top, height: block.height }}>
          {p.directories.slice(block.first, block.first + block.count).map((d) => (
            <DirectoryTile key={d.path} item={d} tileRef={p.tileRef} onEnter={p.onEnter} />
          ))}
        </div>,
      );
      i++;
    } else if (block.kind === "end") {
      out.push(
        <div key="end" ref={p.endRef} className="feed-end" data-state={p.endState} style={{ top: block.top, height: block.height }}>
          {p.endState === "end" ? (
            t.noMore
          ) : (
            <>
              <Spinner />
              {t.moreLoading}
            </>
          )}
        </div>,
      );
      i++;
    } else {
      // One section element holds every mounted block of that day.
      const s = block.section;
      const box = p.layout.sections[s]!;
      const shown = p.sections[s];
      if (!box || !shown) break;
      const inner: React.ReactNode[] = [];
      while (i < to) {
        const b = p.layout.blocks[i]!;
        if ((b.kind !== "head" && b.kind !== "row") || b.section !== s) break;
        if (b.kind === "head") {
          inner.push(<DayHeading key="h" index={s} label={shown.label} unknown={shown.section.unknown} check={shown.check} onToggle={p.onDay} />);
        } else {
          inner.push(
            <Row
              key={`r${b.row}`}
              photos={shown.photos}
              first={b.first}
              count={b.count}
              top={b.top - box.top}
              height={b.height}
              previews={p.previews}
              selected={p.selected}
              passesFilter={p.passesFilter}
              heifUnavailable={p.heifUnavailable}
              lost={p.lost}
              crops={p.crops}
              tileRef={p.tileRef}
              onOpen={p.onOpen}
              onPick={p.onPick}
              onRetry={p.onRetry}
              onRenderFailed={p.onRenderFailed}
              onLostNotice={p.onLostNotice}
            />,
          );
        }
        i++;
      }
      out.push(
        <section
          key={`s${shown.section.anchor}`}
          className="day-section"
          data-date={shown.section.date ?? "unknown"}
          data-anchor={shown.section.anchor}
          style={{ top: box.top, height: box.height }}
        >
          {inner}
        </section>,
      );
    }
  }
  return <>{out}</>;
}

export const FeedBlocks = memo(FeedBlocksImpl);
