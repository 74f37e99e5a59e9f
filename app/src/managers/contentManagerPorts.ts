// What the content manager works through, named as the caches and the queue
// name them, so tests hand in fakes and the application hands in the real
// modules. Every camera call goes through the queued contents facade.

import type { CameraChanges, CameraStorage, ContentInfoRow, ContentItem, ContentsCount, DecodedImage, DeleteEvent, FullImageKind } from "../backend";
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

export interface CachedPreview {
  url: string;
  rotation: number;
}

export interface InformationEntry {
  path: string;
  size: number | null;
  lastModified: string | null;
}

/** The rows of the visible grid, as the browse view reports them. */
export interface ViewportRows {
  currentRow: number;
  screenfulRows?: number;
  rowOf: (path: string) => number | undefined;
}

/** The object-URL cache in memory over the persistent preview store. */
export interface PreviewCache {
  setCamera(udn: string | null): void;
  lookup(path: string): CachedPreview | null;
  storeFetched(path: string, image: DecodedImage): void;
  forget(path: string): void;
  recordInformation(entries: readonly InformationEntry[]): void;
  sizeOf(path: string): number | null | undefined;
  dateOf(path: string): string | null | undefined;
  diskLookup(udn: string, path: string): Promise<CachedPreview | null>;
  warmUp(udn: string, directory: string): Promise<number>;
  diskMetadata(udn: string, directory: string): Promise<InformationEntry[]>;
  evictUnder(directory: string, keep: ReadonlySet<string>): string[];
  clearMemory(): void;
  clearStore(): Promise<number>;
  storeUsage(): Promise<{ entries: number; bytes: number }>;
  removeStoreMeta(udn: string, paths: readonly string[]): Promise<void> | void;
  removeStoreImages(udn: string, paths: readonly string[]): Promise<void> | void;
  setPinnedPaths(paths: readonly string[]): void;
  setViewportRows(rows: ViewportRows | null): void;
}

export interface ListCache {
  get(key: string): ContentItem[] | undefined;
  put(key: string, listing: ContentItem[]): void;
  drop(key: string): void;
  clear(): void;
}

export interface ContentInfoCache {
  has(path: string): boolean;
  get(path: string): InformationEntry | undefined;
  putMany(entries: readonly InformationEntry[]): void;
  deleteMany(paths: readonly string[]): void;
  clear(): void;
}

/** Camera changes turned into cache work. */
export interface ChangeWork {
  relist: string[];
  forgetPaths: string[];
  forgetDirectories: string[];
}

export interface ContentShellCallbacks {
  rememberDirectory(directory: string | null): void;
  reportRelisted(directory: string): void;
  reportListingFailure(message: string): void;
  reportNoFullImage(): void;
  reportDeletion(result: { started: boolean; errorKind: string | null }): void;
  reportReconnecting(): void;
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
