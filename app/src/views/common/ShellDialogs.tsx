// The shell's global dialogs: quit while exporting, the confirmations that
// give up an unfinished export (replace it, cancel the reconnection), and the
// old web view warning.
import type { QuitAsk } from "../../domain/shellModel";
import { fillTemplate, strings } from "../../strings";
import { Button } from "./Button";
import { Dialog } from "./Dialog";

export function QuitDialog({ request, onKeep, onQuit }: { request: QuitAsk | null; onKeep: () => void; onQuit: () => void }) {
  const s = strings().quit;
  const parts: string[] = [];
  if (request && request.runningJobs > 0) parts.push(fillTemplate(s.running, { count: request.runningJobs }));
  if (request && request.unfinishedFiles > 0) parts.push(fillTemplate(s.unfinished, { count: request.unfinishedFiles }));
  return (
    <Dialog
      open={request !== null}
      testId="quit-dialog"
      title={s.title}
      subtitle={parts.join(" ")}
      footer={
        <>
          <Button variant="secondary" onClick={onKeep}>
            {s.keepRunning}
          </Button>
          <Button variant="danger" className="btn--default" data-autofocus onClick={onQuit}>
            {s.quitNow}
          </Button>
        </>
      }
    >
      <p>{request && request.unfinishedFiles > 0 ? s.unfinishedBody : s.body}</p>
    </Dialog>
  );
}

/** A confirmation's texts; `body` may name the `{count}` of files given up. */
export interface ConfirmTexts {
  title: string;
  body: string;
  confirm: string;
  keep: string;
}

/**
 * A question whose yes gives something up (an unfinished export): the
 * confirm button is the danger one, keeping is the default, and dismissing
 * the dialog keeps.
 */
export function ConfirmDialog({ open, testId, texts, count, onConfirm, onKeep }: {
  open: boolean;
  testId: string;
  texts: ConfirmTexts;
  count: number;
  onConfirm: () => void;
  onKeep: () => void;
}) {
  return (
    <Dialog
      open={open}
      testId={testId}
      title={texts.title}
      dismissable
      onDismiss={onKeep}
      footer={
        <>
          <Button variant="danger" onClick={onConfirm}>
            {texts.confirm}
          </Button>
          <Button variant="secondary" className="btn--default" data-autofocus onClick={onKeep}>
            {texts.keep}
          </Button>
        </>
      }
    >
      <p>{fillTemplate(texts.body, { count })}</p>
    </Dialog>
  );
}

export function WebviewOldDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const s = strings().app;
  return (
    <Dialog
      open={open}
      title={s.webviewOldTitle}
      dismissable
      onDismiss={onClose}
      footer={
        <Button variant="primary" className="btn--default" data-autofocus onClick={onClose}>
          {s.webviewOldOk}
        </Button>
      }
    >
      <p>{s.webviewOldBody}</p>
    </Dialog>
  );
}
