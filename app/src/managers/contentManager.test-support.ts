// Fakes for content-manager tests: a camera behind the bridge's contents
// facade (each call takes `latency` ms of fake time and is logged with its
// start and end), and in-memory caches with the behaviour the manager relies on.

import type { contentsApi as bridgeContentsApi } from "../bridge";
import type { ContentItem, DecodedImage, DeleteEvent, FullImageKind } from "../bridge";
import { createCaches, eventChanges, memoryStoreBackend, type PreviewStoreBackend } from "../caches";
import type { CameraStorage } from "../domain/contentTypes";
import { stemOf } from "../domain/contentPaths";
import { createCameraQueueSet } from "../queue";
import { createContentManager } from "./contentManager";
import type { ChangeWork, ContentInfoCache, ContentManagerDeps, InformationEntry, InformationRow, ListCache, PreviewCache } from "./contentManagerPorts";

export interface CallRecord {
  cmd: string;
  arg: unknown;
  start: number;
  end: number;
}

type Fault = (cmd: string, arg: unknown) => unknown;

export function fakeCamera(options: { files: Record<string, ContentItem[]>; latency?: number; pageSize?: number }) {
  const latency = options.latency ?? 10;
  const pageSize = options.pageSize ?? 100;
  const log: CallRecord[] = [];
  const faults: Fault[] = [];
  const urls = { made: 0, live: new Set<string>() };
  /** A path's date as the camera answers it (null: the camera has none). */
  const dates = new Map<string, string | null>();
  /** Paths whose information the camera cannot read: their rows come back empty. */
  const unreadableInfo = new Set<string>();
  const call = async <T>(cmd: string, arg: unknown, answer: () => T): Promise<T> => {
    const record: CallRecord = { cmd, arg, start: Date.now(), end: -1 };
    log.push(record);
    await new Promise((resolve) => setTimeout(resolve, latency));
    record.end = Date.now();
    for (const fault of faults) {
      const error = fault(cmd, arg);
      if (error) throw error;
    }
    return answer();
  };
  const listing = (directory: string | null | undefined) => {
    const items = options.files[directory ?? ""];
    if (!items) throw { kind: "ListFailed", message: "Not found" };
    return items;
  };
  const image = (path: string): DecodedImage => {
    const url = `blob:fake/${++urls.made}`;
    urls.live.add(url);
    return { url, rotation: 0, blob: new Blob([path], { type: "image/jpeg" }) };
  };
  const api = {
    list: (directory?: string | null) => call("list_contents", directory, () => listing(directory).map((i) => ({ ...i }))),
    number: (directory?: string | null) =>
      call("contents_number", directory, () => {
        const n = listing(directory).length;
        return { contents: n, pages: Math.ceil(n / pageSize) };
      }),
    listPage: (directory: string | null | undefined, page: number) =>
      call("list_contents_page", { directory, page }, () => listing(directory).slice((page - 1) * pageSize, page * pageSize).map((i) => ({ ...i }))),
    info: (paths: readonly string[]) =>
      call("load_content_info", [...paths], () =>
        paths.map((p) =>
          unreadableInfo.has(p)
            ? { path: p, size: null, lastModified: null, playtime: null }
            : { path: p, size: 1000, lastModified: dates.has(p) ? (dates.get(p) ?? null) : "Sat, 05 Oct 2024 10:00:00", playtime: null },
        ),
      ),
    thumbnail: (path: string) => call("get_thumbnail", path, () => image(path)),
    thumbnailBatch: async () => ({ results: [], skipped: [] }),
    fullImage: (path: string, kind: FullImageKind) => call("get_full_image", { path, kind }, () => image(path)),
    deleteContents: (paths: readonly string[], onEvent: (event: DeleteEvent) => void) =>
      call("delete_contents", [...paths], () => {
        onEvent({ event: "started", total: paths.length });
        const gone = new Set(paths);
        for (const key of Object.keys(options.files)) options.files[key] = (options.files[key] ?? []).filter((i) => !gone.has(i.path));
        paths.forEach((path, i) => onEvent({ event: "fileDone", done: i + 1, total: paths.length, path, outcome: "Deleted" }));
        const n = paths.length;
        const summary = { total: n, deleted: n, alreadyGone: 0, protected: 0, storageUnavailable: 0, busy: 0, interrupted: 0, cancelled: 0, failed: 0 };
        onEvent({ event: "finished", summary });
      }),
    cancelDelete: () => call("cancel_delete", null, () => true),
  };
  return {
    api: api as unknown as typeof bridgeContentsApi,
    log,
    urls,
    dates,
    unreadableInfo,
    /** Fails calls for which `fault` returns an error value. */
    fail(fault: Fault) {
      faults.push(fault);
    },
    calls: (cmd: string) => log.filter((r) => r.cmd === cmd),
  };
}

/** In-memory caches: an object-URL map over a store keyed by stem, as the real ones behave for the manager. */
export function memoryCaches(revoke: (url: string) => void) {
  const memory = new Map<string, { url?: string; rotation?: number; size?: number | null; lastModified?: string | null }>();
  const disk = new Map<string, { path: string; rotation: number }>();
  const meta = new Map<string, InformationEntry>();
  let diskUrls = 0;
  let camera: string | null = null;
  const evict = (directory: string, keep: Iterable<string>, inside: (path: string) => boolean) => {
    const out: string[] = [];
    const kept = new Set(keep);
    for (const [path, entry] of memory) {
      if (!path.startsWith(`${directory}/`) || !inside(path) || kept.has(path)) continue;
      if (entry.url) revoke(entry.url);
      memory.delete(path);
      out.push(path);
    }
    return out;
  };
  const previewCache: PreviewCache & { disk: typeof disk; memory: typeof memory } = {
    disk,
    memory,
    setCamera: (udn) => {
      camera = udn;
    },
    lookup: (path) => {
      const entry = memory.get(path);
      return entry?.url ? { url: entry.url, rotation: entry.rotation ?? 0 } : null;
    },
    storeFetched: (path, image) => {
      const entry = memory.get(path) ?? {};
      if (entry.url && entry.url !== image.url) revoke(entry.url);
      memory.set(path, { ...entry, url: image.url, rotation: image.rotation });
      disk.set(`${camera}|${stemOf(path)}`, { path, rotation: image.rotation });
      return { url: image.url, rotation: image.rotation };
    },
    forget: (path) => {
      const entry = memory.get(path);
      if (!entry) return;
      if (entry.url) revoke(entry.url);
      memory.delete(path);
      disk.delete(`${camera}|${stemOf(path)}`);
    },
    recordInformation: (entries) => {
      for (const e of entries) {
        memory.set(e.path, { ...memory.get(e.path), size: e.size, lastModified: e.lastModified });
        meta.set(`${camera}|${e.path}`, { ...e, dateKnown: true });
      }
    },
    sizeOf: (path) => memory.get(path)?.size,
    dateOf: (path) => memory.get(path)?.lastModified,
    diskLookup: async (udn, path) => {
      const hit = previewCache.lookup(path);
      if (hit) return hit;
      const record = disk.get(`${udn}|${stemOf(path)}`);
      if (!record) return null;
      const url = `blob:disk/${++diskUrls}`;
      memory.set(path, { ...memory.get(path), url, rotation: record.rotation });
      return { url, rotation: record.rotation };
    },
    warmUp: async () => 0,
    diskMetadata: async (udn, directory) =>
      [...meta.entries()].filter(([k]) => k.startsWith(`${udn}|${directory}/`) && !k.slice(udn.length + directory.length + 2).includes("/")).map(([, v]) => v),
    evictUnder: (directory, keep) => evict(directory, keep ?? [], (path) => !path.slice(directory.length + 1).includes("/")),
    forgetDirectory: (directory) => evict(directory, [], () => true),
    dropImage: async (path) => {
      const entry = memory.get(path);
      if (entry?.url) revoke(entry.url);
      if (entry) memory.set(path, { size: entry.size, lastModified: entry.lastModified });
      disk.delete(`${camera}|${stemOf(path)}`);
    },
    clearMemory: () => {
      for (const entry of memory.values()) if (entry.url) revoke(entry.url);
      memory.clear();
    },
    clearStore: async () => {
      disk.clear();
      meta.clear();
      return 0;
    },
    storeUsage: async () => ({ entries: disk.size, bytes: 0 }),
    removeStoreMeta: async (udn, paths) => paths.forEach((p) => meta.delete(`${udn}|${p}`)),
    removeStoreImages: async (udn, paths) => paths.forEach((p) => disk.delete(`${udn}|${stemOf(p)}`)),
    setPinnedPaths: () => undefined,
    setViewportRows: () => undefined,
  };
  const lists = new Map<string, ContentItem[]>();
  const listCache: ListCache = {
    get: (key) => lists.get(key),
    put: (key, listing) => void lists.set(key, listing),
    drop: (key) => void lists.delete(key),
    clear: () => lists.clear(),
  };
  const info = new Map<string, InformationRow>();
  const contentInfoCache: ContentInfoCache = {
    has: (p) => info.has(p),
    get: (p) => info.get(p),
    putMany: (entries) => entries.forEach((e) => info.set(e.path, e)),
    deleteMany: (paths) => paths.forEach((p) => info.delete(p)),
    clear: () => info.clear(),
  };
  return { previewCache, listCache, contentInfoCache };
}

export function photo(path: string): ContentItem {
  return { path, contentClass: "Photo", isDirectory: false, size: null, lastModified: null };
}

export function folderOf(directory: string, count: number, extension = "JPG"): ContentItem[] {
  return Array.from({ length: count }, (_, i) => photo(`${directory}/IMG_${String(i + 1).padStart(4, "0")}.${extension}`));
}

/**
 * The page's own caches over a store backend (in memory unless given; a
 * second call over the same backend is the next run), as the manager gets them.
 */
export function realCaches(backend: PreviewStoreBackend = memoryStoreBackend()) {
  return (revokeUrl: (url: string) => void) => {
    let made = 0;
    const caches = createCaches<ContentItem[]>({
      urls: { create: () => `blob:store/${++made}`, revoke: revokeUrl },
      backend,
      clock: { now: () => Date.now() },
    });
    return { previewCache: caches.previews, listCache: caches.listings, contentInfoCache: caches.contentInfo, store: caches.store };
  };
}

export type ManagerCaches = Pick<ContentManagerDeps, "previewCache" | "listCache" | "contentInfoCache">;

/** A manager over the real queue, the fake camera and the memory caches (or the caches `caches` builds). */
export function managerHarness<C extends ManagerCaches = ReturnType<typeof memoryCaches>>(options: {
  files: Record<string, ContentItem[]>;
  lastDirectory?: string | null;
  latency?: number;
  pageSize?: number;
  caches?: (revokeUrl: (url: string) => void) => C;
  eventChanges?: ContentManagerDeps["eventChanges"];
}) {
  const camera = fakeCamera({
    files: options.files,
    ...(options.latency !== undefined ? { latency: options.latency } : {}),
    ...(options.pageSize !== undefined ? { pageSize: options.pageSize } : {}),
  });
  const revoked: string[] = [];
  const revokeUrl = (url: string) => {
    revoked.push(url);
    camera.urls.live.delete(url);
  };
  const clock = { now: () => Date.now() };
  const queue = createCameraQueueSet({ clock, contentsApi: camera.api });
  const caches = (options.caches ?? memoryCaches)(revokeUrl) as C;
  const reports: string[] = [];
  const remembered: (string | null)[] = [];
  const manager = createContentManager({
    contents: queue.contentsApi,
    ...caches,
    listKey: (udn, directory) => `${udn}\u0000\u0000${directory}`,
    eventChanges: options.eventChanges ?? ((): ChangeWork => ({ relist: [], forgetPaths: [], forgetDirectories: [] })),
    clock,
    revokeUrl,
    shell: {
      rememberDirectory: (d) => void remembered.push(d),
      reportRelisted: (d) => void reports.push(`relisted ${d}`),
      reportListingFailure: (m) => void reports.push(`failed ${m}`),
      reportNoFullImage: () => void reports.push("noFullImage"),
      reportDeletion: (r) => void reports.push(`deleted ${r.started}`),
      reportReconnecting: () => void reports.push("reconnecting"),
      reportStorageGone: () => void reports.push("storageGone"),
    },
    lastDirectory: options.lastDirectory ?? null,
  });
  return { manager, camera, caches, revoked, reports, remembered, queue };
}

export function folder(path: string): ContentItem {
  return { path, contentClass: "Other", isDirectory: true, size: null, lastModified: null };
}

/** A card of the camera as its storage list names it. */
export function storage(name: string): CameraStorage {
  return { name, path: `/ccapi/ver120/contents/${name}`, readWrite: true, maxSize: 0, spaceSize: 0, contentsNumber: 0, isCameraCurrent: false, isViewed: false };
}

/** The manager over the page's real caches and camera-change rules. */
export const feedHarness = (options: Omit<Parameters<typeof managerHarness>[0], "caches">) => managerHarness({ ...options, caches: realCaches(), eventChanges });
export type FeedHarness = ReturnType<typeof feedHarness>;

/**
 * A session at the root of the card "sd" (its folders as `files` lists them),
 * the screen measured as the browse view does. The camera reads `files` at
 * every call, so a test changes the card by changing it.
 */
export function sessionAtRoot(files: Record<string, ContentItem[]>, options: { pageSize?: number; latency?: number; udn?: string } = {}): FeedHarness {
  const { udn = "uuid:1", ...camera } = options;
  const h = feedHarness({ files, lastDirectory: null, ...camera });
  h.manager.syncStorages([storage("sd")]);
  h.manager.setScreenful(24);
  h.manager.sessionEstablished(udn);
  return h;
}
