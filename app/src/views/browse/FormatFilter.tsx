// The format menu: all formats, RAW only, or JPEG/HEIF only. A listbox that
// keys drive as well as a pointer: the arrows, Home and End move between the
// options, Enter or Space chooses, Escape and Tab close it, and focus goes
// back to the trigger whenever it closes.

import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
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

/** Where a key moves the focused option (null: the key does not move it). */
export function optionAfterKey(key: string, at: number, count: number): number | null {
  switch (key) {
    case "ArrowDown":
      return (at + 1) % count;
    case "ArrowUp":
      return (at - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

export function FormatFilter({ value, onChange, blocked, onBlocked }: Props) {
  const t = strings().browse;
  const [open, setOpen] = useState(false);
  // The option that has the focus while the menu is open.
  const [active, setActive] = useState(0);
  const trigger = useRef<HTMLButtonElement>(null);
  const options = useRef<(HTMLLIElement | null)[]>([]);
  const currentIndex = Math.max(
    0,
    OPTIONS.findIndex((o) => o.value === value),
  );

  const close = (refocus: boolean) => {
    setOpen(false);
    if (refocus) trigger.current?.focus();
  };
  const show = (at: number) => {
    if (blocked) return onBlocked();
    setActive(at);
    setOpen(true);
  };

  useEffect(() => {
    if (!open) return;
    // Capture phase: the open menu takes Escape before the lightbox or the shell sees it.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      e.preventDefault();
      setOpen(false);
      trigger.current?.focus();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [open]);

  useEffect(() => {
    if (open) options.current[active]?.focus();
  }, [open, active]);

  const choose = (option: FormatFilterValue) => {
    close(true);
    if (blocked) return onBlocked();
    onChange(option);
  };

  const onTriggerKey = (e: ReactKeyboardEvent) => {
    if (open || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
    e.preventDefault();
    show(e.key === "ArrowUp" ? OPTIONS.length - 1 : currentIndex);
  };

  const onListKey = (e: ReactKeyboardEvent) => {
    const next = optionAfterKey(e.key, active, OPTIONS.length);
    if (next !== null) {
      e.preventDefault();
      setActive(next);
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      choose(OPTIONS[active]!.value);
    } else if (e.key === "Tab") {
      e.preventDefault();
      close(true);
    }
  };

  const current = OPTIONS[currentIndex]!;
  return (
    <div className="format-filter">
      <button
        ref={trigger}
        type="button"
        className={`${buttonClass("ghost", "sm")} format-filter__trigger`}
        aria-label={t.formatFilterLabel}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => (open ? close(false) : show(currentIndex))}
        onKeyDown={onTriggerKey}
      >
        {current.label()}
        <ChevronDown aria-hidden="true" size={16} />
      </button>
      {open && (
        <>
          {/* Only the pointer needs the scrim; keys close the menu themselves. */}
          <button type="button" className="format-filter__scrim" tabIndex={-1} aria-label={t.formatFilterClose} onClick={() => close(false)} />
          <ul className="format-filter__menu" role="listbox" aria-label={t.formatFilterLabel} onKeyDown={onListKey}>
            {OPTIONS.map((o, i) => (
              <li
                key={o.value}
                ref={(el) => {
                  options.current[i] = el;
                }}
                role="option"
                tabIndex={i === active ? 0 : -1}
                aria-selected={o.value === value}
                className={`format-filter__option${o.value === value ? " is-current" : ""}`}
                onClick={() => choose(o.value)}
                onFocus={() => setActive(i)}
              >
                <span>{o.label()}</span>
                {o.value === value && <Check aria-hidden="true" size={16} />}
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
