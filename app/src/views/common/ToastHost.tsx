// Shows the queued toast; each one leaves by itself 2400 ms after it appeared,
// or at once when clicked.
import { useEffect, useRef } from "react";
import type { Toast } from "../../domain/toastQueue";

export const TOAST_MS = 2400;

export function ToastHost({ toasts, onDismiss }: { toasts: readonly Toast[]; onDismiss: (id: number) => void }) {
  const timers = useRef(new Map<number, ReturnType<typeof setTimeout>>());
  const dismissRef = useRef(onDismiss);
  dismissRef.current = onDismiss;

  useEffect(() => {
    const live = timers.current;
    const shown = new Set(toasts.map((toast) => toast.id));
    for (const [id, timer] of live) {
      if (!shown.has(id)) {
        clearTimeout(timer);
        live.delete(id);
      }
    }
    for (const toast of toasts) {
      if (live.has(toast.id)) continue;
      live.set(
        toast.id,
        setTimeout(() => {
          live.delete(toast.id);
          dismissRef.current(toast.id);
        }, TOAST_MS),
      );
    }
  }, [toasts]);

  useEffect(() => {
    const live = timers.current;
    return () => {
      for (const timer of live.values()) clearTimeout(timer);
      live.clear();
    };
  }, []);

  if (toasts.length === 0) return null;
  const urgent = toasts.some((toast) => toast.tone === "error");
  return (
    <div className="toast-host" role={urgent ? "alert" : "status"} aria-live={urgent ? "assertive" : "polite"}>
      {toasts.map((toast) => (
        <button
          key={toast.id}
          type="button"
          className={toast.tone === "error" ? "toast toast--error" : "toast"}
          onClick={() => onDismiss(toast.id)}
        >
          {toast.text}
        </button>
      ))}
    </div>
  );
}
