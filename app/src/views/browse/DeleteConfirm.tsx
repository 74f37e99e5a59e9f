// The delete confirmation: not dismissable by a click outside or Escape;
// "取消" is the default and takes the focus.

import { fillTemplate, strings } from "../../strings";
import { Button } from "../common/Button";
import { Dialog } from "../common/Dialog";

interface Props {
  open: boolean;
  count: number;
  onConfirm(): void;
  onCancel(): void;
}

export function DeleteConfirm({ open, count, onConfirm, onCancel }: Props) {
  const t = strings().browse;
  return (
    <Dialog
      open={open}
      title={fillTemplate(t.deleteConfirmTitle, { count })}
      subtitle={t.deleteConfirmBody}
      testId="delete-confirm"
      footer={
        <>
          <Button variant="danger" size="sm" onClick={onConfirm}>
            {t.deleteConfirmAction}
          </Button>
          <Button variant="secondary" size="sm" className="btn--default" data-autofocus onClick={onCancel}>
            {t.deleteConfirmCancel}
          </Button>
        </>
      }
    />
  );
}
