// The shell's ports over the real modules: the page's adapters and the
// bridge's platform commands. Made once at start.
import { createPageAdapters, type PageAdapters } from "../adapters/page";
import { invoke } from "../bridge/bridge";
import { platformApi, onQuitRequested } from "../bridge";
import type { ShellPorts } from "./shellPorts";

export interface LivePorts extends ShellPorts {
  adapters: PageAdapters;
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

export function createLivePorts(win: Window = window): LivePorts {
  const adapters = createPageAdapters(win, platformApi);
  return {
    adapters,
    platform: {
      onQuitRequested,
      quit: () => platformApi.quit(),
      appVersion,
      saveDiagnosticReport: (cache) => platformApi.saveDiagnosticReport(cache, adapters.persistence.known()),
      saveLogFile: () => platformApi.saveLogFile(),
      donateCapabilities: () => platformApi.donateCapabilities(),
      shareDonateCode: (theme) => platformApi.shareDonateCode(theme),
      saveDonateCode: (theme) => platformApi.saveDonateCode(theme),
      previewCodecStatus: () => platformApi.previewCodecStatus(),
      openCodecPage: (component) => platformApi.openCodecPage(component, "web"),
    },
    theme: adapters.theme,
    window: adapters.window,
    backStack: { register: (handler) => adapters.backStack.register(handler), install: () => adapters.backStack.install() },
    startup: adapters.startup,
    codec: adapters.codec,
    picker: adapters.picker,
    supportsOklch: () => typeof CSS === "undefined" || typeof CSS.supports !== "function" || CSS.supports("color", "oklch(0% 0 0)"),
  };
}
