// The camera manager as a React hook: one manager for the component's life,
// its state read through an external-store subscription, timers running while
// the component is mounted.

import { useLayoutEffect, useState, useSyncExternalStore } from "react";
import { localMemory } from "../adapters";
import { systemClock } from "../domain/clock";
import type { CameraQueueSet } from "../queue";
import { createCameraManager, type CameraManager, type CameraManagerDeps, type ContentLink, type ExportLink, type Timers } from "./cameraManager";

/** The page's own timers. */
export const pageTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

/** The camera manager's dependencies in the page: the given queue, local storage, the system clock and timers. */
export function pageCameraManagerDeps(set: CameraQueueSet, links: { exportLink?: ExportLink; content?: ContentLink } = {}): CameraManagerDeps {
  return {
    api: set.cameraApi,
    queue: set.queue,
    gate: set.gate,
    memory: localMemory,
    clock: systemClock,
    timers: pageTimers,
    ...links,
  };
}

export function useCameraManager(deps: CameraManagerDeps): { manager: CameraManager; state: ReturnType<CameraManager["getState"]> } {
  const [manager] = useState(() => createCameraManager(deps));
  const state = useSyncExternalStore(manager.subscribe, manager.getState);
  // Started before the first paint, so discovery does not wait for the first layout.
  useLayoutEffect(() => {
    manager.start();
    void manager.canAutoDiscover();
    return () => manager.stop();
  }, [manager]);
  return { manager, state };
}
