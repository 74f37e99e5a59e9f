// The theme preference: stored choice, the system's dark preference (followed
// live), and the `data-theme` attribute on the root element that the style
// sheet reads ("light" or "dark"; absent for "system").
import type { ThemeChoice } from "../domain/settingsChoices";
import type { LocalMemory } from "./localMemory";

export interface MediaQueryLike {
  matches: boolean;
  addEventListener?(type: "change", listener: () => void): void;
  removeEventListener?(type: "change", listener: () => void): void;
  addListener?(listener: () => void): void;
  removeListener?(listener: () => void): void;
}

export type MatchMedia = (query: string) => MediaQueryLike;

const DARK_QUERY = "(prefers-color-scheme: dark)";

export interface ThemePreferenceAdapter {
  read(): ThemeChoice;
  write(preference: ThemeChoice): void;
  /** Puts `data-theme` on the root element ("light", "dark", or none for "system"). */
  apply(preference: ThemeChoice): void;
  prefersDark(): boolean;
  /** Calls back with the system's new dark preference; returns the unsubscribe. */
  onPrefersDarkChange(callback: (dark: boolean) => void): () => void;
}

export function createThemePreference(
  memory: LocalMemory,
  matchMedia: MatchMedia | null | undefined,
  root: AttributeTarget | null = null,
): ThemePreferenceAdapter {
  const query = (): MediaQueryLike | null => {
    try {
      return matchMedia ? matchMedia(DARK_QUERY) : null;
    } catch {
      return null;
    }
  };
  return {
    read: () => memory.theme(),
    write: (preference) => memory.setTheme(preference),
    apply: (preference) => {
      if (root) applyThemeAttribute(root, preference);
    },
    prefersDark: () => query()?.matches === true,
    onPrefersDarkChange(callback) {
      const list = query();
      if (!list) return () => undefined;
      const listener = () => callback(list.matches);
      if (list.addEventListener) {
        list.addEventListener("change", listener);
        return () => list.removeEventListener?.("change", listener);
      }
      list.addListener?.(listener);
      return () => list.removeListener?.(listener);
    },
  };
}

/** The theme in effect: "system" follows the system's preference. */
export function resolvedTheme(preference: ThemeChoice, prefersDark: boolean): "light" | "dark" {
  if (preference === "system") return prefersDark ? "dark" : "light";
  return preference;
}

export interface AttributeTarget {
  setAttribute(name: string, value: string): void;
  removeAttribute(name: string): void;
}

export function applyThemeAttribute(root: AttributeTarget, preference: ThemeChoice): void {
  if (preference === "light" || preference === "dark") root.setAttribute("data-theme", preference);
  else root.removeAttribute("data-theme");
}
