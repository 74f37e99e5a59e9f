// Asks how to settle a same-name file. The apply-to-all box starts unticked
// for every conflict; the answer goes out with the box's state.
import { useState } from "react";
import type { ConflictDecision } from "../../domain/exportRecords";
import { fillTemplate, strings } from "../../strings";
import { Button } from "../common/Button";
import { Dialog } from "../common/Dialog";

export interface PendingConflict {
  cameraFileName: string;
  targetPath: string;
}

export function ConflictDialog({
  conflict,
  onDecide,
}: {
  conflict: PendingConflict | null;
  onDecide: (decision: ConflictDecision, applyToAll: boolean) => void;
}) {
  const s = strings().conflict;
  const [applyToAll, setApplyToAll] = useState(false);
  const decide = (decision: ConflictDecision) => {
    onDecide(decision, applyToAll);
    setApplyToAll(false);
  };
  return (
    <Dialog
      open={conflict !== null}
      testId="conflict-dialog"
      title={
        <>
          {fillTemplate(s.title, { name: conflict?.cameraFileName ?? "" })}
          <br />
          {s.titleQuestion}
        </>
      }
      subtitle={s.body}
      footer={
        <>
          <Button variant="ghost" onClick={() => decide("cancel")}>
            {s.cancelExport}
          </Button>
          <Button variant="secondary" onClick={() => decide("skip")}>
            {s.skip}
          </Button>
          <Button variant="primary" className="btn--default" data-autofocus onClick={() => decide("overwrite")}>
            {s.overwrite}
          </Button>
        </>
      }
    >
      <dl className="conflict-files">
        <dt>{s.cameraLabel}</dt>
        <dd>{conflict?.cameraFileName}</dd>
        <dt>{s.targetLabel}</dt>
        <dd>{conflict?.targetPath}</dd>
      </dl>
      <label className="check">
        <input type="checkbox" checked={applyToAll} onChange={(event) => setApplyToAll(event.target.checked)} />
        <span>{s.applyToAll}</span>
      </label>
    </Dialog>
  );
}
