// A native modal dialog. Opening it moves the focus into it (to the element
// marked `data-autofocus`, else the first control); Escape and a click on the
// backdrop dismiss it only when it is dismissable.
import { useEffect, useId, useRef, type ReactNode } from "react";

export interface DialogProps {
  open: boolean;
  title: ReactNode;
  subtitle?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  dismissable?: boolean;
  onDismiss?: () => void;
  role?: "alertdialog" | "dialog";
  className?: string;
  testId?: string;
}

const FOCUSABLE = "button:not(:disabled), input:not(:disabled), a[href], [tabindex]:not([tabindex='-1'])";

function moveFocusInto(dialog: HTMLDialogElement) {
  const target =
    dialog.querySelector<HTMLElement>("[data-autofocus]:not(:disabled)") ?? dialog.querySelector<HTMLElement>(FOCUSABLE);
  (target ?? dialog).focus();
}

export function Dialog({
  open,
  title,
  subtitle,
  children,
  footer,
  dismissable = false,
  onDismiss,
  role = "alertdialog",
  className,
  testId,
}: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const subtitleId = useId();
  const latest = useRef({ dismissable, onDismiss, open });
  latest.current = { dismissable, onDismiss, open };

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
      moveFocusInto(dialog);
    } else if (!open && dialog.open) {
      if (typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
    }
  }, [open]);

  // Closing always goes through the owner: the web view must not close a
  // dialog on its own (a second Escape, for one), or the page and the
  // screen would disagree.
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const onCancel = (event: Event) => {
      event.preventDefault();
      if (latest.current.dismissable) latest.current.onDismiss?.();
    };
    const onClose = () => {
      if (!latest.current.open) return;
      if (latest.current.dismissable) latest.current.onDismiss?.();
      else if (dialog.isConnected && typeof dialog.showModal === "function") dialog.showModal();
    };
    dialog.addEventListener("cancel", onCancel);
    dialog.addEventListener("close", onClose);
    return () => {
      dialog.removeEventListener("cancel", onCancel);
      dialog.removeEventListener("close", onClose);
    };
  }, []);

  return (
    <dialog
      ref={ref}
      className={className ? `dialog ${className}` : "dialog"}
      role={role}
      aria-modal="true"
      aria-labelledby={titleId}
      aria-describedby={subtitle ? subtitleId : undefined}
      data-testid={testId}
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        event.stopPropagation();
        if (dismissable) onDismiss?.();
      }}
      onClick={(event) => {
        // A click on the dialog element itself, outside the box, is on the backdrop.
        if (event.target !== event.currentTarget || !dismissable) return;
        onDismiss?.();
      }}
    >
      {open ? (
        <div className="dialog__box">
          <h2 id={titleId} className="dialog__title">
            {title}
          </h2>
          {subtitle ? (
            <p id={subtitleId} className="dialog__subtitle">
              {subtitle}
            </p>
          ) : null}
          {children ? <div className="dialog__body">{children}</div> : null}
          {footer ? <div className="dialog__actions">{footer}</div> : null}
        </div>
      ) : null}
    </dialog>
  );
}
