// The one line that reports how a deletion run ended.
import type { AppErrorKind } from "../domain/errorKinds";
import { errorKindText, errorText, deleteOutcomeText } from "./lookup";
import { fileNameOf } from "./exportText";
import { STRINGS } from "./table";
import { fillTemplate } from "./template";

export interface DeletionEntry {
  path: string;
  outcome: string;
}

/** What the text needs of a deletion run's state. */
export interface DeletionResult {
  total: number;
  entries: readonly DeletionEntry[];
  summary: { total: number; deleted: number } | null;
  errorKind: AppErrorKind | null;
}

export function deletionResultText(run: DeletionResult, startErrorMessage = ""): string {
  // A run that reported files has started, whatever ended its call: its
  // per-file reports say what was deleted and what is left.
  if (run.errorKind !== null && run.entries.length === 0) {
    return fillTemplate(STRINGS.browse.deleteNotStarted, { reason: errorText(run.errorKind, startErrorMessage) });
  }
  // Without a summary (the channel ended early) the per-file reports still
  // say what happened; only a run that reported nothing at all did not start.
  if (run.summary === null && run.entries.length === 0) {
    return fillTemplate(STRINGS.browse.deleteNotStarted, { reason: errorKindText("Unknown") });
  }
  const total = run.summary?.total ?? run.total;
  const deleted = run.summary?.deleted ?? run.entries.filter((e) => e.outcome === "Deleted").length;
  if (deleted === total) return fillTemplate(STRINGS.browse.deleteDoneAll, { count: deleted });
  const head = fillTemplate(STRINGS.browse.deleteDoneSome, { deleted, total });
  const others = run.entries
    .filter((e) => e.outcome !== "Deleted")
    .map((e) => `${fileNameOf(e.path)} ${deleteOutcomeText(e.outcome)}`);
  return others.length === 0 ? head : `${head} — ${others.join("; ")}`;
}
