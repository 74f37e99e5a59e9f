// The page's small memory in the web view's local storage. Every access is
// guarded: storage that is missing or throws reads as nothing and skips writes,
// so a locked-down web view costs the user their remembered choices, not the page.
import type { ThemeChoice } from "../domain/settingsChoices";

import { plausiblePath } from "../domain/contentPaths";

export interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const LOCAL_KEYS = {
  theme: "kova-export.theme",
  lastConnectedUdn: "kova-export.last-connected-udn",
  lastCameraAddress: "kova-export.last-camera-address",
  lastDirectory: "kova-export.last-directory",
  codecNoticeDismissed: "kova-export.codec-notice-dismissed",
} as const;

export function parseThemePreference(value: string | null | undefined): ThemeChoice {
  return value === "light" || value === "dark" || value === "system" ? value : "system";
}

export interface LocalMemory {
  theme(): ThemeChoice;
  setTheme(preference: ThemeChoice): void;
  lastConnectedUdn(): string | null;
  setLastConnectedUdn(udn: string): void;
  lastCameraAddress(): string | null;
  setLastCameraAddress(address: string): void;
  /** The directory entered last; only an absolute camera path counts. */
  lastDirectory(): string | null;
  /** Remembers the directory entered; null (the root) forgets it. */
  setLastDirectory(directory: string | null): void;
  codecNoticeDismissed(): boolean;
  setCodecNoticeDismissed(dismissed: boolean): void;
}

export function createLocalMemory(getStorage: () => StorageLike | null | undefined): LocalMemory {
  const read = (key: string): string | null => {
    try {
      return getStorage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
  const write = (key: string, value: string | null): void => {
    try {
      const storage = getStorage();
      if (!storage) return;
      if (value === null) storage.removeItem(key);
      else storage.setItem(key, value);
    } catch {
      // quota, privacy mode or a detached storage: nothing the user can act on
    }
  };
  const text = (key: string): string | null => {
    const value = read(key);
    return value === null || value === "" ? null : value;
  };

  return {
    theme: () => parseThemePreference(read(LOCAL_KEYS.theme)),
    setTheme: (preference) => write(LOCAL_KEYS.theme, parseThemePreference(preference)),
    lastConnectedUdn: () => text(LOCAL_KEYS.lastConnectedUdn),
    setLastConnectedUdn: (udn) => write(LOCAL_KEYS.lastConnectedUdn, udn === "" ? null : udn),
    lastCameraAddress: () => text(LOCAL_KEYS.lastCameraAddress),
    setLastCameraAddress: (address) => write(LOCAL_KEYS.lastCameraAddress, address === "" ? null : address),
    lastDirectory: () => {
      const value = read(LOCAL_KEYS.lastDirectory);
      if (value === null || !value.startsWith("/")) return null;
      // A folder past a real camera's paths is not a place to return to
      // (opening it would cost the page dearly): it is forgotten.
      if (!plausiblePath(value)) {
        write(LOCAL_KEYS.lastDirectory, null);
        return null;
      }
      return value;
    },
    setLastDirectory: (directory) =>
      write(
        LOCAL_KEYS.lastDirectory,
        directory !== null && directory.startsWith("/") && plausiblePath(directory) ? directory : null,
      ),
    codecNoticeDismissed: () => read(LOCAL_KEYS.codecNoticeDismissed) === "1",
    setCodecNoticeDismissed: (dismissed) => write(LOCAL_KEYS.codecNoticeDismissed, dismissed ? "1" : null),
  };
}

/** The page's own local storage, looked up on each access (reaching it may throw). */
export const localMemory: LocalMemory = createLocalMemory(() => globalThis.localStorage);
