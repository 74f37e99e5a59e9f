// Small export records for tests.
import type { ExportEvent, FileOutcome, FileResult, RunState } from "./exportRecords";

export const row = (path: string, outcome: FileResult["outcome"], failureReason: string | null = null): FileResult => ({
  path,
  outcome,
  failureReason,
  verified: outcome === "Succeeded",
  bytesTransferred: 0,
});

/** A finished message whose summary and snapshot count the given rows. */
export const finishedOf = (jobId: string, state: RunState, results: FileResult[]): Extract<ExportEvent, { event: "finished" }> => {
  const count = (outcome: FileOutcome) => results.filter((r) => r.outcome === outcome).length;
  return {
    event: "finished",
    jobId,
    state,
    summary: { succeeded: count("Succeeded"), failed: count("Failed"), skipped: count("Skipped"), cancelled: count("Cancelled") },
    job: {
      jobId,
      attempts: 1,
      phase: "Stopped",
      succeeded: count("Succeeded"),
      total: results.length,
      unfinished: count("Failed"),
      resumable: results.filter((r) => r.outcome === "Failed" && r.failureReason === "ConnectionLost").length,
      results,
    },
  };
};
