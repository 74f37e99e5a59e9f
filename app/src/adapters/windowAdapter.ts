// The window as the page sees it. Here the toolkit draws the window's own
// title bar and buttons (the window is decorated) and the page fills the
// inner area exactly, so the insets are zero and no custom controls appear.
import { ZERO_INSETS, applySafeAreaInsets, type Insets, type StyleTarget } from "./insets";

export interface ResizeSource {
  addEventListener(type: "resize", listener: () => void): void;
  removeEventListener(type: "resize", listener: () => void): void;
}

export interface WindowAdapter {
  decorated(): Promise<boolean>;
  safeAreaInsets(): Promise<Insets | null>;
  isMaximized(): Promise<boolean>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  /** Subscribes to resizes; the returned function ends it. */
  onResized(callback: () => void): () => void;
  /** Writes the insets to the root style now and after every resize; returns the unsubscribe. */
  trackInsets(): () => void;
}

const TOOLKIT_OWNS_CONTROLS = "window controls belong to the decorated window";

export function createWindowAdapter(
  resizeSource: ResizeSource | null | undefined,
  rootStyle: StyleTarget | null = null,
): WindowAdapter {
  const adapter: WindowAdapter = {
    decorated: async () => true,
    safeAreaInsets: async () => ({ ...ZERO_INSETS }),
    isMaximized: async () => false,
    minimize: () => Promise.reject(new Error(TOOLKIT_OWNS_CONTROLS)),
    toggleMaximize: () => Promise.reject(new Error(TOOLKIT_OWNS_CONTROLS)),
    close: () => Promise.reject(new Error(TOOLKIT_OWNS_CONTROLS)),
    onResized(callback) {
      if (!resizeSource) return () => undefined;
      const listener = () => callback();
      try {
        resizeSource.addEventListener("resize", listener);
      } catch {
        return () => undefined;
      }
      let active = true;
      return () => {
        if (!active) return;
        active = false;
        resizeSource.removeEventListener("resize", listener);
      };
    },
    trackInsets() {
      const apply = () => {
        adapter.safeAreaInsets().then(
          (insets) => {
            if (rootStyle) applySafeAreaInsets(rootStyle, insets);
          },
          () => undefined,
        );
      };
      apply();
      return adapter.onResized(apply);
    },
  };
  return adapter;
}
