// The camera and export managers wired as the shell wires them, for browser
// tests under the loopback test host: every queued camera command is logged
// with its start and end, so a test can show that one runs at a time.

import { createExportDirectoryPicker } from "../adapters";
import { cameraApi, contentsApi, exportsApi, platformApi } from "../bridge";
import { systemClock } from "../domain/clock";
import { mostAtOnce } from "../domain/inFlight";
import { createCameraQueueSet } from "../queue";
import { createCameraManager } from "../managers/cameraManager";
import { pageCameraManagerDeps } from "../managers/cameraManagerHook";
import { createExportManager } from "../managers/exportManager";

export interface LoggedCommand {
  cmd: string;
  start: number;
  end: number | null;
  error: string | null;
}

function logged<T extends object>(api: T, calls: LoggedCommand[]): T {
  const out: Record<string, unknown> = {};
  for (const [name, fn] of Object.entries(api)) {
    out[name] = async (...args: unknown[]) => {
      const entry: LoggedCommand = { cmd: name, start: performance.now(), end: null, error: null };
      calls.push(entry);
      try {
        return await (fn as (...a: unknown[]) => Promise<unknown>)(...args);
      } catch (error) {
        entry.error = (error as { kind?: string })?.kind ?? String(error);
        throw error;
      } finally {
        entry.end = performance.now();
      }
    };
  }
  return out as T;
}

function createDevManagers() {
  const calls: LoggedCommand[] = [];
  const toasts: { tone: "info" | "error"; text: string }[] = [];
  const set = createCameraQueueSet({
    clock: systemClock,
    cameraApi: logged(cameraApi, calls),
    contentsApi: logged(contentsApi, calls),
  });
  const exports = createExportManager({
    api: exportsApi,
    notify: { info: (text) => toasts.push({ tone: "info", text }), error: (text) => toasts.push({ tone: "error", text }) },
  });
  const camera = createCameraManager(pageCameraManagerDeps(set, { exportLink: exports.link }));
  set.queue.subscribe(camera.noteCameraOutcome);
  camera.start();
  const picker = createExportDirectoryPicker(platformApi);

  /** The browse view's export: ask the folder picker, then start; no folder, no export. */
  async function exportWithPicker(paths: readonly string[]): Promise<boolean> {
    const target = await picker.pick();
    if (!target) return false;
    await exports.start(paths, target);
    return true;
  }

  return { camera, exports, queue: set, calls, toasts, exportWithPicker, mostInFlight: () => mostAtOnce(calls) };
}

let made: ReturnType<typeof createDevManagers> | null = null;

/** The managers for browser tests, made (and their timers started) on first use. */
export function devManagers() {
  made ??= createDevManagers();
  return made;
}
