// Per-file results of the export job: mark, name, verification and reason,
// and the outcome as a tag.
import type { FileResult } from "../../domain/exportRecords";
import { exportSummaryText, failureReasonText, fileNameOf, fileOutcomeText, fillTemplate, strings } from "../../strings";

const MARKS: Record<string, { mark: string; suffix: string }> = {
  Succeeded: { mark: "✓", suffix: "" },
  Failed: { mark: "!", suffix: "fail" },
  Skipped: { mark: "–", suffix: "skip" },
  Cancelled: { mark: "✕", suffix: "cancel" },
};

function markOf(outcome: string) {
  return Object.prototype.hasOwnProperty.call(MARKS, outcome) ? MARKS[outcome]! : { mark: "?", suffix: "fail" };
}

export function verificationText(row: Pick<FileResult, "verified" | "failureReason">): string {
  const s = strings().export;
  const base = row.verified ? s.verified : s.unverified;
  if (!row.failureReason) return base;
  return `${base} · ${fillTemplate(s.reasonSuffix, { reason: failureReasonText(row.failureReason) })}`;
}

export function ResultList({ results }: { results: readonly FileResult[] }) {
  if (results.length === 0) return null;
  return (
    <section className="card" data-testid="results">
      <p className="card__label" role="status">
        {exportSummaryText(results)}
      </p>
      <ul className="list">
        {results.map((row) => {
          const { mark, suffix } = markOf(row.outcome);
          return (
            <li key={row.path} className="row res-row" data-outcome={row.outcome}>
              <span className={suffix ? `res-ico res-ico--${suffix}` : "res-ico"} aria-hidden="true">
                {mark}
              </span>
              <span className="row__main">
                <span className="row__title">{fileNameOf(row.path)}</span>
                <span className="row__sub">{verificationText(row)}</span>
              </span>
              <span className={suffix ? `badge res-tag res-tag--${suffix}` : "badge res-tag"}>{fileOutcomeText(row.outcome)}</span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
