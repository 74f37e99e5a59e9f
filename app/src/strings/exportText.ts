// Texts of export jobs: summaries, file names and targets.
import { STRINGS } from "./table";
import { fillTemplate } from "./template";
import { decodedSegment } from "../domain/contentPaths";

export interface OutcomeOf {
  outcome: string;
}

export function exportSummaryText(results: readonly OutcomeOf[]): string {
  const counts = { succeeded: 0, failed: 0, skipped: 0, cancelled: 0 };
  for (const { outcome } of results) {
    if (outcome === "Succeeded") counts.succeeded += 1;
    else if (outcome === "Failed") counts.failed += 1;
    else if (outcome === "Skipped") counts.skipped += 1;
    else if (outcome === "Cancelled") counts.cancelled += 1;
  }
  return fillTemplate(STRINGS.export.summary, counts);
}

/** The last segment of a camera path, decoded as the exported file is named; the whole path when it ends in "/". */
export function fileNameOf(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name === "" ? path : decodedSegment(name);
}

export type TargetLike = { kind: "path"; path: string } | { kind: "tree"; uri: string; name: string };

export function targetText(target: TargetLike | null | undefined): string {
  if (!target) return "";
  return target.kind === "path" ? target.path : target.name;
}
