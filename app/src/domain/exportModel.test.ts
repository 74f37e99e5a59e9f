import { describe, expect, it } from "vitest";
import {
  endToastKind,
  exportAutoResumable,
  exportCancelling,
  exportManualRetry,
  exportPhase,
  exportReducer,
  exportResults,
  exportResumable,
  exportSucceeded,
  exportTotal,
  exportUnfinished,
  initialExportState,
  type ExportAction,
  type ExportState,
} from "./exportModel";
import type { ExportEvent, FileResult, RunState } from "./exportRecords";
import { finishedOf, row } from "./exportModel.test-support";

const target = { kind: "path", path: "/exports" } as const;
const msg = (message: ExportEvent): ExportAction => ({ type: "channelMessage", message });
const finished = (jobId: string, state: RunState, results: FileResult[]): ExportAction => msg(finishedOf(jobId, state, results));
const run = (actions: ExportAction[], from: ExportState = initialExportState) => actions.reduce(exportReducer, from);
const started = (jobId = "job-1", total = 3) => run([{ type: "startRequested", target, total }, msg({ event: "started", jobId, total })]);

describe("rounds and phases", () => {
  const cases: { name: string; actions: ExportAction[]; phase: string }[] = [
    { name: "nothing yet", actions: [], phase: "noExport" },
    { name: "start asked", actions: [{ type: "startRequested", target, total: 2 }], phase: "starting" },
    {
      name: "first progress",
      actions: [
        { type: "startRequested", target, total: 2 },
        msg({ event: "started", jobId: "j", total: 2 }),
        msg({ event: "progress", jobId: "j", completed: 0, total: 2, currentFile: "/a", bytesTransferred: 1, fileBytes: 9 }),
      ],
      phase: "exporting",
    },
    {
      name: "a conflict while starting",
      actions: [{ type: "startRequested", target, total: 2 }, msg({ event: "started", jobId: "j", total: 2 }), msg({ event: "conflict", jobId: "j", cameraFileName: "A.JPG", targetPath: "/e/A.JPG" })],
      phase: "awaitingDecision",
    },
    { name: "finished Failed without any result", actions: [{ type: "startRequested", target, total: 2 }, msg({ event: "started", jobId: "j", total: 2 }), finished("j", "Failed", [])], phase: "stopped" },
    {
      name: "finished with a failed file",
      actions: [{ type: "startRequested", target, total: 1 }, msg({ event: "started", jobId: "j", total: 1 }), finished("j", "Completed", [row("/a", "Failed", "DiskFull")])],
      phase: "stopped",
    },
    {
      name: "finished all well",
      actions: [{ type: "startRequested", target, total: 1 }, msg({ event: "started", jobId: "j", total: 1 }), finished("j", "Completed", [row("/a", "Succeeded")])],
      phase: "settled",
    },
    { name: "a start that failed before it began", actions: [{ type: "startRequested", target, total: 1 }, { type: "actionFailed", message: "相机没连上" }], phase: "noExport" },
  ];
  it.each(cases)("$name", ({ actions, phase }) => {
    expect(exportPhase(run(actions)).kind).toBe(phase);
  });

  it("a started message of another job starts afresh and keeps the target", () => {
    const before = run([msg({ event: "fileDone", jobId: "job-1", result: row("/a", "Succeeded") })], started("job-1", 3));
    expect(exportResults(before)).toHaveLength(1);
    const after = exportReducer(before, msg({ event: "started", jobId: "job-2", total: 5 }));
    expect(after).toMatchObject({ jobId: "job-2", round: { kind: "starting" }, scopeTotal: 5, target, optimistic: [] });
  });

  it("a started message of the same job keeps the scope asked for", () => {
    expect(exportReducer(started("j", 3), msg({ event: "started", jobId: "j", total: 7 })).scopeTotal).toBe(3);
  });

  it("ignores messages of other jobs and a snapshot of another job", () => {
    const state = started("j");
    for (const message of [
      msg({ event: "fileDone", jobId: "other", result: row("/a", "Succeeded") }),
      msg({ event: "progress", jobId: "other", completed: 0, total: 1, currentFile: "/a", bytesTransferred: 0, fileBytes: 0 }),
      msg({ event: "conflict", jobId: "other", cameraFileName: "A", targetPath: "/A" }),
      finished("other", "Completed", []),
    ]) {
      expect(exportReducer(state, message)).toBe(state);
    }
  });

  it("a repeated fileDone path replaces its row", () => {
    const state = run(
      [
        msg({ event: "fileDone", jobId: "j", result: row("/a", "Failed", "ConnectionLost") }),
        msg({ event: "fileDone", jobId: "j", result: row("/b", "Succeeded") }),
        msg({ event: "fileDone", jobId: "j", result: row("/a", "Succeeded") }),
      ],
      started("j", 2),
    );
    expect(exportResults(state).map((r) => [r.path, r.outcome])).toEqual([
      ["/a", "Succeeded"],
      ["/b", "Succeeded"],
    ]);
  });

  it("cancel marks only a running round", () => {
    expect(exportReducer(started("j"), { type: "cancelRequested" })).toEqual(started("j"));
    const running = exportReducer(started("j"), msg({ event: "progress", jobId: "j", completed: 0, total: 3, currentFile: "/a", bytesTransferred: 0, fileBytes: 0 }));
    const cancelling = exportReducer(running, { type: "cancelRequested" });
    expect(exportPhase(cancelling)).toEqual({ kind: "exporting", cancelling: true });
    // Later progress keeps the mark.
    expect(exportPhase(exportReducer(cancelling, msg({ event: "progress", jobId: "j", completed: 1, total: 3, currentFile: "/b", bytesTransferred: 0, fileBytes: 0 })))).toEqual({ kind: "exporting", cancelling: true });
  });

  const start: ExportAction = { type: "startRequested", target, total: 1 };
  const cancel: ExportAction = { type: "cancelRequested" };
  const progress = msg({ event: "progress", jobId: "j", completed: 0, total: 1, currentFile: "/a", bytesTransferred: 0, fileBytes: 0 });
  it.each([
    { name: "a start the backend has not named", actions: [start], cancelling: false },
    { name: "a cancel kept for an unnamed start", actions: [start, cancel], cancelling: true },
    { name: "a cancel kept until the named round runs", actions: [start, cancel, msg({ event: "started", jobId: "j", total: 1 }), progress], cancelling: true },
    { name: "a named round that has not run yet", actions: [start, msg({ event: "started", jobId: "j", total: 1 }), cancel], cancelling: false },
    { name: "a running round", actions: [start, msg({ event: "started", jobId: "j", total: 1 }), progress], cancelling: false },
    { name: "a running round cancelled", actions: [start, msg({ event: "started", jobId: "j", total: 1 }), progress, cancel], cancelling: true },
    { name: "a cancelled round that ended", actions: [start, msg({ event: "started", jobId: "j", total: 1 }), progress, cancel, finished("j", "Cancelled", [row("/a", "Cancelled")])], cancelling: false },
  ])("cancelling: $name", ({ actions, cancelling }) => {
    expect(exportCancelling(run(actions))).toBe(cancelling);
  });
});

describe("counts", () => {
  it("five failed, three lost with the connection: unfinished 5, resumable 3, manual retry 2", () => {
    const rows = [
      row("/1", "Failed", "ConnectionLost"),
      row("/2", "Failed", "ConnectionLost"),
      row("/3", "Failed", "ConnectionLost"),
      row("/4", "Failed", "DiskFull"),
      row("/5", "Failed", "IntegrityMismatch"),
      row("/6", "Succeeded"),
    ];
    // From the optimistic rows, and from the snapshot.
    const optimistic = run(rows.map((result) => msg({ event: "fileDone", jobId: "j", result })), started("j", 6));
    const settled = exportReducer(optimistic, finished("j", "Interrupted", rows));
    for (const state of [optimistic, settled]) {
      expect([exportUnfinished(state), exportResumable(state), exportManualRetry(state)]).toEqual([5, 3, 2]);
    }
  });

  it.each([
    ["one cancelled among successes", [row("/a", "Succeeded"), row("/b", "Cancelled")], "cancelled"],
    ["no cancelled file", [row("/a", "Succeeded"), row("/b", "Skipped")], "summary"],
  ] as const)("end toast: %s", (_name, rows, kind) => {
    expect(endToastKind(rows)).toBe(kind);
  });
});

describe("automatic resume", () => {
  const lostRows = [row("/a", "Succeeded"), row("/b", "Failed", "ConnectionLost")];
  it.each([
    { name: "a round interrupted by the connection", state: "Interrupted" as const, extra: [] as ExportAction[], count: 1 },
    { name: "a cancelled round", state: "Cancelled" as const, extra: [], count: 0 },
    { name: "a cancelled round after a failed retry", state: "Cancelled" as const, extra: [{ type: "retryRequested" }, { type: "actionFailed", message: "x" }] as ExportAction[], count: 0 },
    { name: "while a resume is starting", state: "Interrupted" as const, extra: [{ type: "resumeRequested" }] as ExportAction[], count: 0 },
  ])("$name: $count", ({ state, extra, count }) => {
    expect(exportAutoResumable(run([finished("j", state, lostRows), ...extra], started("j", 2)))).toBe(count);
  });
});

describe("a later round over a job with a snapshot", () => {
  const paths = Array.from({ length: 9 }, (_, i) => `/DCIM/100CANON/IMG_000${i + 1}.JPG`);
  const counts = (s: ExportState) => ({ succeeded: exportSucceeded(s), total: exportTotal(s), unfinished: exportUnfinished(s), resumable: exportResumable(s) });
  // Three files sent, then six lost (a dropped camera) or six refused (a busy one).
  it.each([
    { name: "resume after a drop", reason: "ConnectionLost", request: "resumeRequested" as const, end: "Interrupted" as const },
    { name: "retry after a busy camera", reason: "DeviceBusy", request: "retryRequested" as const, end: "Completed" as const },
  ])("$name: rows and counts follow each file as it finishes", ({ reason, request, end }) => {
    const first = paths.map((p, i) => (i < 3 ? row(p, "Succeeded") : row(p, "Failed", reason)));
    const stopped = run([...first.map((result) => msg({ event: "fileDone", jobId: "j", result })), finished("j", end, first)], started("j", 9));
    expect(counts(stopped)).toMatchObject({ succeeded: 3, total: 9, unfinished: 6 });

    let state = run([{ type: request }, msg({ event: "started", jobId: "j", total: 6 })], stopped);
    expect(counts(state)).toMatchObject({ succeeded: 3, total: 9, unfinished: 6 });
    for (let k = 1; k <= 6; k += 1) {
      state = exportReducer(state, msg({ event: "fileDone", jobId: "j", result: row(paths[2 + k]!, "Succeeded") }));
      expect(counts(state)).toEqual({ succeeded: 3 + k, total: 9, unfinished: 6 - k, resumable: reason === "ConnectionLost" ? 6 - k : 0 });
      expect(exportResults(state).map((r) => r.outcome)).toEqual(paths.map((_, i) => (i < 3 + k ? "Succeeded" : "Failed")));
    }
    const all = paths.map((p) => row(p, "Succeeded"));
    const settled = exportReducer(state, finished("j", "Completed", all));
    expect([exportPhase(settled).kind, counts(settled)]).toEqual(["settled", { succeeded: 9, total: 9, unfinished: 0, resumable: 0 }]);
  });

  it("a refused resume keeps the job's counts and total", () => {
    const rows = paths.map((p, i) => (i < 3 ? row(p, "Succeeded") : row(p, "Failed", "ConnectionLost")));
    const refused = run([finished("j", "Interrupted", rows), { type: "resumeRequested" }, { type: "resumeRefused", message: "x" }], started("j", 9));
    expect([exportPhase(refused).kind, counts(refused)]).toEqual(["stopped", { succeeded: 3, total: 9, unfinished: 6, resumable: 6 }]);
  });
});

describe("the file the progress card names", () => {
  const A = "/DCIM/100CANON/IMG_0011.JPG";
  const B = "/DCIM/100CANON/IMG_0012.JPG";
  const C = "/DCIM/100CANON/IMG_0002.JPG";
  const progress = (currentFile: string, bytesTransferred = 10, fileBytes = 100): ExportAction =>
    msg({ event: "progress", jobId: "j", completed: 0, total: 3, currentFile, bytesTransferred, fileBytes });
  const done = (path: string, outcome: FileResult["outcome"] = "Succeeded", bytesTransferred = 100): ExportAction =>
    msg({ event: "fileDone", jobId: "j", result: { ...row(path, outcome), bytesTransferred } });
  const asked: ExportAction = msg({ event: "conflict", jobId: "j", cameraFileName: "IMG_0002.JPG", targetPath: "/exports/IMG_0002.JPG" });
  const shown = (s: ExportState) => ({ asked: s.askedFile, file: s.progress?.currentFile ?? null, bytes: s.progress?.bytesTransferred ?? 0, of: s.progress?.fileBytes ?? 0 });
  it.each([
    { name: "its progress", actions: [progress(A, 40)], want: { asked: null, file: A, bytes: 40, of: 100 } },
    { name: "its end, keeping the size its progress gave", actions: [progress(A, 40), done(A)], want: { asked: null, file: A, bytes: 100, of: 100 } },
    { name: "a file that ended without a progress of its own", actions: [progress(A), done(A), done(B, "Succeeded", 70)], want: { asked: null, file: B, bytes: 70, of: 0 } },
    { name: "the file a waiting question is about", actions: [progress(A), done(A), done(B), asked], want: { asked: "IMG_0002.JPG", file: null, bytes: 0, of: 0 } },
    { name: "still the asked file once it is answered", actions: [progress(A), asked, { type: "conflictResolved" }], want: { asked: "IMG_0002.JPG", file: null, bytes: 0, of: 0 } },
    { name: "the asked file kept as it is", actions: [progress(A), asked, { type: "conflictResolved" }, done(C, "Skipped", 0)], want: { asked: null, file: C, bytes: 0, of: 0 } },
    { name: "the asked file replaced", actions: [progress(A), asked, { type: "conflictResolved" }, progress(C, 5, 50)], want: { asked: null, file: C, bytes: 5, of: 50 } },
  ] as { name: string; actions: ExportAction[]; want: ReturnType<typeof shown> }[])("$name", ({ actions, want }) => {
    expect(shown(run(actions, started("j", 3)))).toEqual(want);
  });

  it("a job taken up while its question waits names the asked file", () => {
    const job = finishedOf("j", "Running", [row(A, "Succeeded")]).job;
    const conflict = { cameraFileName: "IMG_0002.JPG", targetPath: "/exports/IMG_0002.JPG" };
    const state = exportReducer(initialExportState, { type: "attached", job: { jobId: "j", running: true, state: null, job, conflict, target, cameraUdn: null } });
    expect([exportPhase(state).kind, state.askedFile]).toEqual(["awaitingDecision", "IMG_0002.JPG"]);
  });
});
