// The back stack: open layers (dialogs, the lightbox, settings) register a
// handler; a back press asks them newest first until one takes it. The
// window-level hook `__kovaHandleBack` lets the native side ask the same.

export type BackHandler = () => boolean;

export interface BackHost {
  __kovaHandleBack?: () => boolean;
}

export interface BackStack {
  register(handler: BackHandler): () => void;
  handleBack(): boolean;
  /** Puts the hook on `host` (the window given at creation by default); returns the uninstall. */
  install(host?: BackHost): () => void;
}

export function createBackStack(defaultHost: BackHost | null = null): BackStack {
  // One entry per registration, so the same handler registered twice is two layers.
  const entries: { handler: BackHandler }[] = [];

  const handleBack = (): boolean => {
    for (const entry of [...entries].reverse()) {
      if (entry.handler()) return true;
    }
    return false;
  };

  return {
    register(handler) {
      const entry = { handler };
      entries.push(entry);
      return () => {
        const at = entries.indexOf(entry);
        if (at >= 0) entries.splice(at, 1);
      };
    },
    handleBack,
    install(target) {
      const host = target ?? defaultHost;
      if (!host) return () => undefined;
      const hook = () => handleBack();
      host.__kovaHandleBack = hook;
      return () => {
        if (host.__kovaHandleBack === hook) delete host.__kovaHandleBack;
      };
    },
  };
}
