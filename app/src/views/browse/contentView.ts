// What the browse view reads from the content manager and what it may ask of
// it. The manager computes every derived value; the view draws them and
// reports geometry, visibility and the user's actions back.

import type { ContentItem } from "../../bridge/types";
import { decodedSegment, extensionOf } from "../../domain/contentPaths";
import { fileNameOf } from "../../strings";
import type { ContentPhase } from "../../domain/contentDerived";
import type { DaySection } from "../../domain/contentDays";
import type { FormatFilterValue, PhotoGroup } from "../../domain/contentGroups";
import type { PreviewState } from "../../domain/contentModel";
import type { FullPreview } from "../../managers/contentManagerFullPreview";
import type { ViewportRows } from "../../managers/contentManagerPorts";

export type { ContentPhase, DaySection, FormatFilterValue, FullPreview, PhotoGroup, PreviewState, ViewportRows };

export type RailEntry =
  | { kind: "day"; date: string | null; anchor: string; count: number }
  | { kind: "earlier"; count: number };

export interface StorageRef {
  name: string;
  path: string;
}

/** The content manager as the browse view sees it. */
export interface BrowseContent {
  phase: ContentPhase;
  directory: string | null;
  storages: readonly StorageRef[];
  /** directory items of the current listing, in listing order */
  directories: readonly ContentItem[];
  photos: readonly PhotoGroup[];
  days: { sections: readonly DaySection[]; complete: boolean; loading: boolean };
  previews: ReadonlyMap<string, PreviewState>;
  selected: ReadonlySet<string>;
  formatFilter: FormatFilterValue;
  /** selected paths that pass the filter */
  selectedCount: number;
  /** null while nothing is selected or a size is unknown */
  selectedSize: number | null;
  deletion: { running: boolean; done: number; total: number };
  /** a deletion runs, or has ended and is not settled yet */
  deleteInProgress: boolean;
  previewsPaused: "budget" | null;
  /** whether the listing still receives pages */
  listingComplete: boolean;
  /** counters whose change starts the walker */
  wake: number;
  cacheCounter: number;
  retryCounter: number;
  paused: boolean;
  fullPreview: FullPreview | null;

  passesFilter(path: string): boolean;
  dayLabel(date: string | null): string;

  enter(directory: string | null): void;
  reload(): void;
  clickPreview(path: string, modifiers: { shift: boolean; meta: boolean }): void;
  selectMany(paths: string[], on: boolean): void;
  clearSelection(): void;
  setFormatFilter(filter: FormatFilterValue): void;
  deleteSelected(): void;
  exportSelection(): string[];
  retryPreview(path: string): void;
  previewRenderFailed(path: string, url: string): void;
  revealMore(): void;
  /** the view reached the end of the feed (or its end marker came into view) */
  endOfFeed(atEnd: boolean): void;
  setScreenful(n: number): void;
  setPinnedPaths(paths: string[]): void;
  setViewportRows(rows: ViewportRows | null): void;
  holdDayLoads(held: boolean): void;
  openFullPreview(groupKey: string): void;
  closeFullPreview(): void;
  fullPreviewDecodeFailed(): void;
}

/**
 * The last path segment, decoded, without its extension (".hidden" keeps its
 * name, and so does a name made only of dots such as "..").
 */
export function baseName(path: string): string {
  const name = decodedSegment(path.slice(path.lastIndexOf("/") + 1));
  const dot = name.lastIndexOf(".");
  return dot <= 0 || /^\.+$/.test(name) ? name : name.slice(0, dot);
}

/** A file's format tag: its extension, or its name when it has none (never the whole camera path). */
export function formatTagOf(path: string): string {
  return extensionOf(path) ?? fileNameOf(path);
}
