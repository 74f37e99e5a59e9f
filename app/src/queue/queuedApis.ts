// The camera-bound facades of the bridge, each call sent through the camera
// request queue with its own priority; the deletion holds the queue through
// the exclusive gate, and its cancel goes straight to the backend so that it
// can reach the backend while the deletion runs.

import type { cameraApi as bridgeCameraApi, contentsApi as bridgeContentsApi } from "../bridge";
import type { BatchOptions, BatchResult, ExclusiveGate, RunOptions } from "./cameraQueue";

type CameraApi = typeof bridgeCameraApi;
type ContentsApi = typeof bridgeContentsApi;

/** Queue options of each queued operation; `canAutoDiscover` takes the defaults. */
export const QUEUE_OPTIONS = {
  camera: {
    discover: { priority: 0, head: false },
    connect: { priority: 0, head: false },
    disconnect: { priority: 0, head: false },
    status: { priority: 0, head: false },
    pollEvents: { priority: 0, head: false },
    // Occupies the queue until the backend's long poll returns.
    watchEvents: { priority: 0, head: false },
    selectStorage: { priority: 1, head: false },
    canAutoDiscover: {},
  },
  contents: {
    list: { priority: 1, head: false },
    number: { priority: 1, head: false },
    listPage: { priority: 1, head: false },
    info: { priority: 1, head: true },
    fullImage: { priority: 2, head: true },
    // A single thumbnail is one unit and is never interrupted.
    thumbnail: { priority: 3, head: false },
    thumbnailBatch: { priority: 3, head: false, preemptible: true },
  },
} as const satisfies { camera: Record<keyof CameraApi, RunOptions>; contents: Record<string, BatchOptions> };

export type QueuedCameraApi = CameraApi;

export type QueuedContentsApi = Omit<ContentsApi, "thumbnailBatch"> & {
  thumbnailBatch(paths: readonly string[], options?: BatchOptions): Promise<BatchResult<string, Awaited<ReturnType<ContentsApi["thumbnail"]>>>>;
};

export function queuedCameraApi(gate: ExclusiveGate, api: CameraApi): QueuedCameraApi {
  const q = gate.readQueue;
  const o = QUEUE_OPTIONS.camera;
  return {
    discover: (options) => q.run(() => api.discover(options), o.discover),
    canAutoDiscover: () => q.run(() => api.canAutoDiscover(), o.canAutoDiscover),
    connect: (udn, address) => q.run(() => api.connect(udn, address), o.connect),
    status: () => q.run(() => api.status(), o.status),
    selectStorage: (name) => q.run(() => api.selectStorage(name), o.selectStorage),
    disconnect: () => q.run(() => api.disconnect(), o.disconnect),
    pollEvents: () => q.run(() => api.pollEvents(), o.pollEvents),
    watchEvents: (hold) => q.run(() => api.watchEvents(hold), o.watchEvents),
  };
}

export function queuedContentsApi(gate: ExclusiveGate, api: ContentsApi): QueuedContentsApi {
  const q = gate.readQueue;
  const o = QUEUE_OPTIONS.contents;
  return {
    list: (directory) => q.run(() => api.list(directory), o.list),
    number: (directory) => q.run(() => api.number(directory), o.number),
    listPage: (directory, page) => q.run(() => api.listPage(directory, page), o.listPage),
    info: (paths) => {
      const list = [...paths];
      return q.run(() => api.info(list), o.info);
    },
    fullImage: (path, kind) => q.run(() => api.fullImage(path, kind), o.fullImage),
    thumbnail: (path) => q.run(() => api.thumbnail(path), o.thumbnail),
    thumbnailBatch: (paths, options = {}) =>
      q.runBatch(paths, (path) => api.thumbnail(path), {
        priority: options.priority ?? o.thumbnailBatch.priority,
        head: options.head ?? o.thumbnailBatch.head,
        preemptible: options.preemptible ?? o.thumbnailBatch.preemptible,
      }),
    deleteContents: (paths, onEvent) => {
      const list = [...paths];
      return gate.runExclusive(() => api.deleteContents(list, onEvent));
    },
    cancelDelete: () => api.cancelDelete(),
  };
}
