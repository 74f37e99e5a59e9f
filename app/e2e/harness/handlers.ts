// The fake backend's default replies: three cameras, one connected camera's
// status, no events, the platform answers of this desktop, and an export
// job that stops at a same-name conflict until it is answered.
import type { FakeHandler } from "../../src/bridge/fake.test-support";

export const CAMERAS = [1, 2, 3].map((n) => ({
  udn: `uuid:00000000-0000-0000-0000-00000000000${n}`,
  friendlyName: `EOS R${n}`,
  modelName: `Canon EOS R${n}`,
  serialNumber: `0123456789${n}`,
  nickname: n === 2 ? "工作室机位" : null,
  accessUrl: `http://127.0.0.1:${8080 + n}/ccapi`,
}));

const GB = 1024 * 1024 * 1024;

export function statusOf(udn: unknown) {
  const camera = CAMERAS.find((c) => c.udn === udn) ?? CAMERAS[0]!;
  return {
    camera,
    firmwareVersion: "1.3.1",
    serialNumber: camera.serialNumber,
    battery: { name: "LP-E6NH", level: "half", quality: "good" },
    storages: [
      { name: "card1", path: "/ccapi/ver110/contents/card1", readWrite: true, maxSize: 64 * GB, spaceSize: 21.5 * GB, contentsNumber: 1284, isCameraCurrent: true, isSelected: true },
      { name: "card2", path: "/ccapi/ver110/contents/card2", readWrite: true, maxSize: 128 * GB, spaceSize: 120 * GB, contentsNumber: 36, isCameraCurrent: false, isSelected: false },
    ],
    currentStorage: "card1",
    selectedStorage: "card1",
    storagesRead: true,
  };
}

const noEvents = { supported: false, battery: null, storages: null, currentStorage: null, added: [], deleted: [], updated: [] };

function fileResult(path: string, outcome: string, failureReason: string | null = null) {
  return { path, outcome, failureReason, verified: outcome === "Succeeded", bytesTransferred: outcome === "Succeeded" ? 4_200_000 : 0 };
}

/** An export that copies the first file, asks about the second and ends after the answer. */
function exportRun(): Record<string, FakeHandler> {
  let channel: unknown = null;
  let paths: string[] = [];
  const jobId = "job-1767000000000-0";
  return {
    start_export: (args, ctx) => {
      channel = args.onEvent;
      paths = ((args.request as { paths: string[] }).paths ?? []).slice();
      const send = (event: string, data: Record<string, unknown>) => ctx.send(channel, { event, data });
      send("started", { jobId, total: paths.length });
      send("progress", { jobId, completed: 0, total: paths.length, currentFile: paths[0], bytesTransferred: 1_048_576, fileBytes: 4_200_000 });
      send("fileDone", { jobId, result: fileResult(paths[0]!, "Succeeded") });
      send("progress", { jobId, completed: 1, total: paths.length, currentFile: paths[1], bytesTransferred: 0, fileBytes: 5_000_000 });
      send("conflict", { jobId, cameraFileName: paths[1]!.split("/").pop(), targetPath: `/home/u/Export/${paths[1]!.split("/").pop()}` });
      return { jobId };
    },
    resolve_conflict: (args, ctx) => {
      const send = (event: string, data: Record<string, unknown>) => ctx.send(channel, { event, data });
      const decision = args.decision as string;
      const rest = paths.slice(1).map((p) => fileResult(p, decision === "overwrite" ? "Succeeded" : "Skipped", decision === "skip" ? "ConflictSkipped" : null));
      for (const row of rest) send("fileDone", { jobId, result: row });
      const results = [fileResult(paths[0]!, "Succeeded"), ...rest];
      const count = (o: string) => results.filter((r) => r.outcome === o).length;
      send("finished", {
        jobId,
        state: "Completed",
        summary: { succeeded: count("Succeeded"), failed: 0, skipped: count("Skipped"), cancelled: 0 },
        job: { jobId, attempts: 1, phase: "Settled", succeeded: count("Succeeded"), total: results.length, unfinished: 0, resumable: 0, results },
      });
      return null;
    },
    cancel_export: () => null,
    discard_job: () => null,
  };
}

export function defaultHandlers(): Record<string, FakeHandler> {
  return {
    discovery_capabilities: () => ({ auto: true }),
    discover_cameras: () => CAMERAS,
    connect_camera: (args) => statusOf(args.udn),
    disconnect_camera: () => null,
    get_device_status: () => statusOf(CAMERAS[0]!.udn),
    select_storage: () => statusOf(CAMERAS[0]!.udn),
    poll_events: () => noEvents,
    watch_events: () => noEvents,
    list_contents: () => [],
    contents_number: () => ({ contentsNumber: 0, pageNumber: 0 }),
    preview_codec_status: () => ({ platform: "linux", canDecodeHeif: false, heifInstalled: null, hevcInstalled: null }),
    donate_capabilities: () => ({ share: false, save: "downloads" }),
    save_donate_code: () => ({ cancelled: false, path: "/home/u/Downloads/kova-donate.jpg" }),
    pick_export_directory: () => ({ available: false, picked: null }),
    "plugin:dialog|open": () => "/home/u/Export",
    save_log_file: () => ({ path: "/home/u/Downloads/kova-log.txt" }),
    save_diagnostic_report: () => ({ path: "/home/u/Downloads/kova-report.json" }),
    quit_app: () => null,
    ...exportRun(),
  };
}
