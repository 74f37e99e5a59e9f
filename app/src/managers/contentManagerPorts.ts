// What the content manager works through, named as the caches and the queue
// name them, so tests hand in fakes and the application hands in the real
// modules. Every camera call goes through the queued contents facade.

import type { AppErrorKind, CameraChanges, CameraStorage, ContentInfoRow, ContentItem, ContentsCount, DecodedImage, DeleteEvent, FullImageKind } from "../bridge";
import type {
  CacheWork,
  ContentInfoCache as CachesContentInfoCache,
  DiskFacts,
  InformationFacts,
  ListCache as CachesListCache,
  PreviewCache as CachesPreviewCache,
  ViewportRows,
} from "../caches";
import type { Clock } from "../domain/clock";
import type { BatchOptions, BatchResult } from "../queue";

/** The queued `contentsApi` (one camera request at a time, by priority). */
export interface QueuedContents {
  list(directory?: string | null): Promise<ContentItem[]>;
  number(directory?: string | null): Promise<ContentsCount>;
  listPage(directory: string | null | undefined, page: number): Promise<ContentItem[]>;
  info(paths: readonly string[]): Promise<ContentInfoRow[]>;
  thumbnailBatch(paths: readonly string[], options?: BatchOptions): Promise<BatchResult<string, DecodedImage>>;
  fullImage(path: string, kind: FullImageKind): Promise<DecodedImage | null>;
  deleteContents(paths: readonly string[], onEvent: (event: DeleteEvent) => void): Promise<void>;
  cancelDelete(): Promise<boolean>;
}

/** The caches as the manager uses them (the caches module's own types). */
export type PreviewCache = Omit<CachesPreviewCache, "camera" | "put" | "budgetReport" | "size">;
export type ListCache = Omit<CachesListCache<ContentItem[]>, "size">;
export type ContentInfoCache = CachesContentInfoCache;
export type ChangeWork = CacheWork;
/** A file's facts as the disk metadata holds them. */
export type InformationEntry = DiskFacts;
/** A file's facts as the camera's information answers them. */
export type InformationRow = InformationFacts;
export type { ViewportRows };

export interface ContentShellCallbacks {
  rememberDirectory(directory: string | null): void;
  reportRelisted(directory: string): void;
  reportListingFailure(message: string): void;
  reportNoFullImage(): void;
  reportDeletion(result: { started: boolean; errorKind: AppErrorKind | null }): void;
  reportReconnecting(): void;
  /** The open directory's storage left the camera; the view went back to the root. */
  reportStorageGone(): void;
}

export interface ContentManagerDeps {
  contents: QueuedContents;
  previewCache: PreviewCache;
  listCache: ListCache;
  contentInfoCache: ContentInfoCache;
  listKey(udn: string, directory: string): string;
  eventChanges(changes: CameraChanges): ChangeWork;
  clock: Clock;
  revokeUrl(url: string): void;
  shell: ContentShellCallbacks;
  lastDirectory: string | null;
}

export type { CameraStorage };
