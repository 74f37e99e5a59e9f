// The delete confirmation: not dismissable by a click outside or Escape;
// "取消" is the default and takes the focus.

import { useEffect, useRef } from "react";
import { fillTemplate, strings } from "../../strings";

interface Props {
  count: number;
  onConfirm(): void;
  onCancel(): void;
}

export function DeleteConfirm({ count, onConfirm, onCancel }: Props) {
  const t = strings().browse;
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => cancel.current?.focus(), []);
  return (
    <div className="dialog-backdrop">
      <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby="delete-confirm-title" aria-describedby="delete-confirm-body">
        <h2 id="delete-confirm-title" className="dialog__title">
          {fillTemplate(t.deleteConfirmTitle, { count })}
        </h2>
        <p id="delete-confirm-body" className="dialog__body">
          {t.deleteConfirmBody}
        </p>
        <div className="dialog__actions">
          <button type="button" className="btn btn--compact btn--danger" onClick={onConfirm}>
            {t.deleteConfirmAction}
          </button>
          <button ref={cancel} type="button" className="btn btn--compact btn--default" onClick={onCancel}>
            {t.deleteConfirmCancel}
          </button>
        </div>
      </div>
    </div>
  );
}
