// Small export records for tests.
import type { ExportMessage, FileResult, RunState } from "./exportModel";

export const row = (path: string, outcome: FileResult["outcome"], failureReason: string | null = null): FileResult => ({
  path,
  outcome,
  failureReason,
  verified: outcome === "Succeeded",
  bytesTransferred: 0,
});

/** A finished message whose snapshot counts the given rows. */
export const finishedOf = (jobId: string, state: RunState, results: FileResult[]): Extract<ExportMessage, { event: "finished" }> => ({
  event: "finished",
  jobId,
  state,
  job: {
    jobId,
    attempts: 1,
    phase: "Stopped",
    succeeded: results.filter((r) => r.outcome === "Succeeded").length,
    total: results.length,
    unfinished: results.filter((r) => r.outcome === "Failed").length,
    resumable: results.filter((r) => r.outcome === "Failed" && r.failureReason === "ConnectionLost").length,
    results,
  },
});
