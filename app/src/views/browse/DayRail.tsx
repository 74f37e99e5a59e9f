// The day rail beside the feed: one entry per shown day with its photo count,
// and "earlier" for the photos not sectioned yet.

import { memo } from "react";
import type { RailEntry } from "./contentView";
import { strings, templateParts } from "../../strings";

interface Props {
  entries: readonly RailEntry[];
  current: number;
  dayLabel(date: string | null): string;
  onPick(index: number): void;
}

function DayRailImpl({ entries, current, dayLabel, onPick }: Props) {
  const t = strings().browse;
  return (
    <nav className="day-rail" aria-label={t.timeline}>
      <ol>
        {entries.map((e, i) => {
          const parts =
            e.kind === "day"
              ? templateParts(t.timelineItem, { day: dayLabel(e.date), count: e.count })
              : templateParts(t.timelineEarlier, { count: e.count });
          const text = parts.map((part) => part.text).join("");
          return (
            <li key={e.kind === "day" ? e.anchor : "earlier"}>
              <button
                type="button"
                className={`day-rail__item${i === current ? " is-current" : ""}`}
                aria-current={i === current ? "true" : undefined}
                title={text}
                data-anchor={e.kind === "day" ? e.anchor : ""}
                onClick={() => onPick(i)}
              >
                {/* One line: a label too long for the rail shortens its day, never its count. */}
                {parts.map((part, at) =>
                  part.placeholder ? (
                    <span key={at} className={part.placeholder === "day" ? "day-rail__part day-rail__day" : "day-rail__part"}>
                      {part.text}
                    </span>
                  ) : (
                    part.text
                  ),
                )}
              </button>
            </li>
          );
        })}
      </ol>
    </nav>
  );
}

export const DayRail = memo(DayRailImpl);
