import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { detectTransport, installTransport } from "./bridge";
import { installDevHooks } from "./dev/install";
import { createLivePorts } from "./managers/shellLive";
import { RootErrorBoundary } from "./views/common/RootErrorBoundary";
import "./index.css";

const picked = detectTransport(window as unknown as Parameters<typeof detectTransport>[0]);
installTransport(picked?.transport ?? null);

// Under the loopback test host, browser tests drive the bridge directly.
if (picked?.kind === "http") installDevHooks(window);

const root = document.getElementById("root");
if (root) {
  const ports = createLivePorts();
  createRoot(root).render(
    <StrictMode>
      <RootErrorBoundary>
        <App ports={ports} />
      </RootErrorBoundary>
    </StrictMode>,
  );
}
