// Where the open directory lies: the camera root, the storage card by its
// number, then one crumb per level. Overflowing crumbs scroll to their end.

import { useLayoutEffect, useRef, useState } from "react";
import { HardDrive } from "lucide-react";
import type { StorageRef } from "./contentView";
import { decodedSegment } from "../../domain/contentPaths";
import { fillTemplate, strings } from "../../strings";

interface Props {
  directory: string | null;
  storages: readonly StorageRef[];
  onEnter(directory: string | null): void;
}

interface Crumb {
  path: string;
  label: string;
  storage: number | null;
  /** stands for the levels left out between the storage and the last ones */
  gap?: boolean;
}

/** The levels shown after the storage when a folder lies deeper than that. */
export const SHOWN_LAST_LEVELS = 3;

/**
 * The crumbs of a folder: its storage, then one per level. A folder deeper
 * than the storage and SHOWN_LAST_LEVELS + 1 levels shows its storage, a "…"
 * and its last levels; only the crumbs shown are built, so a deep path costs
 * no more than a shallow one.
 */
export function crumbsOf(directory: string | null, storages: readonly StorageRef[]): Crumb[] {
  if (directory === null) return [];
  const index = storages.findIndex((s) => directory === s.path || directory.startsWith(`${s.path}/`));
  const storage = index >= 0 ? storages[index]! : null;
  const crumbs: Crumb[] = [];
  let base = "";
  let rest = directory;
  if (storage) {
    crumbs.push({ path: storage.path, label: storage.name, storage: index + 1 });
    base = storage.path;
    rest = directory.slice(storage.path.length);
  }
  const segments = rest.split("/").filter((segment) => segment !== "");
  let first = 0;
  if (segments.length > SHOWN_LAST_LEVELS + 1) {
    first = segments.length - SHOWN_LAST_LEVELS;
    crumbs.push({ path: "", label: "…", storage: null, gap: true });
    base = `${base}/${segments.slice(0, first).join("/")}`;
  }
  for (const segment of segments.slice(first)) {
    base = `${base}/${segment}`;
    crumbs.push({ path: base, label: decodedSegment(segment), storage: null });
  }
  return crumbs;
}

export function Breadcrumbs({ directory, storages, onEnter }: Props) {
  const t = strings().browse;
  const row = useRef<HTMLOListElement>(null);
  const [overflow, setOverflow] = useState(false);
  const [pressed, setPressed] = useState(false);
  const crumbs = crumbsOf(directory, storages);

  // Measured for every folder and again whenever the row's width changes (a
  // resized window, the bar's other controls growing), so the "…" and the
  // scroll to the deepest crumb follow what is on screen.
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const measure = () => {
      const over = el.scrollWidth > el.clientWidth + 1;
      setOverflow(over);
      if (over) el.scrollLeft = el.scrollWidth;
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [directory, storages]);

  return (
    <nav
      className={`crumbs${pressed ? " is-pressed" : ""}`}
      aria-label={t.heading}
      onPointerDown={() => setPressed(true)}
      onPointerUp={() => setPressed(false)}
      onPointerLeave={() => setPressed(false)}
    >
      {overflow && (
        <span className="crumbs__more" aria-hidden="true">
          …
        </span>
      )}
      <ol ref={row} className="crumbs__row">
        <li>
          {directory === null ? (
            <strong className="crumbs__root">{t.pathRoot}</strong>
          ) : (
            <button type="button" className="crumbs__btn crumbs__root" aria-label={t.cameraRoot} onClick={() => onEnter(null)}>
              {t.pathRoot}
            </button>
          )}
        </li>
        {crumbs.map((c, i) => {
          const last = i === crumbs.length - 1;
          const body =
            c.storage !== null ? (
              <span className="crumbs__card">
                <HardDrive aria-hidden="true" size={14} />
                <span aria-hidden="true">{c.storage}</span>
                <span className="sr-only">{fillTemplate(strings().device.storageLabel, { n: c.storage })}</span>
              </span>
            ) : (
              c.label
            );
          if (c.gap) {
            return (
              <li key="gap">
                {i > 0 && (
                  <span className="crumbs__sep" aria-hidden="true">
                    /
                  </span>
                )}
                <span className="crumbs__more">{c.label}</span>
              </li>
            );
          }
          return (
            <li key={c.path}>
              {i > 0 && (
                <span className="crumbs__sep" aria-hidden="true">
                  /
                </span>
              )}
              {last ? (
                <strong className="crumbs__here" aria-current="location">
                  {body}
                </strong>
              ) : (
                <button type="button" className="crumbs__btn" onClick={() => onEnter(c.path)}>
                  {body}
                </button>
              )}
            </li>
          );
        })}
      </ol>
      {crumbs.length > 0 && (
        <span className="crumbs__sep" aria-hidden="true">
          /
        </span>
      )}
    </nav>
  );
}
