// The platform adapters as the shell and the managers use them.
export {
  LOCAL_KEYS,
  createLocalMemory,
  localMemory,
  parseThemePreference,
  type LocalMemory,
  type StorageLike,
} from "./localMemory";
export {
  applyThemeAttribute,
  createThemePreference,
  resolvedTheme,
  type AttributeTarget,
  type MatchMedia,
  type MediaQueryLike,
  type ThemePreferenceAdapter,
} from "./theme";
export {
  createStoragePersistence,
  storagePersistence,
  type StorageManagerLike,
  type StoragePersistenceRequest,
} from "./persistence";
export { ZERO_INSETS, applySafeAreaInsets, computeSafeAreaInsets, type Insets, type Rect, type StyleTarget } from "./insets";
export { createWindowAdapter, type ResizeSource, type WindowAdapter } from "./windowAdapter";
export { createBackStack, type BackHandler, type BackHost, type BackStack } from "./backStack";
export { installZoomGuard, type CancellableEvent, type GestureTarget } from "./zoomGuard";
export {
  createExportDirectoryPicker,
  type ExportDirectoryPicker,
  type FolderPickerBackend,
} from "./folderPicker";
export {
  codecBlockState,
  codecPolicy,
  codecRows,
  customWindowControls,
  heifUnavailable,
  showCodecBlock,
  showCodecNotice,
  type CodecRow,
} from "./codecPolicy";
export { createPageAdapters, type PageAdapters } from "./page";
