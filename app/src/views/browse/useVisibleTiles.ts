// Which mounted tiles are on screen, from one intersection observer over the
// scroll view. Tiles register through a ref callback (with React's ref
// cleanup, so an unmounted tile leaves the set); the set is handed on once
// per animation frame at most.

import { useCallback, useEffect, useRef } from "react";

/** Ref callback for a tile element carrying `data-path`. */
export type ObserveTile = (el: HTMLElement | null) => (() => void) | void;

export function useVisibleTiles(root: React.RefObject<HTMLElement | null>, onChange: (paths: string[]) => void): ObserveTile {
  const observer = useRef<IntersectionObserver | null>(null);
  const waiting = useRef(new Set<HTMLElement>());
  const visible = useRef(new Set<string>());
  const frame = useRef(0);
  const report = useRef(onChange);
  report.current = onChange;

  const schedule = useCallback(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      report.current([...visible.current]);
    });
  }, []);

  useEffect(() => {
    if (typeof IntersectionObserver === "undefined" || !root.current) return;
    const io = new IntersectionObserver(
      (entries) => {
        for (const e of entries) {
          const path = (e.target as HTMLElement).dataset.path;
          if (!path) continue;
          if (e.isIntersecting) visible.current.add(path);
          else visible.current.delete(path);
        }
        schedule();
      },
      { root: root.current },
    );
    observer.current = io;
    for (const el of waiting.current) io.observe(el);
    waiting.current.clear();
    return () => {
      io.disconnect();
      observer.current = null;
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [root, schedule]);

  return useCallback<ObserveTile>(
    (el) => {
      if (!el) return;
      const path = el.dataset.path ?? "";
      if (observer.current) observer.current.observe(el);
      else waiting.current.add(el);
      return () => {
        observer.current?.unobserve(el);
        waiting.current.delete(el);
        if (visible.current.delete(path)) schedule();
      };
    },
    [schedule],
  );
}
