// The export manager as a React hook: one manager for the component's life,
// its state read through an external-store subscription.

import { useEffect, useState, useSyncExternalStore } from "react";
import { exportsApi } from "../bridge";
import { createExportManager, type ExportCommands, type ExportManager, type Notifier } from "./exportManager";

export function useExportManager(
  notify: Notifier,
  options: { api?: ExportCommands; cameraUdn?: () => string | null } = {},
): { manager: ExportManager; state: ReturnType<ExportManager["getState"]> } {
  const [manager] = useState(() =>
    createExportManager({ api: options.api ?? exportsApi, notify, ...(options.cameraUdn ? { cameraUdn: options.cameraUdn } : {}) }),
  );
  const state = useSyncExternalStore(manager.subscribe, manager.getState);
  // A page that did not start the job still shows it (after a reload or a crash of the page).
  useEffect(() => {
    void manager.reattach();
  }, [manager]);
  return { manager, state };
}
