// Keeps the shell from being pinch-zoomed: gesture events are cancelled by
// non-passive listeners (with the viewport settings and the style sheet's
// touch-action rule doing the rest).

export interface GestureTarget {
  addEventListener(type: string, listener: (event: CancellableEvent) => void, options: { passive: false }): void;
  removeEventListener(type: string, listener: (event: CancellableEvent) => void): void;
}

export interface CancellableEvent {
  cancelable: boolean;
  preventDefault(): void;
}

const GESTURES = ["gesturestart", "gesturechange", "gestureend"] as const;

export function installZoomGuard(target: GestureTarget): () => void {
  const cancel = (event: CancellableEvent) => {
    if (event.cancelable) event.preventDefault();
  };
  for (const type of GESTURES) target.addEventListener(type, cancel, { passive: false });
  return () => {
    for (const type of GESTURES) target.removeEventListener(type, cancel);
  };
}
