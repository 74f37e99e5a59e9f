// @vitest-environment happy-dom
// The shell's start-up work over fake ports and the real toast queue: it runs
// once, however many toasts follow.
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { render, type Rendered } from "../views/common/render.test-support";
import { scriptedCamera } from "./cameraManager.test-support";
import { createExportManager } from "./exportManager";
import { useShell, type Shell } from "./shellManager";
import type { ShellPorts } from "./shellPorts";
import { useToasts, type Toasts } from "./useToasts";

function fakePorts() {
  const count = { codecProbes: 0, versions: 0, backRegistered: 0, backInstalled: 0, insets: 0, quitListeners: 0 };
  const ports: ShellPorts = {
    platform: {
      onQuitRequested: () => {
        count.quitListeners += 1;
        return () => undefined;
      },
      quit: async () => undefined,
      appVersion: async () => {
        count.versions += 1;
        return "1.0";
      },
      saveDiagnosticReport: async () => ({ path: "report" }),
      saveLogFile: async () => ({ path: "log" }),
      donateCapabilities: async () => ({ share: false, save: "downloads" }) as never,
      shareDonateCode: async () => ({ cancelled: true, path: null }),
      saveDonateCode: async () => ({ cancelled: true, path: null }),
      previewCodecStatus: async () => {
        count.codecProbes += 1;
        return {} as never;
      },
      openCodecPage: async () => undefined,
    },
    theme: { read: () => "system", write: () => undefined, apply: () => undefined, prefersDark: () => false },
    window: {
      decorated: async () => true,
      trackInsets: () => {
        count.insets += 1;
        return () => undefined;
      },
      minimize: async () => undefined,
      toggleMaximize: async () => undefined,
      close: async () => undefined,
      isMaximized: async () => false,
    },
    backStack: {
      register: () => {
        count.backRegistered += 1;
        return () => undefined;
      },
      install: () => {
        count.backInstalled += 1;
        return () => undefined;
      },
    },
    startup: { requestPersistence: async () => undefined, installZoomGuard: () => () => undefined },
    codec: {
      showCodecBlock: () => false,
      showCodecNotice: () => false,
      customWindowControls: () => false,
      blockState: () => "rows",
      rows: () => [],
      noticeDismissed: () => true,
      setNoticeDismissed: () => undefined,
    },
    picker: { pick: async () => null },
    // An old web view: the start-up shows its warning once.
    supportsOklch: () => false,
  };
  return { ports, count };
}

const exportApi = {
  start: () => new Promise<never>(() => undefined),
  retry: () => new Promise<never>(() => undefined),
  resume: () => new Promise<never>(() => undefined),
  cancel: async () => undefined,
  discard: async () => undefined,
  resolveConflict: async () => undefined,
};

function mountShell() {
  const { ports, count } = fakePorts();
  const camera = scriptedCamera().manager;
  const exporter = createExportManager({ api: exportApi, notify: { info: () => undefined, error: () => undefined } });
  const seen: { shell: Shell | null; toasts: Toasts | null } = { shell: null, toasts: null };
  function Harness() {
    const toasts = useToasts();
    seen.shell = useShell({ camera, exporter, toasts, content: null, ...ports });
    seen.toasts = toasts;
    return null;
  }
  const rendered = render(<Harness />);
  return { rendered, count, shell: () => seen.shell!, toasts: () => seen.toasts!.toasts };
}

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

let mounted: Rendered | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
});

describe("shell start-up", () => {
  it("runs once while toasts come and go", async () => {
    const m = mountShell();
    mounted = m.rendered;
    await settle();
    expect(m.shell().layers.webviewOldOpen).toBe(true);
    act(() => m.shell().dispatch({ type: "webviewOldClosed" }));

    act(() => m.shell().actions.lostNotice());
    act(() => m.shell().actions.hdrNotice());
    await settle();
    expect(m.toasts().length).toBeGreaterThan(0);

    expect(m.count).toEqual({ codecProbes: 1, versions: 1, backRegistered: 1, backInstalled: 1, insets: 1, quitListeners: 1 });
    // A dismissed warning stays dismissed.
    expect(m.shell().layers.webviewOldOpen).toBe(false);
  });

  it("probes the codecs again only when asked, and the toast of that probe starts nothing", async () => {
    const m = mountShell();
    mounted = m.rendered;
    await settle();
    act(() => m.shell().actions.recheckCodecs());
    await settle();
    expect(m.toasts().map((t) => t.tone)).toEqual(["info"]);
    expect(m.count.codecProbes).toBe(2);
    expect(m.count.versions).toBe(1);
    expect(m.count.backRegistered).toBe(1);
  });
});
