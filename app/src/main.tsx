import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { backendApi, backendCommands, detectTransport, normalizeError, installTransport } from "./backend";
import { installContentDevHook } from "./managers/contentManagerDev";
import "./index.css";

const picked = detectTransport(window as unknown as Parameters<typeof detectTransport>[0]);
installTransport(picked?.transport ?? null);

// Under the loopback test host, browser tests drive the bridge directly.
if (picked?.kind === "http") {
  const dev: Record<string, unknown> = { commands: backendCommands, api: backendApi, normalizeError };
  (window as unknown as Record<string, unknown>).__kovaDev = dev;
  installContentDevHook(dev);
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App transportKind={picked?.kind ?? null} />
    </StrictMode>,
  );
}
