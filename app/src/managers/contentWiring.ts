// The content manager as the page runs it: over the app's camera queue and
// the page's caches, telling the shell what the user should hear of.
import type { ContentItem } from "../bridge";
import { localMemory } from "../adapters";
import { createCaches, eventChanges, pageObjectUrls } from "../caches";
import { systemClock } from "../domain/clock";
import { appCameraQueue } from "../queue";
import { deletionResultText, fileNameOf, fillTemplate, strings } from "../strings";
import { createContentManager, type ContentManager } from "./contentManager";
import type { ContentLink } from "./cameraManager";
import type { ShellContent } from "./shellPorts";

export interface ContentNotices {
  notify(text: string): void;
  notifyError(text: string): void;
}

export interface PageContent {
  manager: ContentManager;
  shell: ShellContent;
  /** What the camera manager tells the content manager of the session; `udn` names the connected camera. */
  link(udn: () => string | null): ContentLink;
}

/** The listing cache's key of a camera's directory. */
export const pageListKey = (udn: string, directory: string) => `${udn}\u0000${directory}`;

export function createPageContent(notices: () => ContentNotices): PageContent {
  const caches = createCaches<ContentItem[]>({ urls: pageObjectUrls });
  const manager: ContentManager = createContentManager({
    contents: appCameraQueue().contentsApi,
    previewCache: caches.previews,
    listCache: caches.listings,
    contentInfoCache: caches.contentInfo,
    listKey: pageListKey,
    eventChanges,
    clock: systemClock,
    revokeUrl: (url) => pageObjectUrls.revoke(url),
    lastDirectory: localMemory.lastDirectory(),
    shell: {
      rememberDirectory: (directory) => localMemory.setLastDirectory(directory),
      reportRelisted: (directory) => notices().notify(fillTemplate(strings().browse.relistedToast, { dir: fileNameOf(directory) })),
      // The manager hands over the failure's text already mapped from its kind.
      reportListingFailure: (message) => notices().notifyError(fillTemplate(strings().error.withMessage, { message })),
      reportNoFullImage: () => notices().notify(strings().browse.photoExportHint),
      reportDeletion: ({ errorKind }) => {
        const run = manager.getState().delete;
        const text = deletionResultText({ total: run.total, entries: run.entries, summary: run.summary, errorKind: errorKind ?? run.errorKind });
        if (errorKind) notices().notifyError(text);
        else notices().notify(text);
      },
      reportReconnecting: () => notices().notify(strings().browse.cameraReconnecting),
      reportStorageGone: () => notices().notifyError(strings().browse.storageMissing),
    },
  });
  const shell: ShellContent = {
    listedOnce: () => manager.getState().listed,
    pauseDayLoads: (paused) => manager.setDayLoadsPaused(paused),
    setReconnecting: (reconnecting) => manager.setReconnecting(reconnecting),
    setStorages: (storages) => manager.syncStorages([...storages]),
    clearCaches: () => manager.clearCaches(),
    storeUsage: async () => (await manager.cacheUsage()).bytes,
    cacheRows: () => caches.stats.rows(),
    subscribe: (listener) => manager.subscribe(listener),
  };
  return {
    manager,
    shell,
    link: (udn) => ({
      sessionEstablished: () => {
        const id = udn();
        if (id) manager.sessionEstablished(id);
      },
      sessionLost: () => manager.sessionLost(),
      applyEventChanges: (changes) => manager.applyEventChanges(changes),
    }),
  };
}
