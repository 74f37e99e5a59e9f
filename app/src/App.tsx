import { useEffect, useState } from "react";
import { Camera, PlugZap } from "lucide-react";
import { backendCommands, normalizeError, type TransportKind } from "./backend";
import { remember, rememberedValue } from "./placeholderStore";

type Probe = { state: "idle" } | { state: "waiting" } | { state: "done"; text: string } | { state: "failed"; text: string };

/** Placeholder page: the program's name and one call through the bridge. */
export function App({ transportKind }: { transportKind: TransportKind | null }) {
  const [probe, setProbe] = useState<Probe>({ state: "idle" });

  // At start the page looks for cameras and reconnects to the one it
  // remembers from an earlier run (kept in the web view's storage).
  useEffect(() => {
    if (transportKind === null) return;
    const key = "kova-export.last-connected-udn";
    void (async () => {
      try {
        const cameras = await backendCommands.discoverCameras();
        const remembered = await rememberedValue(key);
        if (remembered) await backendCommands.connectCamera({ udn: remembered });
        else if (cameras[0]) await remember(key, cameras[0].udn);
      } catch {
        // No camera at hand: the page stays as it is.
      }
    })();
  }, [transportKind]);

  const run = async () => {
    setProbe({ state: "waiting" });
    try {
      const reply = await backendCommands.discoveryCapabilities();
      setProbe({ state: "done", text: JSON.stringify(reply) });
    } catch (error) {
      const { kind, message } = normalizeError(error);
      setProbe({ state: "failed", text: `${kind}: ${message}` });
    }
  };

  return (
    <main className="flex h-full flex-col items-center justify-center gap-6 bg-stone-50 p-8 text-stone-800 dark:bg-stone-900 dark:text-stone-100">
      <div className="flex items-center gap-3">
        <Camera className="size-10 text-emerald-700 dark:text-emerald-400" aria-hidden="true" />
        <h1 className="text-3xl font-semibold tracking-tight">KovaExport</h1>
      </div>
      <button
        type="button"
        data-testid="bridge-probe"
        onClick={run}
        disabled={transportKind === null || probe.state === "waiting"}
        className="flex items-center gap-2 rounded-lg bg-emerald-700 px-4 py-2 text-white disabled:opacity-50"
      >
        <PlugZap className="size-4" aria-hidden="true" />
        检查后端连接
      </button>
      <p data-testid="bridge-result" data-state={probe.state} className="min-h-6 font-mono text-sm">
        {transportKind === null ? "没有可用的后端通道" : probe.state === "done" || probe.state === "failed" ? probe.text : ""}
      </p>
    </main>
  );
}
