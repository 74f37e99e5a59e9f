// The adapters bound to the page's own window, shaped as the shell takes
// them. The folder picker's backend calls are handed in by the root, which
// owns the bridge.
import { createBackStack, type BackHost } from "./backStack";
import { codecPolicy } from "./codecPolicy";
import { createExportDirectoryPicker, type FolderPickerBackend } from "./folderPicker";
import { createLocalMemory } from "./localMemory";
import { createStoragePersistence, type StorageManagerLike } from "./persistence";
import { createThemePreference } from "./theme";
import { createWindowAdapter } from "./windowAdapter";
import { installZoomGuard } from "./zoomGuard";

export function createPageAdapters(win: Window, pickerBackend: FolderPickerBackend) {
  const memory = createLocalMemory(() => win.localStorage);
  const root = win.document.documentElement;
  const persistence = createStoragePersistence(() => win.navigator.storage as StorageManagerLike | undefined);
  return {
    memory,
    persistence,
    theme: createThemePreference(memory, typeof win.matchMedia === "function" ? (q) => win.matchMedia(q) : null, root),
    window: createWindowAdapter(win, root.style),
    backStack: createBackStack(win as unknown as BackHost),
    startup: {
      requestPersistence: () => persistence.request(),
      installZoomGuard: () => installZoomGuard(win.document),
    },
    codec: codecPolicy(memory),
    picker: createExportDirectoryPicker(pickerBackend),
  };
}

export type PageAdapters = ReturnType<typeof createPageAdapters>;
