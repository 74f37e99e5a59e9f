// The one-time notice that HDR PQ photos need codec extensions to preview.
import { useState } from "react";
import type { CodecComponent } from "../../bridge";
import { strings } from "../../strings";
import { Button } from "../common/Button";
import { Dialog } from "../common/Dialog";
import { CodecList, type CodecRow } from "./CodecList";

export interface CodecNoticeProps {
  open: boolean;
  rows: readonly CodecRow[];
  onOpenCodec: (component: CodecComponent) => void;
  onNeverAgain: (never: boolean) => void;
  onLater: () => void;
}

export function CodecNoticeDialog({ open, rows, onOpenCodec, onNeverAgain, onLater }: CodecNoticeProps) {
  const s = strings().codecNotice;
  const [never, setNever] = useState(false);
  return (
    <Dialog
      open={open}
      role="dialog"
      dismissable
      onDismiss={onLater}
      title={s.title}
      footer={
        <>
          <label className="check">
            <input
              type="checkbox"
              checked={never}
              onChange={(event) => {
                setNever(event.target.checked);
                onNeverAgain(event.target.checked);
              }}
            />
            <span>{s.neverAgain}</span>
          </label>
          <Button size="sm" variant="secondary" className="btn--default" data-autofocus onClick={onLater}>
            {s.later}
          </Button>
        </>
      }
    >
      <p>{s.intro}</p>
      <CodecList rows={rows} onOpen={onOpenCodec} />
    </Dialog>
  );
}
