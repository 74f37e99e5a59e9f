// The toast queue: one toast shows at a time; a text already queued is not
// queued again, and a new text replaces the shown one at once.

export type ToastTone = "info" | "error";

export interface Toast {
  id: number;
  text: string;
  tone: ToastTone;
}

export type ToastAction = { type: "push"; text: string; tone: ToastTone } | { type: "dismiss"; id: number };

export function toastQueue(state: readonly Toast[], action: ToastAction): Toast[] {
  switch (action.type) {
    case "push": {
      if (state.some((toast) => toast.text === action.text)) return state as Toast[];
      const id = state.reduce((highest, toast) => Math.max(highest, toast.id), 0) + 1;
      return [{ id, text: action.text, tone: action.tone }];
    }
    case "dismiss":
      return state.some((toast) => toast.id === action.id) ? state.filter((toast) => toast.id !== action.id) : (state as Toast[]);
  }
}
