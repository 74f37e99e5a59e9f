// The hooks of the browser tests, put on `window.__kovaDev` only under the
// loopback test host: the bridge's commands and facades, the managers wired
// as the shell wires them, and a content manager with a logged transport.
import { backendApi, backendCommands, normalizeError, type ContentItem } from "../bridge";
import { createCaches, eventChanges, pageObjectUrls } from "../caches";
import { pageListKey } from "../managers/contentWiring";
import { devManagers } from "./cameraHarness";
import { installContentDevHook } from "./contentHook";

export function installDevHooks(win: Window): void {
  const dev: Record<string, unknown> = { commands: backendCommands, api: backendApi, normalizeError, managers: devManagers };
  (win as unknown as Record<string, unknown>).__kovaDev = dev;
  const caches = createCaches<ContentItem[]>({ urls: pageObjectUrls });
  installContentDevHook(dev, {
    previewCache: caches.previews,
    listCache: caches.listings,
    contentInfoCache: caches.contentInfo,
    listKey: pageListKey,
    eventChanges,
  });
}
