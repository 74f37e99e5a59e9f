// The interface: React, the managers and the views, loaded by main.tsx once
// the channel to the program is open.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { createLivePorts } from "./managers/shellLive";
import { RootErrorBoundary } from "./views/common/RootErrorBoundary";

export function startPage(root: HTMLElement): void {
  const ports = createLivePorts();
  createRoot(root).render(
    <StrictMode>
      <RootErrorBoundary>
        <App ports={ports} />
      </RootErrorBoundary>
    </StrictMode>,
  );
}
