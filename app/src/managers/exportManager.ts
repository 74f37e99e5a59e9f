// Sends the export commands (outside the camera queue), feeds the job's
// channel messages into the export model and shows the toasts of each step.

import { normalizeError } from "../bridge/errors";
import {
  endToastKind,
  exportAutoResumable,
  exportCancelling,
  exportHasJob,
  exportManualRetry,
  exportPhase,
  exportReducer,
  exportResults,
  exportResumable,
  exportRoundActive,
  exportSucceeded,
  exportSummary,
  exportTotal,
  exportUnfinished,
  initialExportState,
  type ExportAction,
  type ExportState,
} from "../domain/exportModel";
import type { AttachedJob, ConflictDecision, ExportEvent, ExportTarget } from "../domain/exportRecords";
import { isConnectionKind } from "../domain/cameraModel";
import { STRINGS, errorText, exportSummaryText, fillTemplate } from "../strings";
import type { ExportLink } from "./cameraManager";

/** The export commands as the bridge's `exportsApi` sends them. */
export interface ExportCommands {
  start(request: { target: ExportTarget; paths: readonly string[] }, onEvent: (event: ExportEvent) => void): Promise<{ jobId: string }>;
  retry(jobId: string, onEvent: (event: ExportEvent) => void): Promise<{ jobId: string }>;
  resume(jobId: string, onEvent: (event: ExportEvent) => void): Promise<{ jobId: string }>;
  cancel(jobId: string): Promise<void>;
  discard(jobId: string): Promise<void>;
  resolveConflict(jobId: string, decision: ConflictDecision, applyToAll: boolean): Promise<void>;
  /** The job the backend still has; while its round runs, its further messages come to `onEvent`. */
  attach?(onEvent: (event: ExportEvent) => void): Promise<AttachedJob | null>;
}

export interface Notifier {
  info(text: string): void;
  error(text: string): void;
}

export const NO_JOB = "there is no export job";
export const ROUND_ACTIVE = "an export round is already active";

/** The error toast's text for a failure: the kind's own text, the message only where it names sizes. */
export function failureText(error: unknown): string {
  const { kind, message } = normalizeError(error);
  return errorText(kind, message);
}

const errorToast = (text: string) => fillTemplate(STRINGS.error.withMessage, { message: text });

function checkPaths(paths: unknown): string | null {
  if (!Array.isArray(paths) || paths.length === 0) return "an export needs at least one camera path";
  if (!paths.every((p) => typeof p === "string" && p.length > 0)) return "every camera path must be non-empty text";
  if (new Set(paths).size !== paths.length) return "an export lists each camera path once";
  return null;
}

function checkTarget(target: unknown): string | null {
  const t = target as Partial<Record<string, unknown>> | null;
  if (t && t.kind === "path" && typeof t.path === "string" && t.path !== "") return null;
  if (t && t.kind === "tree" && typeof t.uri === "string" && t.uri !== "" && typeof t.name === "string") return null;
  return "an export needs a folder target";
}

export interface ExportManagerDeps {
  api: ExportCommands;
  notify: Notifier;
  /** The connected camera's udn, asked when an export starts: its files are that camera's. */
  cameraUdn?: () => string | null;
}

export function createExportManager(deps: ExportManagerDeps) {
  const { api, notify } = deps;
  let state: ExportState = initialExportState;
  const listeners = new Set<() => void>();
  // The job whose resume has already been reported as failing on the
  // connection: the heal step tries every few seconds, the user hears it once.
  let lostResumeShownFor: string | null = null;

  const dispatch = (action: ExportAction) => {
    const wasPending = state.roundPending;
    const next = exportReducer(state, action);
    if (next === state) return;
    state = next;
    for (const listener of [...listeners]) listener();
    // The backend has just named the round: a cancel asked for before can go now.
    if (wasPending && !state.roundPending && state.cancelAsked && state.jobId !== null && state.round.kind === "starting") {
      void sendCancel(state.jobId);
    }
  };

  /** The handler of one run's channel; `onFirstProgress` runs once at the run's first progress. */
  const channel = (onFirstProgress?: () => void) => {
    let progressed = false;
    return (message: ExportEvent) => {
      dispatch({ type: "channelMessage", message });
      if (message.event === "progress" && !progressed && message.jobId === state.jobId) {
        progressed = true;
        onFirstProgress?.();
      }
      if (message.event === "finished" && message.jobId === state.jobId) {
        const results = message.job.results;
        notify.info(
          endToastKind(results) === "cancelled"
            ? STRINGS.export.cancelledToast
            : fillTemplate(STRINGS.export.jobDoneToast, { summary: exportSummaryText(results) }),
        );
      }
    };
  };

  const failed = (error: unknown) => {
    const text = failureText(error);
    dispatch({ type: "actionFailed", message: text });
    notify.error(errorToast(text));
  };

  const requireJob = (): string => {
    if (state.jobId === null) throw new Error(NO_JOB);
    return state.jobId;
  };

  // A second round over a running one would wipe the rows the running one still reports into.
  const requireIdle = () => {
    if (exportRoundActive(state)) throw new Error(ROUND_ACTIVE);
  };

  /** The reply names the round even if its first message has not come yet. */
  const replied = (jobId: string, total: number) => {
    if (state.roundPending && state.round.kind === "starting" && (state.jobId === null || state.jobId === jobId)) {
      dispatch({ type: "channelMessage", message: { event: "started", jobId, total } });
    }
  };

  async function start(paths: readonly string[], target: ExportTarget): Promise<void> {
    const bad = checkPaths(paths) ?? checkTarget(target);
    if (bad) throw new Error(bad);
    requireIdle();
    const list = [...paths];
    dispatch({ type: "startRequested", target, total: list.length, cameraUdn: deps.cameraUdn?.() ?? null });
    notify.info(fillTemplate(STRINGS.export.startedToast, { count: list.length }));
    try {
      const { jobId } = await api.start({ target, paths: list }, channel());
      replied(jobId, list.length);
    } catch (error) {
      failed(error);
    }
  }

  async function retry(): Promise<void> {
    const jobId = requireJob();
    requireIdle();
    const count = exportUnfinished(state);
    dispatch({ type: "retryRequested" });
    notify.info(fillTemplate(STRINGS.export.retryUnfinished, { count }));
    try {
      await api.retry(jobId, channel());
      replied(jobId, count);
    } catch (error) {
      failed(error);
    }
  }

  /**
   * Resumes the files lost with the connection; fails after reporting, so the
   * heal step sees it. A refusal that another attempt cannot cure (only a lost
   * connection can come back by itself) holds the job from further automatic
   * resumes, so its error is shown once rather than at every heal step.
   */
  async function resume(): Promise<void> {
    const jobId = requireJob();
    requireIdle();
    const count = exportResumable(state);
    dispatch({ type: "resumeRequested" });
    try {
      await api.resume(jobId, channel(() => notify.info(fillTemplate(STRINGS.export.resumeToast, { count }))));
      lostResumeShownFor = null;
      replied(jobId, count);
    } catch (error) {
      if (isConnectionKind(normalizeError(error).kind)) {
        const text = failureText(error);
        dispatch({ type: "actionFailed", message: text });
        if (lostResumeShownFor !== jobId) notify.error(errorToast(text));
        lostResumeShownFor = jobId;
      } else {
        const text = failureText(error);
        dispatch({ type: "resumeRefused", message: text });
        notify.error(errorToast(text));
      }
      throw error;
    }
  }

  async function sendCancel(jobId: string): Promise<void> {
    try {
      await api.cancel(jobId);
    } catch (error) {
      failed(error);
    }
  }

  /**
   * Cancels the current round. While the backend has not yet named a round
   * (a start's precheck can take seconds on a slow camera) the cancel is kept
   * and sent as soon as the name arrives, so it stops this round and not the
   * job before it.
   */
  async function cancel(): Promise<void> {
    if (state.roundPending && state.round.kind === "starting") {
      dispatch({ type: "cancelRequested" });
      return;
    }
    const jobId = requireJob();
    dispatch({ type: "cancelRequested" });
    await sendCancel(jobId);
  }

  async function discard(): Promise<void> {
    const jobId = requireJob();
    try {
      await api.discard(jobId);
    } catch (error) {
      notify.info(errorToast(failureText(error)));
    }
    dispatch({ type: "discarded" });
  }

  async function decide(decision: ConflictDecision, applyToAll: boolean): Promise<void> {
    if (decision !== "overwrite" && decision !== "skip" && decision !== "cancel") {
      throw new Error(`a conflict is answered with overwrite, skip or cancel, not ${String(decision)}`);
    }
    if (typeof applyToAll !== "boolean") throw new Error("the apply-to-all answer must be true or false");
    const jobId = requireJob();
    const conflict = state.conflict;
    dispatch({ type: "conflictResolved" });
    if (decision === "overwrite") notify.info(STRINGS.export.overwriteToast);
    if (decision === "skip" && conflict) notify.info(fillTemplate(STRINGS.export.skippedToast, { name: conflict.cameraFileName }));
    try {
      await api.resolveConflict(jobId, decision, applyToAll);
    } catch (error) {
      failed(error);
    }
  }

  let attachAsked = false;
  /**
   * Takes up the job the backend still has, once per page: a page that was
   * reloaded or came back after its web process crashed shows the job that
   * runs (its progress, its same-name question) or has just ended. Messages
   * that come before the reply are held, so none is judged before the model
   * knows the job.
   */
  async function reattach(): Promise<void> {
    if (attachAsked || !api.attach) return;
    attachAsked = true;
    const handle = channel();
    const early: ExportEvent[] = [];
    let ready = false;
    try {
      const found = await api.attach((message) => (ready ? handle(message) : early.push(message)));
      if (found) dispatch({ type: "attached", job: found });
    } catch {
      // Nothing to take up: the page starts without a job, as it would anyway.
    }
    ready = true;
    for (const message of early.splice(0)) handle(message);
  }

  const subscribe = (listener: () => void): (() => void) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };

  /** What the camera manager's tick and heal step read of the job. */
  const link: ExportLink = {
    isRoundActive: () => exportRoundActive(state),
    autoResumableCount: () => exportAutoResumable(state),
    resume,
    jobCameraUdn: () => state.cameraUdn,
    subscribe,
  };

  return {
    getState: (): ExportState => state,
    subscribe,
    phase: () => exportPhase(state),
    /** A cancel is on its way for the current round. */
    cancelling: () => exportCancelling(state),
    results: () => exportResults(state),
    summary: () => exportSummary(state),
    succeeded: () => exportSucceeded(state),
    total: () => exportTotal(state),
    unfinished: () => exportUnfinished(state),
    resumable: () => exportResumable(state),
    manualRetry: () => exportManualRetry(state),
    hasJob: () => exportHasJob(state),
    currentFile: () => state.progress?.currentFile ?? null,
    /** The name of the file a same-name question is about (named before the card's current file), or null. */
    askedFile: () => state.askedFile,
    bytesTransferred: () => state.progress?.bytesTransferred ?? 0,
    fileBytes: () => state.progress?.fileBytes ?? 0,
    start,
    retry,
    resume,
    cancel,
    discard,
    decide,
    reattach,
    link,
  };
}

export type ExportManager = ReturnType<typeof createExportManager>;
