// The shell's toasts: the queue in React state and the two ways to push.
import { useCallback, useMemo, useReducer } from "react";
import { toastQueue, type Toast } from "../domain/toastQueue";

export interface Toasts {
  toasts: Toast[];
  notify(text: string): void;
  notifyError(text: string): void;
  dismiss(id: number): void;
}

export function useToasts(): Toasts {
  const [toasts, dispatch] = useReducer(toastQueue, []);
  const notify = useCallback((text: string) => dispatch({ type: "push", text, tone: "info" }), []);
  const notifyError = useCallback((text: string) => dispatch({ type: "push", text, tone: "error" }), []);
  const dismiss = useCallback((id: number) => dispatch({ type: "dismiss", id }), []);
  return useMemo(() => ({ toasts, notify, notifyError, dismiss }), [toasts, notify, notifyError, dismiss]);
}
