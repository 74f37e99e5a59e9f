// The page's own window buttons, for a platform whose window has no
// decorations of its own.
import { Minus, Square, X } from "lucide-react";
import { strings } from "../../strings";

export function WindowControls({ maximized, onAction }: { maximized: boolean; onAction: (action: "minimize" | "toggleMaximize" | "close") => void }) {
  const s = strings().window;
  return (
    <div className="window-controls">
      <button type="button" aria-label={s.minimize} title={s.minimize} onClick={() => onAction("minimize")}>
        <Minus aria-hidden="true" size={16} />
      </button>
      <button type="button" aria-label={maximized ? s.restore : s.maximize} title={maximized ? s.restore : s.maximize} onClick={() => onAction("toggleMaximize")}>
        <Square aria-hidden="true" size={14} />
      </button>
      <button type="button" className="is-close" aria-label={s.close} title={s.close} onClick={() => onAction("close")}>
        <X aria-hidden="true" size={16} />
      </button>
    </div>
  );
}
