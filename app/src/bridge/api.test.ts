import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cameraApi, contentsApi, exportsApi, onQuitRequested, platformApi, toCameraChanges, toQuitRequest } from "./api";
import { askStartupReads, installTransport } from "./bridge";
import { backendCommands } from "./commands";
import { createFakeTransport, FakeRejection, type FakeTransport } from "./fake.test-support";
import type { ExportEvent } from "../domain/exportRecords";
import type { CameraEventDto, DeleteEvent, DeviceStatusDto, FileResultDto } from "./types";

let fake: FakeTransport;

beforeEach(() => {
  fake = createFakeTransport();
  installTransport(fake);
});

afterEach(() => installTransport(null));

const camera = {
  udn: "uuid:1",
  friendlyName: "R6",
  modelName: "R6",
  serialNumber: "123",
  nickname: null,
  accessUrl: "http://127.0.0.1:8080/ccapi",
};

const storage = (name: string, selected: boolean) => ({
  name,
  path: `/ccapi/ver100/contents/${name}`,
  readWrite: true,
  maxSize: 64,
  spaceSize: 32,
  contentsNumber: null,
  isCameraCurrent: !selected,
  isSelected: selected,
});

const status: DeviceStatusDto = {
  camera,
  firmwareVersion: "1.0",
  serialNumber: "123",
  battery: { name: "LP-E6", level: "full", quality: null },
  storages: [storage("sd1", false), storage("sd2", true)],
  currentStorage: "/ccapi/ver100/contents/sd1",
  selectedStorage: "sd2",
  storagesRead: true,
};

const failed: FileResultDto = {
  path: "/contents/sd1/100/A.JPG",
  outcome: "Failed",
  failureReason: "ConnectionLost",
  verified: false,
  bytesTransferred: 10,
};

describe("facades send the right command and arguments", () => {
  const noEvents = () => undefined;
  const target = { kind: "path" as const, path: "/tmp/out" };
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["discover, nothing given", () => cameraApi.discover(), "discover_cameras", {}],
    ["discover, both given", () => cameraApi.discover({ timeoutMs: 500, address: "10.0.0.2" }), "discover_cameras", { timeoutMs: 500, address: "10.0.0.2" }],
    ["canAutoDiscover", () => cameraApi.canAutoDiscover(), "discovery_capabilities", {}],
    ["connect without address", () => cameraApi.connect("uuid:1"), "connect_camera", { udn: "uuid:1" }],
    ["selectStorage", () => cameraApi.selectStorage("sd2"), "select_storage", { name: "sd2" }],
    ["watchEvents without hold", () => cameraApi.watchEvents(), "watch_events", { holdMs: null }],
    ["watchEvents with hold", () => cameraApi.watchEvents(2000), "watch_events", { holdMs: 2000 }],
    ["list of the root", () => contentsApi.list(null), "list_contents", {}],
    ["list of a directory", () => contentsApi.list("/contents/sd1/100"), "list_contents", { directory: "/contents/sd1/100" }],
    ["number", () => contentsApi.number("/d"), "contents_number", { directory: "/d" }],
    ["listPage", () => contentsApi.listPage("/d", 2), "list_contents_page", { directory: "/d", page: 2 }],
    ["info", () => contentsApi.info(["/a", "/b"]), "load_content_info", { paths: ["/a", "/b"] }],
    ["deleteContents", () => contentsApi.deleteContents(["/a"], noEvents), "delete_contents", { paths: ["/a"], onEvent: { __kovaChannel: 1 } }],
    ["start never sends a conflict policy", () => exportsApi.start({ target, paths: ["/a"] }, noEvents), "start_export", { request: { target, paths: ["/a"] }, onEvent: { __kovaChannel: 1 } }],
    ["tree target", () => exportsApi.start({ target: { kind: "tree", uri: "u", name: "n" }, paths: [] }, noEvents), "start_export", { request: { target: { kind: "tree", uri: "u", name: "n" }, paths: [] }, onEvent: { __kovaChannel: 1 } }],
    ["resolveConflict", () => exportsApi.resolveConflict("job-1-0", "skip", true), "resolve_conflict", { jobId: "job-1-0", decision: "skip", applyToAll: true }],
    ["codec page", () => platformApi.openCodecPage("hevc-oem"), "open_codec_page", { component: "hevc-oem", channel: "web" }],
    ["report before persistence is known", () => platformApi.saveDiagnosticReport([]), "save_diagnostic_report", { cache: [] }],
    ["report with persistence", () => platformApi.saveDiagnosticReport([], "granted"), "save_diagnostic_report", { cache: [], storagePersisted: "granted" }],
    ["log export sends no path", () => platformApi.saveLogFile(), "save_log_file", {}],
    ["save tip code", () => platformApi.saveDonateCode("dark"), "save_donate_code", { theme: "dark" }],
  ];

  it.each(cases)("%s", async (_name, run, cmd, args) => {
    await run().catch(() => undefined);
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0]).toEqual({ id: 1, cmd, args });
  });

  it("has one function per command, each with its own name", async () => {
    const sent = new Set<string>();
    for (const fn of Object.values(backendCommands)) {
      await (fn as (args: Record<string, unknown>) => Promise<unknown>)({}).catch(() => undefined);
    }
    for (const call of fake.calls) sent.add(call.cmd);
    expect(Object.keys(backendCommands)).toHaveLength(33);
    expect(sent.size).toBe(33);
  });
});

describe("adapters reshape replies", () => {
  it("names the viewed storage from the selection", async () => {
    fake.on("get_device_status", () => status);
    const result = await cameraApi.status();
    expect(result.viewedStorage).toBe("sd2");
    expect(result.storages.map((s) => [s.name, s.isViewed])).toEqual([
      ["sd1", false],
      ["sd2", true],
    ]);
    expect(result.storages[1]).not.toHaveProperty("isSelected");
    expect(result.camera).toEqual(camera);
    expect(result.camera).not.toBe(status.camera);
    expect(result).not.toHaveProperty("storagesUnread");
  });

  it("tells a storage list the camera was too busy to give from a camera without cards", async () => {
    fake.on("get_device_status", () => ({ ...status, storages: [], storagesRead: false }));
    expect(await cameraApi.status()).toMatchObject({ storages: [], storagesUnread: true });
  });

  const event = (over: Partial<CameraEventDto>): CameraEventDto => ({
    supported: true,
    battery: null,
    storages: null,
    currentStorage: null,
    added: [],
    deleted: [],
    updated: [],
    ...over,
  });

  const viewed = { ...storage("sd1", true), isViewed: true } as Record<string, unknown>;
  delete viewed.isSelected;

  it.each<[string, CameraEventDto, unknown]>([
    ["unsupported, whatever it holds", event({ supported: false, added: ["/a"] }), null],
    ["nulls left out", event({ added: ["/a"] }), { added: ["/a"], deleted: [], updated: [] }],
    [
      "parts given",
      event({ currentStorage: "/s", storages: [storage("sd1", true)], battery: { name: null, level: "half", quality: null } }),
      {
        battery: { name: null, level: "half", quality: null },
        storages: [viewed],
        currentStorage: "/s",
        added: [],
        deleted: [],
        updated: [],
      },
    ],
  ])("camera changes: %s", (_name, dto, expected) => {
    expect(toCameraChanges(dto)).toStrictEqual(expected);
  });

  it("lists directories as class Other with the directory flag", async () => {
    fake.on("list_contents", () => [
      { path: "/contents/sd1/100", mediaType: "Directory", isDirectory: true, size: null, lastModified: null },
      { path: "/contents/sd1/A.CR3", mediaType: "Photo", isDirectory: false, size: null, lastModified: null },
    ]);
    const items = await contentsApi.list();
    expect(items.map((i) => [i.contentClass, i.isDirectory])).toEqual([
      ["Other", true],
      ["Photo", false],
    ]);
  });

  it("renames the contents count", async () => {
    fake.on("contents_number", () => ({ contentsNumber: 250, pageNumber: 3 }));
    expect(await contentsApi.number(null)).toEqual({ contents: 250, pages: 3 });
  });

  it.each<[string, unknown, unknown]>([
    ["codec status", { platform: "macos", canDecodeHeif: true, heifInstalled: null, hevcInstalled: "yes" }, { platform: "macos", canDecodeHeif: true, heifInstalled: null, hevcInstalled: null }],
    ["codec status, truthy non-boolean", { platform: "android", canDecodeHeif: 1, heifInstalled: false, hevcInstalled: true }, { platform: "android", canDecodeHeif: false, heifInstalled: false, hevcInstalled: true }],
  ])("%s", async (_name, reply, expected) => {
    fake.on("preview_codec_status", () => reply);
    expect(await platformApi.previewCodecStatus()).toEqual(expected);
  });

  it.each<[unknown, unknown]>([
    [{ share: false, save: "downloads" }, { share: false, save: "downloads" }],
    [{ share: "true", save: "cloud" }, { share: false, save: null }],
  ])("donate capabilities %j", async (reply, expected) => {
    fake.on("donate_capabilities", () => reply);
    expect(await platformApi.donateCapabilities()).toEqual(expected);
  });

  it("fills a missing saved path with null", async () => {
    fake.on("save_donate_code", () => ({ cancelled: false }));
    expect(await platformApi.saveDonateCode("light")).toEqual({ cancelled: false, path: null });
  });

  it("reads the folder picker's answer", async () => {
    fake.on("pick_export_directory", () => ({ available: false, picked: null }));
    expect(await platformApi.pickExportDirectory()).toEqual({ available: false, picked: null });
  });

  it("asks the shell's folder dialog for one folder with the title", async () => {
    fake.on("plugin:dialog|open", () => "/home/u/Export");
    expect(await platformApi.openFolderDialog("选择导出目录")).toBe("/home/u/Export");
    expect(fake.calls[0]?.args).toEqual({ title: "选择导出目录", directory: true, multiple: false });
    fake.on("plugin:dialog|open", () => null);
    expect(await platformApi.openFolderDialog("选择导出目录")).toBeNull();
  });
});

describe("start-up reads", () => {
  const codecStatus = { heif: "available" };

  it("are asked once at start; the first call of each takes that answer, later calls ask again", async () => {
    fake.on("preview_codec_status", () => codecStatus);
    fake.on("discovery_capabilities", () => ({ auto: true }));
    askStartupReads();
    expect(fake.calls.map((c) => c.cmd)).toEqual(["preview_codec_status", "discovery_capabilities"]);
    await fake.flush();
    expect(await backendCommands.previewCodecStatus()).toEqual(codecStatus);
    expect(await cameraApi.canAutoDiscover()).toBe(true);
    expect(fake.calls).toHaveLength(2);
    expect(await cameraApi.canAutoDiscover()).toBe(true);
    expect(await backendCommands.previewCodecStatus()).toEqual(codecStatus);
    expect(fake.calls.map((c) => c.cmd)).toEqual([
      "preview_codec_status",
      "discovery_capabilities",
      "discovery_capabilities",
      "preview_codec_status",
    ]);
  });

  it("a read that failed fails its first call as sent, unhandled by nobody, and the next call asks afresh", async () => {
    let fail = true;
    fake.on("preview_codec_status", () => {
      if (fail) throw { kind: "Unknown", message: "探测失败" };
      return codecStatus;
    });
    askStartupReads();
    await fake.flush();
    fail = false;
    await expect(backendCommands.previewCodecStatus()).rejects.toEqual({ kind: "Unknown", message: "探测失败" });
    expect(await backendCommands.previewCodecStatus()).toEqual(codecStatus);
  });

  it("a transport installed after them does not answer from the old one", async () => {
    fake.on("discovery_capabilities", () => ({ auto: true }));
    askStartupReads();
    const next = createFakeTransport({ discovery_capabilities: () => ({ auto: false }) });
    installTransport(next);
    expect(await cameraApi.canAutoDiscover()).toBe(false);
    expect(next.calls.map((c) => c.cmd)).toEqual(["discovery_capabilities"]);
  });
});

describe("failures", () => {
  it.each(["NoPreview", "NoThumbnail"])("a full image with %s is null", async (kind) => {
    fake.on("get_full_image", () => {
      throw { kind, message: "x" };
    });
    expect(await contentsApi.fullImage("/a", "main")).toBeNull();
  });

  it("any other full-image error passes through as sent", async () => {
    fake.on("get_full_image", () => {
      throw { kind: "PreviewFailed", message: "相机没有响应" };
    });
    await expect(contentsApi.fullImage("/a", "display")).rejects.toEqual({ kind: "PreviewFailed", message: "相机没有响应" });
  });

  it("a thumbnail passes NoThumbnail through", async () => {
    fake.on("get_thumbnail", () => {
      throw { kind: "NoThumbnail", message: "" };
    });
    await expect(contentsApi.thumbnail("/a")).rejects.toMatchObject({ kind: "NoThumbnail" });
  });

  it("a plain-text rejection reaches the caller as text", async () => {
    fake.on("get_thumbnail", () => {
      throw new FakeRejection("invalid args `path` for command `get_thumbnail`: bad type");
    });
    await expect(contentsApi.thumbnail("/a")).rejects.toBe("invalid args `path` for command `get_thumbnail`: bad type");
  });

  it("an unknown command is rejected with the router's text", async () => {
    await expect(backendCommands.quitApp()).rejects.toBe("Command quit_app not found");
  });

  it("a thumbnail batch settles each path on its own", async () => {
    fake.on("get_thumbnail", (args) => {
      if (args.path === "/bad") throw { kind: "ThumbnailFailed", message: "x" };
      const out = new Uint8Array(4 + 2);
      new DataView(out.buffer).setUint32(0, 2);
      out.set([0x7b, 0x7d], 4);
      return out;
    });
    const batch = await contentsApi.thumbnailBatch(["/a", "/bad"]);
    expect(batch.skipped).toEqual([]);
    expect(batch.results.map((r) => r?.status)).toEqual(["fulfilled", "rejected"]);
    const first = batch.results[0];
    expect(first?.status === "fulfilled" && first.value.blob.type).toBe("image/jpeg");
  });
});

describe("channels", () => {
  it("delivers deletion messages in order, before the reply", async () => {
    const seen: string[] = [];
    fake.on("delete_contents", (args, ctx) => {
      const paths = args.paths as string[];
      ctx.send(args.onEvent, { event: "started", data: { total: paths.length } });
      paths.forEach((path, i) =>
        ctx.send(args.onEvent, { event: "fileDone", data: { done: i + 1, total: paths.length, path, outcome: "Deleted" } }),
      );
      ctx.send(args.onEvent, { event: "surprise", data: {} });
      ctx.send(args.onEvent, {
        event: "finished",
        data: {
          summary: { total: 3, deleted: 3, alreadyGone: 0, protected: 0, storageUnavailable: 0, busy: 0, interrupted: 0, cancelled: 0, failed: 0 },
        },
      });
      return null;
    });
    const events: DeleteEvent[] = [];
    await contentsApi.deleteContents(["/contents/a", "/contents/b", "/contents/c"], (e) => {
      events.push(e);
      seen.push(e.event === "fileDone" ? `fileDone ${e.done}` : e.event);
    });
    seen.push("reply");
    expect(seen).toEqual(["started", "fileDone 1", "fileDone 2", "fileDone 3", "finished", "reply"]);
    expect(events[1]).toEqual({ event: "fileDone", done: 1, total: 3, path: "/contents/a", outcome: "Deleted" });
    expect(fake.openChannels).toBe(0);
  });

  it("keeps an export channel open after the reply, until finished", async () => {
    let channelRef: unknown;
    fake.on("start_export", (args) => {
      channelRef = args.onEvent;
      return { jobId: "job-1-0" };
    });
    const events: ExportEvent[] = [];
    expect(await exportsApi.start({ target: { kind: "path", path: "/o" }, paths: [failed.path] }, (e) => events.push(e))).toEqual({ jobId: "job-1-0" });
    fake.send(channelRef, { event: "started", data: { jobId: "job-1-0", total: 1 } });
    fake.send(channelRef, { event: "fileDone", data: { jobId: "job-1-0", result: failed } });
    fake.send(channelRef, {
      event: "finished",
      data: {
        jobId: "job-1-0",
        state: "Interrupted",
        summary: { succeeded: 0, failed: 1, skipped: 0, cancelled: 0 },
        job: { jobId: "job-1-0", attempts: 1, phase: "Stopped", succeeded: 0, total: 1, unfinished: 1, resumable: 1, results: [failed] },
      },
    });
    fake.send(channelRef, { event: "started", data: { jobId: "late", total: 9 } });
    await fake.flush();
    expect(events.map((e) => e.event)).toEqual(["started", "fileDone", "finished"]);
    expect(events[2]).toMatchObject({ state: "Interrupted", job: { phase: "Stopped", resumable: 1, results: [failed] } });
    expect(fake.openChannels).toBe(0);
  });

  it("takes up the backend's job with a channel of its own, copied field by field", async () => {
    const reply = {
      jobId: "job-3-1",
      running: true,
      state: null,
      job: { jobId: "job-3-1", attempts: 1, phase: "InProgress", succeeded: 0, total: 2, unfinished: 0, resumable: 0, results: [] },
      conflict: { cameraFileName: "A.JPG", targetPath: "/out/A.JPG" },
      target: { kind: "path", path: "/out" },
      cameraUdn: "uuid:A",
    };
    let channelRef: unknown;
    fake.on("attach_export", (args) => {
      channelRef = args.onEvent;
      return reply;
    });
    const seen: ExportEvent[] = [];
    const attached = await exportsApi.attach((e) => seen.push(e));
    expect(attached).toEqual(reply);
    expect(attached?.conflict).not.toBe(reply.conflict);
    expect(attached?.target).not.toBe(reply.target);
    fake.send(channelRef, { event: "fileDone", data: { jobId: "job-3-1", result: failed } });
    await fake.flush();
    expect(seen).toEqual([{ event: "fileDone", jobId: "job-3-1", result: failed }]);
    // A job whose camera the backend does not know comes without one.
    fake.on("attach_export", () => ({ ...reply, cameraUdn: "" }));
    expect((await exportsApi.attach(() => undefined))?.cameraUdn).toBeNull();
    fake.on("attach_export", () => null);
    expect(await exportsApi.attach(() => undefined)).toBeNull();
  });

  it("drops the channel of a call that failed", async () => {
    fake.on("retry_job", () => {
      throw { kind: "UnknownJob", message: "任务不存在或已结束" };
    });
    await expect(exportsApi.retry("job-9-9", () => undefined)).rejects.toMatchObject({ kind: "UnknownJob" });
    expect(fake.openChannels).toBe(0);
  });

  it("gives each call a channel of its own", async () => {
    fake.on("resume_job", () => ({ jobId: "j" }));
    await exportsApi.resume("j", () => undefined);
    await exportsApi.resume("j", () => undefined);
    expect(fake.calls.map((c) => c.args.onEvent)).toEqual([{ __kovaChannel: 1 }, { __kovaChannel: 2 }]);
  });
});

describe("quit requests", () => {
  it.each<[string, unknown, { runningJobs: number; unfinishedFiles: number }]>([
    ["object", { runningJobs: 1, unfinishedFiles: 2 }, { runningJobs: 1, unfinishedFiles: 2 }],
    ["negative and fractional counts", { runningJobs: -1, unfinishedFiles: 3.9 }, { runningJobs: 0, unfinishedFiles: 3 }],
    ["non-finite count", { runningJobs: Infinity, unfinishedFiles: "2" }, { runningJobs: 0, unfinishedFiles: 0 }],
    ["bare 2.7", 2.7, { runningJobs: 2, unfinishedFiles: 0 }],
    ["bare 0", 0, { runningJobs: 1, unfinishedFiles: 0 }],
    ["text", "quit", { runningJobs: 1, unfinishedFiles: 0 }],
    ["null", null, { runningJobs: 1, unfinishedFiles: 0 }],
    ["array", [1, 2], { runningJobs: 1, unfinishedFiles: 0 }],
  ])("payload %s", (_name, payload, expected) => {
    expect(toQuitRequest(payload)).toEqual(expected);
  });

  it("passes every event on until unsubscribed", async () => {
    const seen: unknown[] = [];
    const stop = onQuitRequested((r) => seen.push(r));
    await fake.flush();
    fake.emit("quit://requested", { runningJobs: 1, unfinishedFiles: 0 });
    fake.emit("other://event", { runningJobs: 5 });
    await fake.flush();
    stop();
    fake.emit("quit://requested", 3);
    await fake.flush();
    expect(seen).toEqual([{ runningJobs: 1, unfinishedFiles: 0 }]);
  });

  it("honours an unsubscribe asked for before the subscription was set up", async () => {
    const seen: unknown[] = [];
    const stop = onQuitRequested((r) => seen.push(r));
    stop();
    fake.emit("quit://requested", 1);
    await fake.flush();
    expect(seen).toEqual([]);
  });
});
