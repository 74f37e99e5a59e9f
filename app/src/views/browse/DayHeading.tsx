// A day section's heading: its tri-state day checkbox, its label and how many
// of its photos have no date.

import { memo, useEffect, useRef } from "react";
import { fillTemplate, strings } from "../../strings";

export type DayCheck = "all" | "none" | "some";

interface Props {
  label: string;
  unknown: number;
  check: DayCheck;
  onToggle(on: boolean): void;
}

function DayHeadingImpl({ label, unknown, check, onToggle }: Props) {
  const t = strings().browse;
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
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
          onClick={(e) => {
            e.preventDefault();
            onToggle(check !== "all");
          }}
          onChange={() => {}}
        />
      </label>
      <h3 className="day-head__label">{label}</h3>
      {unknown > 0 && <span className="day-head__note">{fillTemplate(t.dayUnknownNote, { count: unknown })}</span>}
    </header>
  );
}

export const DayHeading = memo(DayHeadingImpl);
