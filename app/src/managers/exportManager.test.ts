import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AttachedJob, ExportEvent, RunState } from "../domain/exportRecords";
import { finishedOf, row } from "../domain/exportModel.test-support";
import { camera, scriptedCamera, statusOf } from "./cameraManager.test-support";
import { NO_JOB, ROUND_ACTIVE, createExportManager, type ExportCommands } from "./exportManager";
import { leaveReconnection } from "./leaveReconnection";

const target = { kind: "path", path: "/exports" } as const;
/** A backend whose export commands hand the test each run's channel. */
function backend() {
  const calls: { cmd: string; args: unknown[] }[] = [];
  const channels: ((m: ExportEvent) => void)[] = [];
  const failures = new Map<string, { kind: string; message: string }>();
  const reply = <T>(cmd: string, args: unknown[], value: T): Promise<T> => {
    calls.push({ cmd, args });
    const failure = failures.get(cmd);
    return failure ? Promise.reject(failure) : Promise.resolve(value);
  };
  let starts = 0;
  // A held command answers only when the test lets it (a slow precheck).
  const held = new Map<string, { answer: (failure?: { kind: string; message: string }) => void }>();
  const holding = new Set<string>();
  const replyLater = <T>(cmd: string, args: unknown[], value: T): Promise<T> => {
    if (!holding.has(cmd)) return reply(cmd, args, value);
    calls.push({ cmd, args });
    return new Promise<T>((resolve, reject) => {
      held.set(cmd, { answer: (failure) => (failure ? reject(failure) : resolve(value)) });
    });
  };
  const api: ExportCommands = {
    start: (request, onEvent) => {
      channels.push(onEvent);
      starts += 1;
      return replyLater("start_export", [request], { jobId: `job-${starts}` });
    },
    retry: (jobId, onEvent) => {
      channels.push(onEvent);
      return replyLater("retry_job", [jobId], { jobId });
    },
    resume: (jobId, onEvent) => {
      channels.push(onEvent);
      return reply("resume_job", [jobId], { jobId });
    },
    cancel: (jobId) => reply("cancel_export", [jobId], undefined),
    discard: (jobId) => replyLater("discard_job", [jobId], undefined),
    resolveConflict: (jobId, decision, applyToAll) => reply("resolve_conflict", [jobId, decision, applyToAll], undefined),
  };
  const toasts: [string, string][] = [];
  const manager = createExportManager({
    api,
    notify: { info: (t) => toasts.push(["info", t]), error: (t) => toasts.push(["error", t]) },
  });
  const send = (message: ExportEvent) => channels.at(-1)!(message);
  const hold = (cmd: string) => holding.add(cmd);
  /** Lets the held command answer (with the failure, if given). */
  const release = async (cmd: string, failure?: { kind: string; message: string }) => {
    holding.delete(cmd);
    held.get(cmd)?.answer(failure);
    held.delete(cmd);
    await Promise.resolve();
    await Promise.resolve();
  };
  return { api, calls, channels, failures, toasts, manager, send, hold, release, names: () => calls.map((c) => c.cmd) };
}

async function startedJob(paths = ["/a", "/b"]) {
  const b = backend();
  const start = b.manager.start(paths, target);
  b.send({ event: "started", jobId: "job-1", total: paths.length });
  await start;
  return b;
}

describe("start", () => {
  it("shows the start toast, follows the channel and shows the end toast", async () => {
    const b = await startedJob();
    expect(b.toasts).toEqual([["info", "开始导出 2 个文件"]]);
    expect(b.manager.phase()).toEqual({ kind: "starting" });
    b.send({ event: "progress", jobId: "job-1", completed: 0, total: 2, currentFile: "/a", bytesTransferred: 5, fileBytes: 10 });
    expect([b.manager.currentFile(), b.manager.bytesTransferred(), b.manager.fileBytes()]).toEqual(["/a", 5, 10]);
    b.send({ event: "fileDone", jobId: "job-1", result: row("/a", "Succeeded") });
    b.send(finishedOf("job-1", "Completed", [row("/a", "Succeeded"), row("/b", "Skipped")]));
    expect(b.manager.phase()).toEqual({ kind: "settled" });
    expect(b.toasts.at(-1)).toEqual(["info", "导出结束：成功 1 · 失败 0 · 跳过 1 · 取消 0"]);
  });

  it("the end toast says cancelled as soon as one file was cancelled", async () => {
    const b = await startedJob();
    b.send(finishedOf("job-1", "Cancelled", [row("/a", "Succeeded"), row("/b", "Cancelled")]));
    expect(b.toasts.at(-1)).toEqual(["info", "已取消"]);
  });

  it("a failed start falls back so the user can try again, with the kind's text", async () => {
    const b = backend();
    b.failures.set("start_export", { kind: "NotConnected", message: "session missing" });
    await b.manager.start(["/a"], target);
    expect(b.manager.phase()).toEqual({ kind: "noExport" });
    expect(b.manager.getState().error).toBe(b.toasts.at(-1)![1].replace("出错了：", ""));
    expect(b.toasts.at(-1)![0]).toBe("error");
    expect(b.toasts.at(-1)![1]).not.toContain("session missing");
  });

  it("a space shortfall shows the backend's own message", async () => {
    const b = backend();
    b.failures.set("start_export", { kind: "InsufficientSpace", message: "还差 1.0 GB" });
    await b.manager.start(["/a"], target);
    expect(b.toasts.at(-1)).toEqual(["error", "出错了：还差 1.0 GB"]);
  });

  it("learns the job id from the reply when no message came first", async () => {
    const b = backend();
    await b.manager.start(["/a"], target);
    expect(b.manager.getState()).toMatchObject({ jobId: "job-1", scopeTotal: 1 });
  });

  it.each([
    ["no paths", [], target, /at least one/],
    ["an empty path", [""], target, /non-empty/],
    ["a path twice", ["/a", "/a"], target, /once/],
    ["no target", ["/a"], null, /folder target/],
    ["a path target without a path", ["/a"], { kind: "path", path: "" }, /folder target/],
  ])("refuses %s without a command or a state change", async (_name, paths, badTarget, message) => {
    const b = backend();
    await expect(b.manager.start(paths as string[], badTarget as never)).rejects.toThrow(message);
    expect(b.calls).toEqual([]);
    expect(b.toasts).toEqual([]);
    expect(b.manager.phase()).toEqual({ kind: "noExport" });
  });
});

describe("job commands", () => {
  it("cancelling while starting sends cancel_export and stays starting until a message arrives", async () => {
    const b = await startedJob();
    await b.manager.cancel();
    expect(b.names()).toEqual(["start_export", "cancel_export"]);
    expect(b.manager.phase()).toEqual({ kind: "starting" });
  });

  it("retry shows the unfinished count; resume shows its toast at the first progress only", async () => {
    const b = await startedJob(["/a", "/b", "/c"]);
    b.send(finishedOf("job-1", "Interrupted", [row("/a", "Failed", "ConnectionLost"), row("/b", "Failed", "ConnectionLost"), row("/c", "Failed", "DiskFull")]));
    await b.manager.resume();
    expect(b.manager.phase()).toEqual({ kind: "starting" });
    b.send({ event: "started", jobId: "job-1", total: 2 });
    expect(b.toasts.filter(([, t]) => t.startsWith("相机回来了"))).toEqual([]);
    for (const file of ["/a", "/b"]) b.send({ event: "progress", jobId: "job-1", completed: 0, total: 2, currentFile: file, bytesTransferred: 0, fileBytes: 1 });
    expect(b.toasts.filter(([, t]) => t.startsWith("相机回来了"))).toEqual([["info", "相机回来了，继续传 2 个文件"]]);
    b.send(finishedOf("job-1", "Completed", [row("/a", "Succeeded"), row("/b", "Succeeded"), row("/c", "Failed", "DiskFull")]));
    await b.manager.retry();
    expect(b.toasts.at(-1)).toEqual(["info", "重试 1 个文件"]);
    expect(b.names()).toEqual(["start_export", "resume_job", "retry_job"]);
  });

  it("a failed resume is reported and passed on to the heal step", async () => {
    const b = await startedJob();
    b.send(finishedOf("job-1", "Interrupted", [row("/a", "Failed", "ConnectionLost")]));
    b.failures.set("resume_job", { kind: "ConnectionFailed", message: "" });
    await expect(b.manager.resume()).rejects.toMatchObject({ kind: "ConnectionFailed" });
    expect(b.toasts.at(-1)![0]).toBe("error");
    expect(b.manager.phase()).toEqual({ kind: "stopped" });
  });

  it("answers a conflict with its toast", async () => {
    const b = await startedJob();
    const answers: [string, boolean, string | null][] = [
      ["overwrite", true, "将覆盖本机同名文件"],
      ["skip", false, "已跳过 A.JPG"],
      ["cancel", false, null],
    ];
    for (const [decision, all, toast] of answers) {
      b.send({ event: "conflict", jobId: "job-1", cameraFileName: "A.JPG", targetPath: "/exports/A.JPG" });
      expect(b.manager.phase()).toEqual({ kind: "awaitingDecision" });
      const before = b.toasts.length;
      await b.manager.decide(decision as never, all);
      expect(b.manager.getState().conflict).toBeNull();
      expect(b.toasts.slice(before)).toEqual(toast ? [["info", toast]] : []);
      expect(b.calls.at(-1)).toEqual({ cmd: "resolve_conflict", args: ["job-1", decision, all] });
    }
  });

  it("a failed discard still clears the job, with an informational toast", async () => {
    const b = await startedJob();
    b.failures.set("discard_job", { kind: "UnknownJob", message: "" });
    await b.manager.discard();
    expect(b.manager.phase()).toEqual({ kind: "noExport" });
    expect(b.toasts.at(-1)![0]).toBe("info");
    expect(b.toasts.at(-1)![1]).toMatch(/^出错了：/);
  });

  it.each([
    ["retry", (m: ReturnType<typeof backend>["manager"]) => m.retry()],
    ["resume", (m: ReturnType<typeof backend>["manager"]) => m.resume()],
    ["cancel", (m: ReturnType<typeof backend>["manager"]) => m.cancel()],
    ["discard", (m: ReturnType<typeof backend>["manager"]) => m.discard()],
    ["decide", (m: ReturnType<typeof backend>["manager"]) => m.decide("skip", false)],
  ])("%s without a job is refused", async (_name, op) => {
    const b = backend();
    await expect(op(b.manager)).rejects.toThrow(NO_JOB);
    expect(b.calls).toEqual([]);
  });

  it.each([
    ["start", (m: ReturnType<typeof backend>["manager"]) => m.start(["/c"], target)],
    ["retry", (m: ReturnType<typeof backend>["manager"]) => m.retry()],
    ["resume", (m: ReturnType<typeof backend>["manager"]) => m.resume()],
  ])("%s while a round is active is refused and keeps the running job's rows", async (_name, op) => {
    const b = await startedJob();
    b.send({ event: "fileDone", jobId: "job-1", result: row("/a", "Succeeded") });
    const before = b.manager.getState();
    await expect(op(b.manager)).rejects.toThrow(ROUND_ACTIVE);
    expect(b.manager.getState()).toBe(before);
    expect(b.names()).toEqual(["start_export"]);
  });

  it("refuses an unknown conflict answer", async () => {
    const b = await startedJob();
    b.send({ event: "conflict", jobId: "job-1", cameraFileName: "A.JPG", targetPath: "/exports/A.JPG" });
    await expect(b.manager.decide("rename" as never, false)).rejects.toThrow(/overwrite, skip or cancel/);
    expect(b.manager.getState().conflict).not.toBeNull();
  });
});

describe("with the camera manager's heal step", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  async function connectedCamera(b: ReturnType<typeof backend>) {
    const cam = scriptedCamera({ exportLink: b.manager.link });
    cam.script("discover_cameras", { value: [camera("a")] });
    cam.script("connect_camera", { value: statusOf("a") });
    cam.script("get_device_status", { value: statusOf("a") });
    cam.script("watch_events", { value: { added: [], deleted: [], updated: [] } });
    cam.script("poll_events", { value: { added: [], deleted: [], updated: [] } });
    const found = cam.manager.discover();
    await vi.advanceTimersByTimeAsync(100);
    await found;
    const connected = cam.manager.connectTo("a");
    await vi.advanceTimersByTimeAsync(100);
    await connected;
    cam.manager.start();
    return cam;
  }

  const interrupted = (state: RunState = "Interrupted") =>
    finishedOf("job-1", state, [row("/a", "Succeeded"), row("/b", "Failed", "ConnectionLost")]);
  const resumes = (b: ReturnType<typeof backend>) => b.names().filter((n) => n === "resume_job").length;
  const errorToasts = (b: ReturnType<typeof backend>) => b.toasts.filter(([kind]) => kind === "error").length;

  async function healing(endState: RunState) {
    const b = await startedJob();
    const cam = await connectedCamera(b);
    b.send(interrupted(endState));
    await vi.advanceTimersByTimeAsync(30_000);
    cam.manager.stop();
    return resumes(b);
  }

  it("resumes a job whose round the connection interrupted, once (the resumed round is active)", async () => {
    expect(await healing("Interrupted")).toBe(1);
  });

  it("never resumes a job whose last round was cancelled", async () => {
    expect(await healing("Cancelled")).toBe(0);
  });

  it.each(["UnknownJob", "ExportRunning", "TargetUnwritable"])(
    "a resume refused with %s is tried once and reported once, until the user acts or the job changes",
    async (kind) => {
      const b = await startedJob();
      const cam = await connectedCamera(b);
      b.failures.set("resume_job", { kind, message: "refused" });
      b.send(interrupted());
      // 0 s → 5 s: the first heal step tries, is refused and says so.
      await vi.advanceTimersByTimeAsync(5000 + 100);
      expect([resumes(b), errorToasts(b)]).toEqual([1, 1]);
      expect(cam.manager.phase()).toEqual({ kind: "connected" });
      // Another half minute: the job is held, the camera is not blamed, nobody is nagged.
      await vi.advanceTimersByTimeAsync(30_000);
      expect([resumes(b), errorToasts(b)]).toEqual([1, 1]);
      expect(cam.manager.phase()).toEqual({ kind: "connected" });
      expect(b.manager.phase()).toEqual({ kind: "stopped" });
      // The unfinished file is now the user's to retry.
      expect(b.manager.manualRetry()).toBe(1);
      // The job changes (a later round ended with a file lost to the connection): the heal step resumes it again.
      b.failures.delete("resume_job");
      b.send(interrupted());
      await vi.advanceTimersByTimeAsync(5000 + 100);
      expect(resumes(b)).toBe(2);
      cam.manager.stop();
    },
  );

  it("the user's retry lifts the hold", async () => {
    const b = await startedJob();
    const cam = await connectedCamera(b);
    b.failures.set("resume_job", { kind: "ExportRunning", message: "" });
    b.send(interrupted());
    await vi.advanceTimersByTimeAsync(5000 + 100);
    expect(b.manager.link.autoResumableCount()).toBe(0);
    b.failures.set("retry_job", { kind: "ExportRunning", message: "" });
    await b.manager.retry();
    expect(b.manager.link.autoResumableCount()).toBe(1);
    cam.manager.stop();
  });

  it("cancelling the reconnection and discarding the job: a heal step in flight neither reconnects nor resumes", async () => {
    const b = await startedJob();
    const cam = await connectedCamera(b);
    b.send(interrupted());
    cam.manager.noteUnreachable();
    cam.script("connect_camera", { value: statusOf("a"), ms: 4000 });
    // The step at 5 s finds the camera; its connect answers 4 s later.
    await vi.advanceTimersByTimeAsync(5000 + 1000);
    cam.calls.length = 0;
    b.hold("discard_job");
    const left = leaveReconnection(cam.manager, b.manager);
    await vi.advanceTimersByTimeAsync(5000);
    expect(cam.manager.getState().session).toBeNull();
    await b.release("discard_job");
    await left;
    await vi.advanceTimersByTimeAsync(15_000);
    expect(cam.names()).toEqual(["disconnect_camera"]);
    expect(cam.manager.getState().session).toBeNull();
    expect(b.names()).toEqual(["start_export", "discard_job"]);
    expect(b.manager.phase()).toEqual({ kind: "noExport" });
    cam.manager.stop();
  });

  it("a resume that fails with the connection keeps the reconnect-and-resume cycle", async () => {
    const b = await startedJob();
    const cam = await connectedCamera(b);
    b.failures.set("resume_job", { kind: "ConnectionFailed", message: "" });
    b.send(interrupted());
    await vi.advanceTimersByTimeAsync(5000 + 100);
    expect(resumes(b)).toBe(1);
    expect(cam.manager.phase()).toEqual({ kind: "reconnecting", attemptInFlight: false });
    // Each later step finds the camera, reconnects and tries again; the failure is told once.
    await vi.advanceTimersByTimeAsync(20_000);
    expect(resumes(b)).toBe(5);
    expect(errorToasts(b)).toBe(1);
    // Once a resume gets through, a later loss is told again.
    b.failures.delete("resume_job");
    await vi.advanceTimersByTimeAsync(5000 + 100);
    const through = resumes(b);
    expect(b.manager.phase()).toEqual({ kind: "starting" });
    b.send(interrupted());
    b.failures.set("resume_job", { kind: "ConnectionFailed", message: "" });
    await vi.advanceTimersByTimeAsync(5000 + 100);
    expect(resumes(b)).toBe(through + 1);
    expect(errorToasts(b)).toBe(2);
    cam.manager.stop();
  });
});

describe("a page that did not start the job takes it up", () => {
  const snapshotOf = (results: ReturnType<typeof row>[], total: number) => ({
    ...finishedOf("job-7", "Completed", results).job,
    total,
  });
  /** A backend whose attach reply the test settles, with the channel it was given. */
  function attachable() {
    const b = backend();
    let settle!: (value: AttachedJob | null) => void;
    let attachCalls = 0;
    b.api.attach = (onEvent) => {
      attachCalls += 1;
      b.channels.push(onEvent);
      return new Promise((resolve) => (settle = resolve));
    };
    return { ...b, settle: (value: AttachedJob | null) => settle(value), attachCalls: () => attachCalls };
  }

  it("shows the question the running round waits on, holds early messages, and answering it reaches the round", async () => {
    const b = attachable();
    const asked = b.manager.reattach();
    // A message sent right after the takeover may overtake the reply.
    b.send({ event: "fileDone", jobId: "job-7", result: row("/b", "Succeeded") });
    expect(b.manager.phase()).toEqual({ kind: "noExport" });
    b.settle({
      jobId: "job-7",
      running: true,
      state: null,
      job: snapshotOf([row("/a", "Succeeded")], 3),
      conflict: { cameraFileName: "C.JPG", targetPath: "/exports/C.JPG" },
      target,
      cameraUdn: "uuid:A",
    });
    await asked;
    expect(b.manager.phase()).toEqual({ kind: "awaitingDecision" });
    // Its files are that camera's: a reconnection resumes it only there.
    expect(b.manager.link.jobCameraUdn?.()).toBe("uuid:A");
    expect(b.manager.getState().conflict).toEqual({ cameraFileName: "C.JPG", targetPath: "/exports/C.JPG" });
    expect(b.manager.results().map((r) => r.path)).toEqual(["/a", "/b"]);
    expect(b.manager.total()).toBe(3);
    expect(b.manager.link.isRoundActive()).toBe(true);
    await b.manager.decide("overwrite", false);
    expect(b.calls.at(-1)).toEqual({ cmd: "resolve_conflict", args: ["job-7", "overwrite", false] });
    b.send(finishedOf("job-7", "Completed", [row("/a", "Succeeded"), row("/b", "Succeeded"), row("/c", "Succeeded")]));
    expect(b.manager.phase()).toEqual({ kind: "settled" });
    expect(b.toasts.at(-1)).toEqual(["info", "导出结束：成功 3 · 失败 0 · 跳过 0 · 取消 0"]);
  });

  const ended: [string, RunState, ReturnType<typeof row>[], string, number, string | null][] = [
    ["a settled round", "Completed", [row("/a", "Succeeded")], "settled", 0, "uuid:A"],
    ["a round that lost the camera", "Interrupted", [row("/a", "Succeeded"), row("/b", "Failed", "ConnectionLost")], "stopped", 1, "uuid:A"],
    ["a cancelled round", "Cancelled", [row("/a", "Cancelled")], "settled", 0, "uuid:A"],
    ["a round whose camera is not known", "Interrupted", [row("/b", "Failed", "ConnectionLost")], "stopped", 1, null],
  ];
  it.each(ended)("shows %s as it ended, with what may be resumed and on which camera", async (_, state, results, phase, resumable, udn) => {
    const b = attachable();
    const asked = b.manager.reattach();
    b.settle({ jobId: "job-7", running: false, state, job: finishedOf("job-7", state, results).job, conflict: null, target, cameraUdn: udn });
    await asked;
    expect(b.manager.phase().kind).toBe(phase);
    expect(b.manager.results()).toEqual(results);
    expect(b.manager.link.autoResumableCount()).toBe(resumable);
    expect(b.manager.link.jobCameraUdn?.()).toBe(udn);
    expect(b.manager.getState().target).toEqual(target);
  });

  it("asks once, and leaves a page without a job or with one of its own as it is", async () => {
    const none = attachable();
    const asked = none.manager.reattach();
    await none.manager.reattach();
    none.settle(null);
    await asked;
    expect(none.attachCalls()).toBe(1);
    expect(none.manager.phase()).toEqual({ kind: "noExport" });

    const own = attachable();
    const started = own.manager.start(["/x"], target);
    const later = own.manager.reattach();
    own.settle({ jobId: "job-7", running: false, state: "Completed", job: snapshotOf([row("/a", "Succeeded")], 1), conflict: null, target, cameraUdn: "uuid:A" });
    await later;
    await started;
    expect(own.manager.getState().jobId).toBe("job-1");
  });
});

describe("a new start over an earlier job", () => {
  async function finishedEarlier(state: RunState, rows: ReturnType<typeof row>[]) {
    const b = await startedJob(["/a", "/b"]);
    b.send(finishedOf("job-1", state, rows));
    return b;
  }
  const cancels = (b: ReturnType<typeof backend>) => b.calls.filter((c) => c.cmd === "cancel_export").map((c) => c.args[0]);

  it.each([
    { name: "the round's first message", named: (b: ReturnType<typeof backend>) => b.send({ event: "started", jobId: "job-2", total: 1 }) },
    { name: "the start's reply", named: (b: ReturnType<typeof backend>) => b.release("start_export") },
  ])("a cancel during the slow start waits for the new job's name and cancels it, named by $name", async ({ named }) => {
    const b = await finishedEarlier("Completed", [row("/a", "Succeeded"), row("/b", "Succeeded")]);
    b.hold("start_export");
    const start = b.manager.start(["/c"], target);
    await b.manager.cancel();
    // The earlier, finished job is not the one to cancel: nothing is sent yet.
    expect(b.names()).toEqual(["start_export", "start_export"]);
    expect(b.manager.phase()).toEqual({ kind: "starting" });
    await named(b);
    expect(cancels(b)).toEqual(["job-2"]);
    await b.release("start_export");
    await start;
    // The new round reports its cancelling until it ends Cancelled.
    b.send({ event: "progress", jobId: "job-2", completed: 0, total: 1, currentFile: "/c", bytesTransferred: 0, fileBytes: 9 });
    expect(b.manager.phase()).toEqual({ kind: "exporting", cancelling: true });
    b.send(finishedOf("job-2", "Cancelled", [row("/c", "Cancelled")]));
    expect(cancels(b)).toEqual(["job-2"]);
    expect(b.toasts.filter(([tone]) => tone === "error")).toEqual([]);
    expect(b.toasts.at(-1)).toEqual(["info", "已取消"]);
    expect(b.manager.getState().jobId).toBe("job-2");
  });

  it("a cancel during a retry not yet named is sent once the round is named", async () => {
    const b = await finishedEarlier("Interrupted", [row("/a", "Succeeded"), row("/b", "Failed", "DiskFull")]);
    b.hold("retry_job");
    const retry = b.manager.retry();
    await b.manager.cancel();
    expect(cancels(b)).toEqual([]);
    await b.release("retry_job");
    await retry;
    expect(cancels(b)).toEqual(["job-1"]);
  });

  it.each([
    { name: "a finished job", state: "Completed" as const, rows: [row("/a", "Succeeded"), row("/b", "Succeeded")], phase: "settled", unfinished: 0 },
    { name: "a job with files lost to the connection", state: "Interrupted" as const, rows: [row("/a", "Succeeded"), row("/b", "Failed", "ConnectionLost")], phase: "stopped", unfinished: 1 },
  ])("a start that fails after $name shows the failure and brings the earlier job back", async ({ state, rows, phase, unfinished }) => {
    const b = await finishedEarlier(state, rows);
    const earlier = b.manager.getState();
    b.failures.set("start_export", { kind: "InsufficientSpace", message: "还差 1.0 GB" });
    await b.manager.start(["/c", "/d", "/e"], target);
    expect(b.toasts.at(-1)).toEqual(["error", "出错了：还差 1.0 GB"]);
    expect(b.manager.getState()).toMatchObject({ jobId: "job-1", error: "还差 1.0 GB", snapshot: earlier.snapshot, target: earlier.target });
    expect(b.manager.phase().kind).toBe(phase);
    expect([b.manager.results(), b.manager.total(), b.manager.unfinished()]).toEqual([rows, 2, unfinished]);
    // The earlier job's lost file is again the heal step's to resume.
    expect(b.manager.link.autoResumableCount()).toBe(unfinished);
  });
});
