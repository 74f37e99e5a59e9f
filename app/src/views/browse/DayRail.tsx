// The day rail beside the feed: one entry per shown day with its photo count,
// and "earlier" for the photos not sectioned yet.

import { memo } from "react";
import type { RailEntry } from "./contentView";
import { fillTemplate, strings } from "../../strings";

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
          const text =
            e.kind === "day"
              ? fillTemplate(t.timelineItem, { day: dayLabel(e.date), count: e.count })
              : fillTemplate(t.timelineEarlier, { count: e.count });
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
                {text}
              </button>
            </li>
          );
        })}
      </ol>
    </nav>
  );
}

export const DayRail = memo(DayRailImpl);
