// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { createBackStack } from "./backStack";
import { createLocalMemory } from "./localMemory";
import { applyThemeAttribute, createThemePreference, resolvedTheme, type MatchMedia } from "./theme";
import { installZoomGuard } from "./zoomGuard";
import { createPageAdapters } from "./page";

afterEach(() => {
  document.documentElement.removeAttribute("data-theme");
  localStorage.clear();
});

describe("theme in the page", () => {
  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["system", null],
  ] as const)("%s sets data-theme to %s on <html>", (preference, attribute) => {
    document.documentElement.setAttribute("data-theme", "dark");
    applyThemeAttribute(document.documentElement, preference);
    expect(document.documentElement.getAttribute("data-theme")).toBe(attribute);
  });

  it("the adapter applies the choice to the root it was given", () => {
    const theme = createThemePreference(createLocalMemory(() => localStorage), null, document.documentElement);
    theme.apply("dark");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    theme.apply("system");
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });

  it("stores the preference in local storage and reads back other values as system", () => {
    const theme = createThemePreference(createLocalMemory(() => localStorage), null);
    theme.write("dark");
    expect(localStorage.getItem("kova-export.theme")).toBe("dark");
    localStorage.setItem("kova-export.theme", "sepia");
    expect(theme.read()).toBe("system");
  });

  it("follows the system's dark preference live", () => {
    let listener: (() => void) | null = null;
    const list = {
      matches: false,
      addEventListener: (_: "change", l: () => void) => void (listener = l),
      removeEventListener: () => void (listener = null),
    };
    const matchMedia: MatchMedia = vi.fn(() => list);
    const theme = createThemePreference(createLocalMemory(() => localStorage), matchMedia);
    const seen: boolean[] = [];
    const stop = theme.onPrefersDarkChange((dark) => seen.push(dark));
    list.matches = true;
    (listener as (() => void) | null)?.();
    expect(theme.prefersDark()).toBe(true);
    expect(resolvedTheme("system", theme.prefersDark())).toBe("dark");
    expect(resolvedTheme("light", true)).toBe("light");
    stop();
    expect(listener).toBeNull();
    expect(seen).toEqual([true]);
    expect(matchMedia).toHaveBeenCalledWith("(prefers-color-scheme: dark)");
  });
});

describe("zoom guard", () => {
  it("cancels gesture events until removed", () => {
    const remove = installZoomGuard(document);
    const first = new Event("gesturestart", { cancelable: true });
    document.dispatchEvent(first);
    expect(first.defaultPrevented).toBe(true);
    remove();
    const second = new Event("gesturechange", { cancelable: true });
    document.dispatchEvent(second);
    expect(second.defaultPrevented).toBe(false);
  });
});

describe("back hook on the window", () => {
  it("installs __kovaHandleBack and removes it again", () => {
    const stack = createBackStack();
    const uninstall = stack.install(window as unknown as { __kovaHandleBack?: () => boolean });
    const hook = (window as unknown as { __kovaHandleBack?: () => boolean }).__kovaHandleBack;
    expect(hook?.()).toBe(false);
    stack.register(() => true);
    expect(hook?.()).toBe(true);
    uninstall();
    expect("__kovaHandleBack" in window).toBe(false);
  });
});

describe("the adapters bound to the page", () => {
  it("remember, theme, insets and the back hook act on this window", async () => {
    const adapters = createPageAdapters(window, {
      pickExportDirectory: async () => ({ available: false, picked: null }),
      openFolderDialog: async () => "/home/u/Export",
    });
    adapters.memory.setLastDirectory("/DCIM/100CANON");
    expect(localStorage.getItem("kova-export.last-directory")).toBe("/DCIM/100CANON");
    adapters.theme.apply("light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    const stopInsets = adapters.window.trackInsets();
    await Promise.resolve();
    expect(document.documentElement.style.getPropertyValue("--safe-top")).toBe("0px");
    stopInsets();
    const uninstall = adapters.backStack.install();
    expect((window as unknown as { __kovaHandleBack: () => boolean }).__kovaHandleBack()).toBe(false);
    uninstall();
    expect(await adapters.picker.pick("选择导出目录")).toEqual({ kind: "path", path: "/home/u/Export" });
    expect(["granted", "denied", "failed", "unsupported"]).toContain(await adapters.startup.requestPersistence());
  });
});
