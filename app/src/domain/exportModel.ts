// The one export job as the front end follows it: built from the user's
// requests and the messages of the job's channel, with optimistic per-file
// rows until the finished message brings the backend's snapshot.

import type { AttachedJob, ExportEvent, ExportSummary, ExportTarget, FileResult, JobSnapshot, RunState } from "./exportRecords";

export type ExportRound =
  | { kind: "none" }
  | { kind: "starting" }
  | { kind: "running"; cancelling: boolean }
  | { kind: "ended"; state: RunState };

export interface ExportState {
  jobId: string | null;
  round: ExportRound;
  scopeTotal: number;
  snapshot: JobSnapshot | null;
  optimistic: FileResult[];
  conflict: { cameraFileName: string; targetPath: string } | null;
  target: ExportTarget | null;
  error: string | null;
  /**
   * The file the round last reported on, with its bytes: from its progress,
   * or from its fileDone when the progress throttle sent none for it.
   */
  progress: { currentFile: string; bytesTransferred: number; fileBytes: number } | null;
  /**
   * The name of the file the round's latest same-name question is about,
   * until the round reports on a file again: the question comes before any
   * progress of its file, so `progress` still names the file before.
   */
  askedFile: string | null;
  /**
   * How the job's last round ended, kept across a later failed request: the
   * heal step must not resume a job the user cancelled.
   */
  lastRunState: RunState | null;
  /**
   * A resume was refused for a reason another attempt cannot cure (the
   * backend no longer knows the job, another export runs, the target is
   * refused): the heal step leaves the job alone until the user acts on it
   * or the job changes, instead of repeating the refusal every few seconds.
   */
  resumeHeld: boolean;
  /**
   * The camera (udn) the job's files come from, or null when not known. A
   * resume goes only to this camera.
   */
  cameraUdn: string | null;
  /**
   * A start, retry or resume was sent and the backend has not yet named its
   * round (no `started` message, no reply). The backend cannot cancel a round
   * it has not started; a cancel asked for meanwhile waits for the name.
   */
  roundPending: boolean;
  /** The user asked to cancel the current round (maybe before it was named). */
  cancelAsked: boolean;
  /**
   * The job a pending start would replace, as it was: it comes back when the
   * start fails, since the backend keeps it then.
   */
  earlier: ExportState | null;
}

export type ExportAction =
  | { type: "startRequested"; target: ExportTarget; total: number; cameraUdn?: string | null }
  | { type: "retryRequested" }
  | { type: "resumeRequested" }
  | { type: "cancelRequested" }
  | { type: "discarded" }
  | { type: "conflictResolved" }
  | { type: "actionFailed"; message: string }
  | { type: "resumeRefused"; message: string }
  | { type: "channelMessage"; message: ExportEvent }
  | { type: "attached"; job: AttachedJob };

export type ExportPhase =
  | { kind: "noExport" }
  | { kind: "awaitingDecision" }
  | { kind: "starting" }
  | { kind: "exporting"; cancelling: boolean }
  | { kind: "stopped" }
  | { kind: "settled" };

export const initialExportState: ExportState = {
  jobId: null,
  round: { kind: "none" },
  scopeTotal: 0,
  snapshot: null,
  optimistic: [],
  conflict: null,
  target: null,
  error: null,
  progress: null,
  askedFile: null,
  lastRunState: null,
  resumeHeld: false,
  cameraUdn: null,
  roundPending: false,
  cancelAsked: false,
  earlier: null,
};

function onMessage(state: ExportState, message: ExportEvent): ExportState {
  if (message.event === "started") {
    if (state.jobId !== null && state.jobId !== message.jobId) {
      return {
        ...initialExportState,
        jobId: message.jobId,
        round: { kind: "starting" },
        scopeTotal: message.total,
        target: state.target,
        cameraUdn: state.cameraUdn,
        cancelAsked: state.cancelAsked,
      };
    }
    return {
      ...state,
      jobId: message.jobId,
      round: { kind: "starting" },
      scopeTotal: state.scopeTotal > 0 ? state.scopeTotal : message.total,
      error: null,
      resumeHeld: false,
      roundPending: false,
      earlier: null,
    };
  }
  // Every other message belongs to the current job only.
  if (state.jobId === null || message.jobId !== state.jobId) return state;
  switch (message.event) {
    case "progress":
      return {
        ...state,
        round: { kind: "running", cancelling: state.round.kind === "running" ? state.round.cancelling : state.cancelAsked },
        progress: { currentFile: message.currentFile, bytesTransferred: message.bytesTransferred, fileBytes: message.fileBytes },
        askedFile: null,
      };
    case "fileDone": {
      const { result } = message;
      const at = state.optimistic.findIndex((row) => row.path === result.path);
      const optimistic = at < 0 ? [...state.optimistic, result] : state.optimistic.map((row, i) => (i === at ? result : row));
      // Small files often end without a progress of their own: the card
      // follows the file that was last sent, not the one last in progress.
      const fileBytes = state.progress?.currentFile === result.path ? state.progress.fileBytes : 0;
      return { ...state, optimistic, progress: { currentFile: result.path, bytesTransferred: result.bytesTransferred, fileBytes }, askedFile: null };
    }
    case "conflict": {
      // A question needs a round to answer it.
      if (state.round.kind === "none") return state;
      const round: ExportRound = state.round.kind === "starting" ? { kind: "running", cancelling: state.cancelAsked } : state.round;
      return {
        ...state,
        round,
        conflict: { cameraFileName: message.cameraFileName, targetPath: message.targetPath },
        // The bytes were the file before's; the card names the file asked about.
        progress: null,
        askedFile: message.cameraFileName,
      };
    }
    case "finished":
      if (message.job.jobId !== state.jobId) return state;
      return {
        ...state,
        round: { kind: "ended", state: message.state },
        snapshot: message.job,
        optimistic: [...message.job.results],
        conflict: null,
        progress: null,
        askedFile: null,
        lastRunState: message.state,
        resumeHeld: false,
        roundPending: false,
        cancelAsked: false,
      };
    default:
      return state;
  }
}

/**
 * Takes up the job the backend reports, unless this page already follows a
 * job of its own. A running round counts its rows as they come (no snapshot
 * yet, as for a round this page started); an ended one shows its snapshot.
 */
function onAttached(state: ExportState, attached: AttachedJob): ExportState {
  if (state.jobId !== null || state.round.kind !== "none") return state;
  const rows = [...attached.job.results];
  if (attached.running) {
    return {
      ...initialExportState,
      jobId: attached.jobId,
      round: { kind: "running", cancelling: false },
      scopeTotal: attached.job.total,
      optimistic: rows,
      conflict: attached.conflict ? { ...attached.conflict } : null,
      askedFile: attached.conflict?.cameraFileName ?? null,
      target: attached.target,
      cameraUdn: attached.cameraUdn,
    };
  }
  const ended: RunState = attached.state ?? "Failed";
  return {
    ...initialExportState,
    jobId: attached.jobId,
    round: { kind: "ended", state: ended },
    scopeTotal: attached.job.total,
    snapshot: attached.job,
    optimistic: rows,
    target: attached.target,
    cameraUdn: attached.cameraUdn,
    lastRunState: ended,
  };
}

export function exportReducer(state: ExportState, action: ExportAction): ExportState {
  switch (action.type) {
    case "startRequested":
      // The new job has no id until the backend names it: the earlier job's
      // id must not stand for it (a cancel would reach the earlier job).
      return {
        ...initialExportState,
        round: { kind: "starting" },
        scopeTotal: action.total,
        target: action.target,
        cameraUdn: action.cameraUdn ?? null,
        roundPending: true,
        earlier: exportHasJob(state) ? { ...state, earlier: null } : null,
      };
    case "retryRequested":
    case "resumeRequested":
      if (state.jobId === null) return state;
      // The new round's rows are counted as its files finish: the rows start
      // as the last snapshot's results, and the snapshot, which would stand
      // for them until the round ends, is let go (its total kept).
      return {
        ...state,
        round: { kind: "starting" },
        scopeTotal: state.snapshot?.total ?? state.scopeTotal,
        snapshot: null,
        conflict: null,
        error: null,
        progress: null,
        askedFile: null,
        resumeHeld: false,
        roundPending: true,
        cancelAsked: false,
      };
    case "cancelRequested":
      // Before the backend has named the round, the wish is kept for when it does.
      if (state.round.kind === "starting") return state.roundPending && !state.cancelAsked ? { ...state, cancelAsked: true } : state;
      if (state.round.kind !== "running") return state;
      return { ...state, round: { kind: "running", cancelling: true }, cancelAsked: true };
    case "discarded":
      return initialExportState;
    case "conflictResolved":
      return state.conflict ? { ...state, conflict: null } : state;
    case "actionFailed":
    case "resumeRefused":
      // A start that failed before the backend named its job leaves the
      // earlier job in place, there and here.
      if (state.round.kind === "starting" && state.roundPending && state.jobId === null && state.earlier) {
        return { ...state.earlier, error: action.message, progress: null, askedFile: null };
      }
      return {
        ...state,
        round: state.round.kind === "starting" ? { kind: "none" } : state.round,
        error: action.message,
        progress: null,
        askedFile: null,
        resumeHeld: action.type === "resumeRefused" ? state.jobId !== null : state.resumeHeld,
        roundPending: state.round.kind === "starting" ? false : state.roundPending,
        cancelAsked: state.round.kind === "starting" ? false : state.cancelAsked,
      };
    case "channelMessage":
      return onMessage(state, action.message);
    case "attached":
      return onAttached(state, action.job);
    default:
      return state;
  }
}

// ------------------------------------------------------------ derived values

export const exportResults = (s: ExportState): FileResult[] => s.snapshot?.results ?? s.optimistic;
const countOf = (s: ExportState, test: (row: FileResult) => boolean) => exportResults(s).filter(test).length;

export const exportTotal = (s: ExportState) => s.snapshot?.total ?? s.scopeTotal;
export const exportSucceeded = (s: ExportState) => s.snapshot?.succeeded ?? countOf(s, (r) => r.outcome === "Succeeded");
export const exportUnfinished = (s: ExportState) => s.snapshot?.unfinished ?? countOf(s, (r) => r.outcome === "Failed");
export const exportResumable = (s: ExportState) =>
  s.snapshot?.resumable ?? countOf(s, (r) => r.outcome === "Failed" && r.failureReason === "ConnectionLost");
/** Files left for the user to retry: those that failed for other reasons, or all of them while a refused resume holds the job. */
export const exportManualRetry = (s: ExportState) => (s.resumeHeld ? exportUnfinished(s) : Math.max(exportUnfinished(s) - exportResumable(s), 0));
export const exportHasJob = (s: ExportState) => s.jobId !== null || s.round.kind !== "none";

export function exportSummary(s: ExportState): ExportSummary {
  return {
    succeeded: countOf(s, (r) => r.outcome === "Succeeded"),
    failed: countOf(s, (r) => r.outcome === "Failed"),
    skipped: countOf(s, (r) => r.outcome === "Skipped"),
    cancelled: countOf(s, (r) => r.outcome === "Cancelled"),
  };
}

export function exportPhase(s: ExportState): ExportPhase {
  if (s.jobId === null && s.round.kind === "none") return { kind: "noExport" };
  if (s.conflict) return { kind: "awaitingDecision" };
  switch (s.round.kind) {
    case "starting":
      return { kind: "starting" };
    case "running":
      return { kind: "exporting", cancelling: s.round.cancelling };
    case "none":
      return exportUnfinished(s) > 0 ? { kind: "stopped" } : { kind: "settled" };
    case "ended":
      return exportUnfinished(s) > 0 || (s.round.state === "Failed" && exportResults(s).length === 0) ? { kind: "stopped" } : { kind: "settled" };
  }
}

/** The round is active while it starts, runs or waits for a decision. */
export const phaseActive = (kind: ExportPhase["kind"]) => kind === "starting" || kind === "exporting" || kind === "awaitingDecision";

export const exportRoundActive = (s: ExportState): boolean => phaseActive(exportPhase(s).kind);

/** A cancel is on its way: asked of a running round, or kept for a round the backend has not named yet. */
export function exportCancelling(s: ExportState): boolean {
  const phase = exportPhase(s);
  return phase.kind === "exporting" ? phase.cancelling : phase.kind === "starting" && s.cancelAsked;
}

/**
 * Files the heal step may resume: none while a round is active, and none for
 * a job whose last round was cancelled (the backend refuses such a resume,
 * and trying again every few seconds would only repeat the refusal), and
 * none while a refused resume holds the job.
 */
export function exportAutoResumable(s: ExportState): number {
  if (s.jobId === null || exportRoundActive(s) || s.lastRunState === "Cancelled" || s.resumeHeld) return 0;
  return exportResumable(s);
}

/** The end toast's choice: cancelled as soon as one file was cancelled. */
export function endToastKind(results: readonly FileResult[]): "cancelled" | "summary" {
  return results.some((r) => r.outcome === "Cancelled") ? "cancelled" : "summary";
}
