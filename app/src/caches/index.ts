// The persistent preview store, the memory caches and their counters.
export {
  directoryPrefix,
  hasExtension,
  isChildOf,
  imageKey,
  knownMissingKey,
  memoryKey,
  metaKey,
  storeStem,
} from "./cacheKeys";
export { CACHE_LAYERS, createCacheStats, type CacheCounter, type CacheStats, type CounterRow } from "./cacheStats";
export {
  createContentInfoCache,
  type ContentInfoCache,
  type FileFacts,
  type FileFactsRow,
} from "./contentInfoCache";
export {
  createCaches,
  defaultStoreBackend,
  pageObjectUrls,
  storeObserver,
  type Caches,
  type CachesOptions,
} from "./createCaches";
export { eventChanges, parentOf, type CacheWork, type ChangeLists } from "./eventChanges";
export { knownFacts } from "./fileFacts";
export { PREVIEW_DB_NAME, PREVIEW_DB_VERSION, PREVIEW_STORE, idbStoreBackend, openPreviewDatabase } from "./idbStoreBackend";
export { LIST_CACHE_LIMIT, createListCache, type ListCache } from "./listCache";
export { memoryStoreBackend } from "./memoryStoreBackend";
export {
  PREVIEW_LIMITS,
  createPreviewCache,
  type BudgetReport,
  type DiskFacts,
  type FetchedImage,
  type InformationFacts,
  type ObjectUrls,
  type PreviewCache,
  type PreviewCacheOptions,
  type PreviewEntry,
  type PreviewFields,
  type PreviewHit,
  type PreviewLimits,
} from "./previewCache";
export {
  STORE_LIMITS,
  createPreviewStore,
  type PreviewStore,
  type PreviewStoreObserver,
  type PreviewStoreOptions,
  type StorePut,
  type StoreLimits,
  type StoreTimers,
  type StoreUsage,
} from "./previewStore";
export { createSessionEpoch, type SessionEpoch } from "./sessionEpoch";
export type { MetaFields, PreviewStoreBackend, ScanRow, StoredPreview } from "./storeBackend";
export { bandOf, type Band, type ViewportRows } from "./viewportBands";
