// The camera manager as a React hook: one manager for the component's life,
// its state read through an external-store subscription, timers running while
// the component is mounted.

import { useEffect, useState, useSyncExternalStore } from "react";
import { createCameraManager, type CameraManager, type CameraManagerDeps } from "./cameraManager";

export function useCameraManager(deps: CameraManagerDeps): { manager: CameraManager; state: ReturnType<CameraManager["getState"]> } {
  const [manager] = useState(() => createCameraManager(deps));
  const state = useSyncExternalStore(manager.subscribe, manager.getState);
  useEffect(() => {
    manager.start();
    void manager.canAutoDiscover();
    return () => manager.stop();
  }, [manager]);
  return { manager, state };
}
