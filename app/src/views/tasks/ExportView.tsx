// The tasks tab: the export job's progress, notes and controls, and the
// per-file results. (The conflict dialog is the shell's: it can come up on any tab.)
import { phaseActive, type ExportPhase } from "../../domain/exportModel";
import type { ExportTarget, FileResult } from "../../domain/exportRecords";
import { fileNameOf, fillTemplate, formatBytes, progressPercent, strings, targetText } from "../../strings";
import { Button } from "../common/Button";
import { ProgressBar } from "./ProgressBar";
import { ResultList } from "./ResultList";

export interface ExportViewProps {
  phase: ExportPhase["kind"];
  cancelling: boolean;
  results: readonly FileResult[];
  succeeded: number;
  total: number;
  unfinished: number;
  manualRetry: number;
  currentFile: string | null;
  /** The name of the file a same-name question is about; the card names it before the current file. */
  askedFile: string | null;
  bytesTransferred: number;
  fileBytes: number;
  target: ExportTarget | null;
  onCancel: () => void;
  onRetry: () => void;
}

function currentLine(props: ExportViewProps): string {
  const s = strings().export;
  if (props.askedFile) return fillTemplate(s.currentFile, { name: props.askedFile });
  if (props.currentFile) return fillTemplate(s.currentFile, { name: fileNameOf(props.currentFile) });
  return props.phase === "stopped" || props.phase === "settled" ? s.ended : s.waiting;
}

function bytesLine(props: ExportViewProps): string | null {
  const s = strings().export;
  if (props.bytesTransferred <= 0) return null;
  if (props.fileBytes > 0) {
    return fillTemplate(s.bytesProgressFile, { bytes: formatBytes(props.bytesTransferred), fileBytes: formatBytes(props.fileBytes) });
  }
  return fillTemplate(s.bytesProgressTotal, { bytes: formatBytes(props.bytesTransferred) });
}

function Notes(props: ExportViewProps) {
  const s = strings().export;
  const ended = props.phase === "stopped" || props.phase === "settled";
  if (!ended) return null;
  if (props.manualRetry > 0) {
    return (
      <>
        <p className="note">{fillTemplate(s.unfinishedNoteManual, { count: props.manualRetry })}</p>
        <Button size="sm" variant="secondary" onClick={props.onRetry}>
          {fillTemplate(s.retryUnfinished, { count: props.manualRetry })}
        </Button>
      </>
    );
  }
  if (props.unfinished > 0) return <p className="note">{fillTemplate(s.unfinishedNote, { count: props.unfinished })}</p>;
  return null;
}

/** Why the cancel button is disabled, shown as its tooltip; null while it can be pressed or is busy. */
function cancelBlockedReason(props: ExportViewProps): string | null {
  if (phaseActive(props.phase)) return null;
  return props.phase === "noExport" ? strings().nav.noJob : strings().export.ended;
}

export function ExportView(props: ExportViewProps) {
  const s = strings().export;
  const bytes = bytesLine(props);
  // Also while a start still waits for its job id (a slow precheck): the
  // export manager keeps the cancel and sends it as soon as the id is known.
  const canCancel = phaseActive(props.phase) && !props.cancelling;
  return (
    <div className="view" data-testid="export-view" data-phase={props.phase}>
      <div className="cols">
        <div>
          <section className="card" data-testid="progress">
            <p className="card__label">{s.progressLabelTitle}</p>
            <span className="progress-card__count">
              {props.succeeded}/{props.total}
            </span>
            <ProgressBar value={progressPercent(props.succeeded, props.total)} label={s.progressLabelTitle} />
            <p className="progress-card__line">{currentLine(props)}</p>
            {bytes ? <p className="progress-card__line muted">{bytes}</p> : null}
            <p className="progress-card__line muted">{fillTemplate(s.targetLine, { path: targetText(props.target) })}</p>
            <div className="controls">
              <Button
                size="sm"
                variant="dangerGhost"
                disabled={!canCancel}
                busy={props.cancelling}
                title={cancelBlockedReason(props) ?? undefined}
                onClick={props.onCancel}
              >
                {s.cancel}
              </Button>
              <Notes {...props} />
            </div>
          </section>
        </div>
        <div>
          <ResultList results={props.results} />
        </div>
      </div>
    </div>
  );
}
