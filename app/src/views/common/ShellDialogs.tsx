// The shell's global dialogs: quit while exporting, replace an unfinished
// export, cancel the reconnection, and the old web view warning.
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

export function ReplaceDialog({ count, open, onConfirm, onKeep }: { count: number; open: boolean; onConfirm: () => void; onKeep: () => void }) {
  const s = strings().export;
  return (
    <Dialog
      open={open}
      testId="replace-dialog"
      title={s.replaceTitle}
      dismissable
      onDismiss={onKeep}
      footer={
        <>
          <Button variant="danger" onClick={onConfirm}>
            {s.replaceConfirm}
          </Button>
          <Button variant="secondary" className="btn--default" data-autofocus onClick={onKeep}>
            {s.replaceKeep}
          </Button>
        </>
      }
    >
      <p>{fillTemplate(s.replaceBody, { count })}</p>
    </Dialog>
  );
}

export function CancelReconnectDialog({ count, open, onConfirm, onKeep }: { count: number; open: boolean; onConfirm: () => void; onKeep: () => void }) {
  const s = strings().connect;
  return (
    <Dialog
      open={open}
      testId="cancel-reconnect-dialog"
      title={s.cancelReconnectTitle}
      dismissable
      onDismiss={onKeep}
      footer={
        <>
          <Button variant="danger" onClick={onConfirm}>
            {s.cancelReconnectConfirm}
          </Button>
          <Button variant="secondary" className="btn--default" data-autofocus onClick={onKeep}>
            {s.cancelReconnectKeep}
          </Button>
        </>
      }
    >
      <p>{fillTemplate(s.cancelReconnectBody, { count })}</p>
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
