// The shell's ports over the real modules: the bridge's platform commands,
// the platform adapters and the document. Made once at start.
import {
  applySafeAreaInsets,
  applyThemeAttribute,
  codecBlockState,
  codecRows,
  createBackStack,
  createExportDirectoryPicker,
  createThemePreference,
  createWindowAdapter,
  customWindowControls,
  installZoomGuard,
  localMemory,
  showCodecBlock,
  showCodecNotice,
  storagePersistence,
  type BackStack,
  type GestureTarget,
} from "../adapters";
import { invoke } from "../backend/bridge";
import { platformApi, onQuitRequested } from "../backend";
import type { ShellBackStack, ShellCodec, ShellPicker, ShellPlatform, ShellStartup, ShellTheme, ShellWindow } from "./shellPorts";

export interface LivePorts {
  platform: ShellPlatform;
  theme: ShellTheme;
  window: ShellWindow;
  backStack: ShellBackStack & { stack: BackStack };
  startup: ShellStartup;
  codec: ShellCodec;
  picker: ShellPicker;
  supportsOklch: () => boolean;
}

/** The application's version from the window shell; empty when it cannot say. */
async function appVersion(): Promise<string> {
  try {
    const reply = await invoke("plugin:app|version");
    return typeof reply === "string" ? reply : "";
  } catch {
    return "";
  }
}

export function createLivePorts(): LivePorts {
  const themes = createThemePreference(localMemory, typeof window.matchMedia === "function" ? (q) => window.matchMedia(q) : null);
  const windowAdapter = createWindowAdapter(window);
  const stack = createBackStack();
  const picker = createExportDirectoryPicker({
    pickExportDirectory: () => platformApi.pickExportDirectory(),
    openFolderDialog: (title) => platformApi.openFolderDialog(title),
  });
  return {
    platform: {
      onQuitRequested,
      quit: () => platformApi.quit(),
      appVersion,
      saveDiagnosticReport: (cache) => platformApi.saveDiagnosticReport(cache, storagePersistence.known()),
      saveLogFile: () => platformApi.saveLogFile(),
      donateCapabilities: () => platformApi.donateCapabilities(),
      shareDonateCode: (theme) => platformApi.shareDonateCode(theme),
      saveDonateCode: (theme) => platformApi.saveDonateCode(theme),
      previewCodecStatus: () => platformApi.previewCodecStatus(),
      openCodecPage: (component) => platformApi.openCodecPage(component, "web"),
    },
    theme: {
      read: () => themes.read(),
      write: (choice) => themes.write(choice),
      apply: (choice) => applyThemeAttribute(document.documentElement, choice),
      prefersDark: () => themes.prefersDark(),
    },
    window: {
      decorated: () => windowAdapter.decorated(),
      trackInsets() {
        const apply = () => {
          windowAdapter.safeAreaInsets().then(
            (insets) => applySafeAreaInsets(document.documentElement.style, insets),
            () => undefined,
          );
        };
        apply();
        return windowAdapter.onResized(apply);
      },
      minimize: () => windowAdapter.minimize(),
      toggleMaximize: () => windowAdapter.toggleMaximize(),
      close: () => windowAdapter.close(),
      isMaximized: () => windowAdapter.isMaximized(),
    },
    backStack: {
      stack,
      register: (handler) => stack.register(handler),
      install: () => stack.install(window as unknown as { __kovaHandleBack?: () => boolean }),
    },
    startup: {
      requestPersistence: () => storagePersistence.request(),
      installZoomGuard: () => installZoomGuard(document as unknown as GestureTarget),
    },
    codec: {
      showCodecBlock,
      showCodecNotice: (status) => showCodecNotice(status, localMemory.codecNoticeDismissed()),
      customWindowControls: (status, decorated) => customWindowControls(status?.platform ?? "", decorated),
      blockState: codecBlockState,
      rows: codecRows,
      noticeDismissed: () => localMemory.codecNoticeDismissed(),
      setNoticeDismissed: (dismissed) => localMemory.setCodecNoticeDismissed(dismissed),
    },
    picker,
    supportsOklch: () => typeof CSS === "undefined" || typeof CSS.supports !== "function" || CSS.supports("color", "oklch(0% 0 0)"),
  };
}
