// Browser tests drive the content manager through `window.__kovaDev.content`
// (installed only under the loopback test host, before any view exists): a
// log of every command with its start and end, the manager over the app's
// queue, and a stand-in for the grid's visible range.

import { activeTransport, installTransport, type Transport } from "../bridge";
import { systemClock } from "../domain/clock";
import { currentGroups } from "../domain/contentDerived";
import { currentItems } from "../domain/contentModel";
import { appCameraQueue } from "../queue";
import { createContentManager, type ContentManager } from "../managers/contentManager";
import { pageObjectUrls } from "../caches";
import type { ContentManagerDeps } from "../managers/contentManagerPorts";

export interface CallLogEntry {
  cmd: string;
  arg: string | null;
  start: number;
  end: number | null;
  ok: boolean | null;
}

function loggingTransport(inner: Transport, log: CallLogEntry[]): Transport {
  return {
    invoke(cmd, args) {
      const arg = args && typeof args.path === "string" ? args.path : args && "page" in args ? String(args.page) : null;
      const entry: CallLogEntry = { cmd, arg, start: performance.now(), end: null, ok: null };
      log.push(entry);
      return inner.invoke(cmd, args).then(
        (value) => {
          entry.end = performance.now();
          entry.ok = true;
          return value;
        },
        (error: unknown) => {
          entry.end = performance.now();
          entry.ok = false;
          throw error;
        },
      );
    },
    channel: (onMessage) => inner.channel(onMessage),
    listen: (event, handler) => inner.listen(event, handler),
  };
}

export type ContentCaches = Pick<ContentManagerDeps, "previewCache" | "listCache" | "contentInfoCache" | "listKey" | "eventChanges">;

export function installContentDevHook(target: Record<string, unknown>, caches: ContentCaches): void {
  const inner = activeTransport();
  if (!inner) return;
  const log: CallLogEntry[] = [];
  installTransport(loggingTransport(inner, log));
  const queue = appCameraQueue();
  const toasts: string[] = [];
  const manager: ContentManager = createContentManager({
    contents: queue.contentsApi,
    ...caches,
    clock: systemClock,
    revokeUrl: (url) => pageObjectUrls.revoke(url),
    shell: {
      rememberDirectory: () => undefined,
      reportRelisted: (d) => void toasts.push(`relisted ${d}`),
      reportListingFailure: (m) => void toasts.push(`failed ${m}`),
      reportNoFullImage: () => void toasts.push("noFullImage"),
      reportDeletion: () => void toasts.push("deleted"),
      reportReconnecting: () => void toasts.push("reconnecting"),
      reportStorageGone: () => void toasts.push("storageGone"),
    },
    lastDirectory: null,
  });

  /** The grid stand-in: groups [from, to) are on screen. */
  const showRange = (from: number, to: number) => {
    const groups = currentGroups(manager.getState()).slice(from, to);
    const paths = groups.map((g) => g.previewSource.path);
    manager.setPinnedPaths(paths);
    return manager.ensurePreviews(paths, { head: true });
  };

  const summary = () => {
    const snap = manager.getSnapshot();
    const state = snap.state;
    const previews = [...state.previews.values()];
    return {
      directory: state.directory,
      listing: state.listing.kind,
      listingComplete: state.listingComplete,
      items: currentItems(state).length,
      groups: currentGroups(state).length,
      ready: previews.filter((p) => p.kind === "ready").length,
      loading: previews.filter((p) => p.kind === "loading").length,
      unavailable: previews.filter((p) => p.kind === "unavailable").length,
      hintEnd: snap.hintEnd,
      started: snap.started,
      asked: snap.asked,
      shownSections: snap.days.shown,
      thumbnailCount: snap.thumbnailCount,
      previewsPaused: snap.previewsPaused,
      fullPreview: snap.fullPreview ? { url: snap.fullPreview.url, source: snap.fullPreview.source } : null,
    };
  };

  target.content = {
    manager,
    queue,
    log,
    toasts,
    showRange,
    summary,
    readyUrl: (index: number) => {
      const group = currentGroups(manager.getState())[index];
      const preview = group && manager.getState().previews.get(group.previewSource.path);
      return preview?.kind === "ready" ? preview.url : null;
    },
    groupKey: (index: number) => currentGroups(manager.getState())[index]?.key ?? null,
  };
}
