// The full-size preview over the whole window. The backend delivers every
// full image as a JPEG frame (HIF/HEIF/CR3 included), so what arrives here
// always renders; an image that still does not is reported and the manager
// tries the photo's next source.

import { useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import type { FullPreview } from "./contentView";
import { strings } from "../../strings";
import { Spinner } from "../common/Spinner";

export const SLOW_HINT_MS = 1500;

interface Props {
  view: FullPreview | null;
  onClose(): void;
  onDecodeFailed(): void;
}

export function Lightbox({ view, onClose, onDecodeFailed }: Props) {
  const t = strings().browse;
  const [slow, setSlow] = useState(false);
  const shownFull = useRef<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const closeBtn = useRef<HTMLButtonElement>(null);
  const photoKey = view?.photoKey ?? null;
  // A full image is a URL that came from one of the photo's sources; until
  // then the view may carry the thumbnail's URL, which is only the placeholder.
  const fullUrl = view && view.source && view.url ? view.url : null;
  const hasUrl = fullUrl !== null;

  // Remember that this photo has shown a full image: a later source switch
  // (its URL briefly gone) is not "slow".
  if (view && hasUrl) shownFull.current = view.photoKey;

  useEffect(() => {
    setSlow(false);
    if (photoKey === null || hasUrl || shownFull.current === photoKey) return;
    const timer = setTimeout(() => setSlow(true), SLOW_HINT_MS);
    return () => clearTimeout(timer);
  }, [photoKey, hasUrl]);

  const open = photoKey !== null;
  useEffect(() => {
    if (!open) return;
    const inside = () => (closeBtn.current ?? root.current) as HTMLElement | null;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onClose();
      } else if (e.key === "Tab") {
        // The close button is the only control: Tab stays on it.
        e.preventDefault();
        inside()?.focus();
      }
    };
    // Focus that escapes anyway (a click on nothing, a script) is brought back.
    const onFocus = (e: FocusEvent) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) inside()?.focus();
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("focusin", onFocus);
    return () => {
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("focusin", onFocus);
    };
  }, [open, onClose]);

  // Focus belongs to the lightbox while it is open, and goes back to what
  // opened it (the photo's tile) when it closes; listeners are gone by then.
  useEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    return () => {
      if (opener?.isConnected) opener.focus({ preventScroll: true });
    };
  }, [open]);

  useEffect(() => {
    if (photoKey === null) return;
    (closeBtn.current ?? root.current)?.focus();
  }, [photoKey, hasUrl]);

  useEffect(() => {
    if (photoKey === null) shownFull.current = null;
  }, [photoKey]);

  if (!view) return null;
  return (
    <div
      ref={root}
      className="lightbox"
      role="dialog"
      aria-modal="true"
      aria-label={t.photoPreview}
      tabIndex={-1}
      data-source={view.source ? `${view.source.path}|${view.source.kind}` : ""}
      data-placeholder={!fullUrl && view.thumbUrl ? "true" : "false"}
      data-slow={slow ? "true" : "false"}
      onClick={onClose}
    >
      {fullUrl ? (
        <>
          <img
            key={fullUrl}
            className="lightbox__img"
            src={fullUrl}
            alt=""
            draggable={false}
            onError={() => onDecodeFailed()}
          />
          <button ref={closeBtn} type="button" className="lightbox__close" aria-label={t.closePhoto} onClick={onClose}>
            <X aria-hidden="true" size={22} />
          </button>
        </>
      ) : (
        <div className="lightbox__wait" role="status" aria-label={slow ? t.photoLoading : t.loading}>
          {view.thumbUrl && <img className="lightbox__placeholder" src={view.thumbUrl} alt="" draggable={false} />}
          <Spinner large />
          {slow && <span className="lightbox__hint">{t.photoLoading}</span>}
        </div>
      )}
    </div>
  );
}
