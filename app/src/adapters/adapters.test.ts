import { describe, expect, it, vi } from "vitest";
import type { ExportDirectoryChoice, StoragePersistence } from "../bridge/types";
import { createBackStack } from "./backStack";
import { codecBlockState, codecPolicy, codecRows, customWindowControls, heifUnavailable, showCodecBlock, showCodecNotice } from "./codecPolicy";
import { createLocalMemory } from "./localMemory";
import { createExportDirectoryPicker, type FolderPickerBackend } from "./folderPicker";
import { applySafeAreaInsets, computeSafeAreaInsets } from "./insets";
import { createStoragePersistence, type StorageManagerLike } from "./persistence";
import { createWindowAdapter } from "./windowAdapter";

describe("safe-area insets", () => {
  const outer = { x: 0, y: 0, width: 800, height: 600 };
  it.each([
    ["title bar of 28", { x: 0, y: 28, width: 800, height: 572 }, 1, { top: 28, right: 0, bottom: 0, left: 0 }],
    ["offset by 400 vertically", { x: 0, y: 400, width: 800, height: 200 }, 1, null],
    ["scaled by 2", { x: 0, y: 56, width: 800, height: 544 }, 2, { top: 28, right: 0, bottom: 0, left: 0 }],
    ["a pixel of rounding below zero", { x: -0.5, y: 0, width: 801, height: 600 }, 1, { top: 0, right: 0, bottom: 0, left: 0 }],
    ["inner larger than outer", { x: 0, y: 0, width: 810, height: 600 }, 1, null],
    ["not finite", { x: 0, y: Number.NaN, width: 800, height: 600 }, 1, null],
    ["scale zero", { x: 0, y: 28, width: 800, height: 572 }, 0, null],
    ["fractions", { x: 0, y: 10.3333, width: 800, height: 589.6667 }, 1, { top: 10.33, right: 0, bottom: 0, left: 0 }],
  ])("%s", (_name, inner, scale, expected) => {
    expect(computeSafeAreaInsets(outer, inner, scale)).toEqual(expected);
  });

  it("applying removes the four properties, then sets them when there are insets", () => {
    const props = new Map<string, string>([["--safe-top", "40px"]]);
    const style = { setProperty: (k: string, v: string) => void props.set(k, v), removeProperty: (k: string) => void props.delete(k) };
    applySafeAreaInsets(style, { top: 28, right: 0, bottom: 0, left: 1.5 });
    expect(Object.fromEntries(props)).toEqual({
      "--safe-top": "28px",
      "--safe-right": "0px",
      "--safe-bottom": "0px",
      "--safe-left": "1.5px",
    });
    applySafeAreaInsets(style, null);
    expect(props.size).toBe(0);
  });
});

describe("window adapter", () => {
  it("is decorated, with zero insets and no own controls", async () => {
    const win = createWindowAdapter(null);
    expect(await win.decorated()).toBe(true);
    expect(await win.safeAreaInsets()).toEqual({ top: 0, right: 0, bottom: 0, left: 0 });
    expect(customWindowControls("linux", await win.decorated())).toBe(false);
    await expect(win.minimize()).rejects.toThrow();
  });

  it("follows resizes until unsubscribed", () => {
    const target = new EventTarget();
    const win = createWindowAdapter(target);
    const seen = vi.fn();
    const stop = win.onResized(seen);
    target.dispatchEvent(new Event("resize"));
    stop();
    stop();
    target.dispatchEvent(new Event("resize"));
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it("writes zero insets to the root style at start and after each resize", async () => {
    const target = new EventTarget();
    const props = new Map<string, string>();
    const style = { setProperty: vi.fn((k: string, v: string) => void props.set(k, v)), removeProperty: (k: string) => void props.delete(k) };
    const stop = createWindowAdapter(target, style).trackInsets();
    await Promise.resolve();
    expect(props.get("--safe-top")).toBe("0px");
    target.dispatchEvent(new Event("resize"));
    await Promise.resolve();
    stop();
    target.dispatchEvent(new Event("resize"));
    await Promise.resolve();
    expect(style.setProperty).toHaveBeenCalledTimes(8);
  });
});

describe("back stack", () => {
  it("with no open layer reports false", () => {
    const host: { __kovaHandleBack?: () => boolean } = {};
    const stack = createBackStack(host);
    const uninstall = stack.install();
    expect(host.__kovaHandleBack?.()).toBe(false);
    uninstall();
    expect("__kovaHandleBack" in host).toBe(false);
  });

  it("asks the newest layer first and stops at the first that handles it", () => {
    const stack = createBackStack();
    const calls: string[] = [];
    stack.register(() => calls.push("settings") > 0);
    const removeLightbox = stack.register(() => calls.push("lightbox") > 0);
    stack.register(() => calls.push("passive") < 0);
    expect(stack.handleBack()).toBe(true);
    expect(calls).toEqual(["passive", "lightbox"]);
    removeLightbox();
    calls.length = 0;
    expect(stack.handleBack()).toBe(true);
    expect(calls).toEqual(["passive", "settings"]);
  });

  it("a layer that keeps itself open (the delete confirmation) still reports true", () => {
    const stack = createBackStack();
    const host: { __kovaHandleBack?: () => boolean } = {};
    stack.install(host);
    stack.register(() => true);
    expect(host.__kovaHandleBack?.()).toBe(true);
    expect(host.__kovaHandleBack?.()).toBe(true);
  });

  it("removing one of two registrations of the same handler leaves the other", () => {
    const stack = createBackStack();
    const handler = vi.fn(() => true);
    const first = stack.register(handler);
    stack.register(handler);
    first();
    first();
    expect(stack.handleBack()).toBe(true);
  });
});

describe("storage persistence", () => {
  const cases: [string, () => StorageManagerLike | undefined, StoragePersistence][] = [
    ["granted", () => ({ persist: async () => true }), "granted"],
    ["denied", () => ({ persist: async () => false }), "denied"],
    ["failed", () => ({ persist: () => Promise.reject(new Error("no")) }), "failed"],
    ["no request", () => ({}), "unsupported"],
    ["no storage manager", () => undefined, "unsupported"],
  ];
  it.each(cases)("%s", async (_name, manager, answer) => {
    const persistence = createStoragePersistence(manager);
    expect(persistence.known()).toBeNull();
    expect(await persistence.request()).toBe(answer);
    expect(persistence.known()).toBe(answer);
  });

  it("concurrent askers share one request and the answer holds for the run", async () => {
    const persist = vi.fn(async () => true);
    const persistence = createStoragePersistence(() => ({ persist }));
    const answers = await Promise.all([persistence.request(), persistence.request()]);
    expect(await persistence.request()).toBe("granted");
    expect(answers).toEqual(["granted", "granted"]);
    expect(persist).toHaveBeenCalledTimes(1);
  });
});

describe("export folder picker", () => {
  function backend(choice: ExportDirectoryChoice | Error, dialog: string | null | Error = null) {
    const calls: string[] = [];
    const api: FolderPickerBackend = {
      pickExportDirectory: async () => {
        calls.push("pick_export_directory");
        if (choice instanceof Error) throw choice;
        return choice;
      },
      openFolderDialog: async (title) => {
        calls.push(`dialog:${title}`);
        if (dialog instanceof Error) throw dialog;
        return dialog;
      },
    };
    return { api, calls };
  }

  it.each([
    ["tree picked", { available: true, picked: { uri: "content://tree/1", name: "Pictures" } }, null, { kind: "tree", uri: "content://tree/1", name: "Pictures" }, 1],
    ["tree picker cancelled", { available: true, picked: null }, "/home/u/x", null, 1],
    ["tree with an empty uri", { available: true, picked: { uri: "", name: "x" } }, "/home/u/x", null, 1],
    ["native dialog chooses", { available: false, picked: null }, "/home/u/Export", { kind: "path", path: "/home/u/Export" }, 2],
    ["native dialog cancelled", { available: false, picked: null }, null, null, 2],
    ["native dialog gives an empty path", { available: false, picked: null }, "", null, 2],
    ["backend picker fails", new Error("boom"), "/home/u/Export", { kind: "path", path: "/home/u/Export" }, 2],
  ] as const)("%s", async (_name, choice, dialog, expected, callCount) => {
    const { api, calls } = backend(choice as ExportDirectoryChoice | Error, dialog);
    expect(await createExportDirectoryPicker(api).pick()).toEqual(expected);
    expect(calls).toHaveLength(callCount);
    if (callCount === 2) expect(calls[1]).toBe("dialog:选择导出目录");
  });

  it("a failing native dialog reaches the caller as DirectoryPickFailed", async () => {
    const { api } = backend({ available: false, picked: null }, new Error("Command plugin:dialog|open not found"));
    await expect(createExportDirectoryPicker(api).pick()).rejects.toEqual({
      kind: "DirectoryPickFailed",
      message: "Command plugin:dialog|open not found",
    });
  });
});

describe("codec policy", () => {
  const status = (platform: string, canDecodeHeif: boolean, heifInstalled: boolean | null = null, hevcInstalled: boolean | null = null) => ({
    platform,
    canDecodeHeif,
    heifInstalled,
    hevcInstalled,
  });

  it.each([
    ["unknown", null, false, false, "checking", false],
    ["linux decoding", status("linux", true), false, false, "both", false],
    ["linux not decoding", status("linux", false), false, false, "rows", false],
    ["android without HEIF", status("android", false), true, true, "androidUnsupported", false],
    ["android with HEIF", status("android", true), false, false, "both", false],
    ["windows missing HEVC", status("windows", false, true, false), true, false, "rows", true],
    ["windows with both", status("windows", true, true, true), true, false, "both", false],
  ] as const)("%s", (_name, s, block, heifGone, state, notice) => {
    expect(showCodecBlock(s)).toBe(block);
    expect(heifUnavailable(s)).toBe(heifGone);
    expect(codecBlockState(s, false)).toBe(state);
    expect(showCodecNotice(s, false)).toBe(notice);
    expect(showCodecNotice(s, true)).toBe(false);
  });

  it("rows fall back to the decoding answer and checking holds while probing", () => {
    expect(codecRows(status("macos", true, null, false))).toEqual([
      { component: "heif", installed: true },
      { component: "hevc", installed: false },
    ]);
    expect(codecRows(null).every((r) => !r.installed)).toBe(true);
    expect(codecBlockState(status("linux", true), true)).toBe("checking");
  });

  it("the notice's never-again choice lives in local storage", () => {
    const data = new Map<string, string>();
    const memory = createLocalMemory(() => ({
      getItem: (k) => data.get(k) ?? null,
      setItem: (k, v) => void data.set(k, v),
      removeItem: (k) => void data.delete(k),
    }));
    const policy = codecPolicy(memory);
    const windows = status("windows", false);
    expect(policy.showCodecNotice(windows)).toBe(true);
    policy.setNoticeDismissed(true);
    expect(policy.showCodecNotice(windows)).toBe(false);
    expect(data.get("kova-export.codec-notice-dismissed")).toBe("1");
    expect(policy.customWindowControls(status("linux", true), true)).toBe(false);
  });

  it.each([
    ["linux", true, false],
    ["linux", false, true],
    ["android", false, false],
    ["ios", false, false],
  ] as const)("custom window controls on %s (decorated %s): %s", (platform, decorated, shown) => {
    expect(customWindowControls(platform, decorated)).toBe(shown);
  });
});
