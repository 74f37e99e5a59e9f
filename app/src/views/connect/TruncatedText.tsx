// One line that never wraps and scrolls sideways: dragged with a mouse,
// natively with touch, with "…" marks where text lies beyond the view.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

export const RELEASE_DELAY_MS = 350;

export function TruncatedText({ text, className }: { text: string; className?: string }) {
  const scroller = useRef<HTMLSpanElement>(null);
  const drag = useRef<{ id: number; x: number; left: number } | null>(null);
  const release = useRef<ReturnType<typeof setTimeout> | null>(null);
  const touching = useRef(false);
  const [pressed, setPressed] = useState(false);
  const [marks, setMarks] = useState({ start: false, end: false });

  const measure = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const start = el.scrollLeft > 1;
    const end = el.scrollWidth - el.clientWidth - el.scrollLeft > 1;
    setMarks((old) => (old.start === start && old.end === end ? old : { start, end }));
  }, []);

  const releaseLater = useCallback(() => {
    if (release.current) clearTimeout(release.current);
    release.current = setTimeout(() => {
      release.current = null;
      touching.current = false;
      setPressed(false);
    }, RELEASE_DELAY_MS);
  }, []);

  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollLeft = 0;
    measure();
  }, [text, measure]);

  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [measure]);

  useEffect(
    () => () => {
      if (release.current) clearTimeout(release.current);
    },
    [],
  );

  return (
    <span className={className ? `truncated ${className}` : "truncated"} title={text}>
      <span
        ref={scroller}
        className="truncated__scroll"
        onScroll={() => {
          measure();
          if (touching.current) releaseLater();
        }}
        onPointerDown={(event) => {
          if (event.pointerType !== "mouse" || event.button !== 0) return;
          const el = event.currentTarget;
          drag.current = { id: event.pointerId, x: event.clientX, left: el.scrollLeft };
          el.setPointerCapture?.(event.pointerId);
          setPressed(true);
        }}
        onPointerMove={(event) => {
          const state = drag.current;
          if (!state || state.id !== event.pointerId) return;
          event.currentTarget.scrollLeft = state.left - (event.clientX - state.x);
        }}
        onPointerUp={(event) => {
          if (drag.current?.id !== event.pointerId) return;
          drag.current = null;
          setPressed(false);
        }}
        onPointerCancel={() => {
          drag.current = null;
          setPressed(false);
        }}
        onTouchStart={() => {
          if (release.current) clearTimeout(release.current);
          touching.current = true;
          setPressed(true);
        }}
        onTouchEnd={() => {
          touching.current = false;
          setPressed(false);
        }}
        onTouchCancel={releaseLater}
      >
        {text}
      </span>
      {marks.start && !pressed ? <span className="truncated__mark truncated__mark--start" aria-hidden="true">…</span> : null}
      {marks.end && !pressed ? <span className="truncated__mark truncated__mark--end" aria-hidden="true">…</span> : null}
    </span>
  );
}
