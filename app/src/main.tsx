import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { backendApi, backendCommands, detectTransport, normalizeError, installTransport, type ContentItem } from "./bridge";
import { createCaches, eventChanges, pageObjectUrls } from "./caches";
import { devManagers } from "./managers/cameraManagerDevHarness";
import { installContentDevHook } from "./managers/contentManagerDev";
import { pageListKey } from "./managers/contentWiring";
import { createLivePorts } from "./managers/shellLive";
import { RootErrorBoundary } from "./views/common/RootErrorBoundary";
import "./index.css";

const picked = detectTransport(window as unknown as Parameters<typeof detectTransport>[0]);
installTransport(picked?.transport ?? null);

// Under the loopback test host, browser tests drive the bridge directly.
if (picked?.kind === "http") {
  const dev: Record<string, unknown> = { commands: backendCommands, api: backendApi, normalizeError, managers: devManagers };
  (window as unknown as Record<string, unknown>).__kovaDev = dev;
  const caches = createCaches<ContentItem[]>({ urls: pageObjectUrls });
  installContentDevHook(dev, {
    previewCache: caches.previews,
    listCache: caches.listings,
    contentInfoCache: caches.contentInfo,
    listKey: pageListKey,
    eventChanges,
  });
}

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
