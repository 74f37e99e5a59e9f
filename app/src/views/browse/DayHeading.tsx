// A day section's heading: its tri-state day checkbox, its label and how many
// of its photos have no date.

import { memo, useLayoutEffect, useRef } from "react";
import { fillTemplate, strings } from "../../strings";

export type DayCheck = "all" | "none" | "some";

interface Props {
  /** the section's position, handed back with the toggle */
  index: number;
  label: string;
  unknown: number;
  check: DayCheck;
  onToggle(index: number, on: boolean): void;
}

function DayHeadingImpl({ index, label, unknown, check, onToggle }: Props) {
  const t = strings().browse;
  const box = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    if (box.current) box.current.indeterminate = check === "some";
  }, [check]);
  return (
    <header className="day-head">
      <label className="day-head__pick">
        <input
          ref={box}
          type="checkbox"
          checked={check === "all"}
          aria-label={fillTemplate(t.pickDay, { day: label })}
          // The box is controlled: React puts `checked` back to the state's
          // value after the change, and the model's answer re-renders it. A
          // cancelled click would instead leave the box showing what it was
          // before the model answered.
          onChange={(e) => {
            const el = e.currentTarget;
            onToggle(index, check !== "all");
            // A click clears the half mark; it stays while the state does not move.
            el.indeterminate = check === "some";
          }}
        />
      </label>
      <h3 className="day-head__label">{label}</h3>
      {unknown > 0 && <span className="day-head__note">{fillTemplate(t.dayUnknownNote, { count: unknown })}</span>}
    </header>
  );
}

export const DayHeading = memo(DayHeadingImpl);
