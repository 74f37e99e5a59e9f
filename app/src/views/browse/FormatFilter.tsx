// The format menu: all formats, RAW only, or JPEG/HEIF only.

import { useEffect, useState } from "react";
import { Check, ChevronDown } from "lucide-react";
import type { FormatFilterValue } from "./contentView";
import { strings } from "../../strings";
import { buttonClass } from "../common/Button";

const OPTIONS: { value: FormatFilterValue; label: () => string }[] = [
  { value: "all", label: () => strings().browse.formatFilterAll },
  { value: "raw", label: () => strings().browse.formatFilterRaw },
  { value: "jpegHeif", label: () => strings().browse.formatFilterJpegHeif },
];

interface Props {
  value: FormatFilterValue;
  onChange(value: FormatFilterValue): void;
  blocked: boolean;
  onBlocked(): void;
}

export function FormatFilter({ value, onChange, blocked, onBlocked }: Props) {
  const t = strings().browse;
  const [open, setOpen] = useState(false);

  useEffect(() => {
    if (!open) return;
    // Capture phase: the open menu takes Escape before the lightbox or the shell sees it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      e.preventDefault();
      setOpen(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open]);

  const current = OPTIONS.find((o) => o.value === value) ?? OPTIONS[0]!;
  return (
    <div className="format-filter">
      <button
        type="button"
        className={`${buttonClass("ghost", "sm")} format-filter__trigger`}
        aria-label={t.formatFilterLabel}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (blocked ? onBlocked() : setOpen((o) => !o))}
      >
        {current.label()}
        <ChevronDown aria-hidden="true" size={16} />
      </button>
      {open && (
        <>
          <button type="button" className="format-filter__scrim" aria-label={t.formatFilterClose} onClick={() => setOpen(false)} />
          <ul className="format-filter__menu" role="listbox" aria-label={t.formatFilterLabel}>
            {OPTIONS.map((o) => (
              <li key={o.value} role="option" aria-selected={o.value === value}>
                <button
                  type="button"
                  className={o.value === value ? "is-current" : undefined}
                  onClick={() => {
                    if (blocked) {
                      setOpen(false);
                      onBlocked();
                      return;
                    }
                    onChange(o.value);
                    setOpen(false);
                  }}
                >
                  <span>{o.label()}</span>
                  {o.value === value && <Check aria-hidden="true" size={16} />}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
