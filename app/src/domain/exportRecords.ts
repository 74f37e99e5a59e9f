// The export records as the front end keeps them, declared here alone: the
// bridge maps the backend's replies and channel messages onto them.

export type FileOutcome = "Succeeded" | "Failed" | "Skipped" | "Cancelled";

export type RunState = "Idle" | "Running" | "Cancelled" | "Interrupted" | "Failed" | "Completed";

/** One file's result in a job. */
export interface FileResult {
  path: string;
  outcome: FileOutcome;
  failureReason: string | null;
  verified: boolean;
  bytesTransferred: number;
}

export interface JobSnapshot {
  jobId: string;
  attempts: number;
  phase: string;
  succeeded: number;
  total: number;
  unfinished: number;
  resumable: number;
  results: FileResult[];
}

/** The counts of a round's results by outcome. */
export interface ExportSummary {
  succeeded: number;
  failed: number;
  skipped: number;
  cancelled: number;
}

/** The folder a job writes into: a plain path, or a tree the platform's folder picker granted. */
export type ExportTarget = { kind: "path"; path: string } | { kind: "tree"; uri: string; name: string };

/** The user's answer to a same-name question. */
export type ConflictDecision = "overwrite" | "skip" | "cancel";

/** A message of a round's channel, as the bridge passes it on. */
export type ExportEvent =
  | { event: "started"; jobId: string; total: number }
  | { event: "progress"; jobId: string; completed: number; total: number; currentFile: string; bytesTransferred: number; fileBytes: number }
  | { event: "conflict"; jobId: string; cameraFileName: string; targetPath: string }
  | { event: "fileDone"; jobId: string; result: FileResult }
  | { event: "finished"; jobId: string; state: RunState; summary: ExportSummary; job: JobSnapshot };

/**
 * The job the backend still has when a page starts that did not start it (the
 * page was reloaded, or its web process crashed and it came back): as it
 * stands, with the same-name question its running round waits on.
 */
export interface AttachedJob {
  jobId: string;
  running: boolean;
  /** How the latest round ended; null while it runs. */
  state: RunState | null;
  job: JobSnapshot;
  conflict: { cameraFileName: string; targetPath: string } | null;
  target: ExportTarget;
  /** The camera the job's files are on; null when not known. */
  cameraUdn: string | null;
}
