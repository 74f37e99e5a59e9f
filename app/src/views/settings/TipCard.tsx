// The tip-code images; where the platform can share or save them, they sit
// in a button that opens a small menu of those actions.
import { useEffect, useRef, useState } from "react";
import type { DonateCapabilities } from "../../bridge";
import { strings } from "../../strings";
import { clickToggles, initialPress, LONG_PRESS_MS, pressHolds, pressStarted, type PressState } from "./tipPress";

export type TipAction = "share" | "save";

// The program serves the two images beside the page.
const LIGHT_IMAGE = "./donate-light.jpg";
const DARK_IMAGE = "./donate-dark.jpg";

function Images() {
  const alt = strings().settings.thanksAlt;
  return (
    <>
      <img className="tip-img--light" src={LIGHT_IMAGE} alt={alt} draggable={false} />
      <img className="tip-img--dark" src={DARK_IMAGE} alt={alt} draggable={false} />
    </>
  );
}

export function tipActions(capabilities: DonateCapabilities | null): { action: TipAction; label: string }[] {
  const s = strings().settings;
  const items: { action: TipAction; label: string }[] = [];
  if (capabilities?.share) items.push({ action: "share", label: s.thanksShare });
  if (capabilities?.save) items.push({ action: "save", label: capabilities.save === "photos" ? s.thanksSavePhotos : s.thanksSaveDownloads });
  return items;
}

export function TipCard({ capabilities, onAction }: { capabilities: DonateCapabilities | null; onAction: (action: TipAction) => void }) {
  const items = tipActions(capabilities);
  const [open, setOpen] = useState(false);
  const press = useRef<PressState>(initialPress);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const card = useRef<HTMLElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  const cancelPress = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    press.current = { ...press.current, start: null };
  };

  useEffect(() => {
    if (open) menu.current?.querySelector("button")?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const outside = (event: PointerEvent) => {
      if (card.current && !card.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  }, [open]);

  useEffect(() => cancelPress, []);

  if (items.length === 0) {
    return (
      <section className="card tip-card">
        <Images />
      </section>
    );
  }
  const s = strings().settings;
  return (
    <section className="card tip-card" ref={card}>
      <button
        ref={trigger}
        type="button"
        className="tip-card__images"
        aria-label={s.thanksActions}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          if (!clickToggles(press.current, Date.now())) {
            press.current = { ...press.current, longPressAt: null };
            return;
          }
          setOpen((was) => !was);
        }}
        onContextMenu={(event) => {
          event.preventDefault();
          setOpen(true);
        }}
        onTouchStart={(event) => {
          const touch = event.touches[0];
          if (!touch) return;
          const next = pressStarted(press.current, touch.clientX, touch.clientY, Date.now());
          if (!next) return;
          press.current = next;
          if (timer.current) clearTimeout(timer.current);
          timer.current = setTimeout(() => {
            timer.current = null;
            press.current = { ...press.current, start: null, longPressAt: Date.now() };
            setOpen(true);
          }, LONG_PRESS_MS);
        }}
        onTouchMove={(event) => {
          const touch = event.touches[0];
          if (touch && !pressHolds(press.current, touch.clientX, touch.clientY)) cancelPress();
        }}
        onTouchEnd={() => {
          if (timer.current) cancelPress();
        }}
        onTouchCancel={cancelPress}
      >
        <Images />
      </button>
      {open ? (
        <div
          ref={menu}
          className="tip-menu"
          role="menu"
          onKeyDown={(event) => {
            if (event.key !== "Escape") return;
            event.stopPropagation();
            setOpen(false);
            trigger.current?.focus();
          }}
        >
          {items.map((item) => (
            <button
              key={item.action}
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                onAction(item.action);
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      ) : null}
    </section>
  );
}
