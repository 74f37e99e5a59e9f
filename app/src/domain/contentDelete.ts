// A deletion run as the browse tab follows it: the frozen list, progress from
// the channel messages, and the summary or the error that ended it.

import type { DeleteEvent, DeleteOutcome, DeletionSummary } from "./contentTypes";
import type { AppErrorKind } from "./errorKinds";

export interface DeleteBatch {
  phase: "idle" | "running" | "done";
  paths: string[];
  total: number;
  done: number;
  entries: { path: string; outcome: DeleteOutcome }[];
  summary: DeletionSummary | null;
  errorKind: AppErrorKind | null;
  settled: boolean;
}

export const idleDelete: DeleteBatch = {
  phase: "idle",
  paths: [],
  total: 0,
  done: 0,
  entries: [],
  summary: null,
  errorKind: null,
  settled: false,
};

const zeroSummary: DeletionSummary = {
  total: 0,
  deleted: 0,
  alreadyGone: 0,
  protected: 0,
  storageUnavailable: 0,
  busy: 0,
  interrupted: 0,
  cancelled: 0,
  failed: 0,
};

export function deleteBegan(paths: readonly string[]): DeleteBatch {
  if (paths.length === 0) return { ...idleDelete, phase: "done", summary: zeroSummary, settled: true };
  return { ...idleDelete, phase: "running", paths: [...paths], total: paths.length };
}

export function deleteEvent(batch: DeleteBatch, event: DeleteEvent): DeleteBatch {
  switch (event.event) {
    case "started":
      return batch.phase === "done" ? batch : { ...batch, phase: "running", total: event.total };
    case "fileDone":
      if (batch.phase === "done" || !batch.paths.includes(event.path)) return batch;
      return {
        ...batch,
        done: Math.min(event.done, batch.total, batch.entries.length + 1),
        entries: [...batch.entries, { path: event.path, outcome: event.outcome }],
      };
    case "finished":
      return { ...batch, phase: "done", summary: event.summary };
  }
}

export function deleteRejected(batch: DeleteBatch, errorKind: AppErrorKind): DeleteBatch {
  return { ...batch, phase: "done", errorKind };
}

export function deleteSettledBatch(batch: DeleteBatch): DeleteBatch {
  return batch.phase === "running" ? batch : { ...batch, settled: true };
}

/** Running, or done and not yet settled. */
export function deleteInProgress(batch: DeleteBatch): boolean {
  return batch.phase === "running" || (batch.phase === "done" && !batch.settled);
}

/**
 * The files the camera no longer has once the run ended, deleted now or gone
 * before: they leave the listing and the selection.
 */
export function goneFromCamera(batch: DeleteBatch): string[] {
  return batch.entries.filter((e) => e.outcome === "Deleted" || e.outcome === "AlreadyGone").map((e) => e.path);
}
