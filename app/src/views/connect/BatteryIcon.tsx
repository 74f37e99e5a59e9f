// The battery level as an icon with its text as title and hidden label.
import { BatteryCharging, BatteryFull, BatteryLow, BatteryMedium, BatteryWarning, type LucideIcon } from "lucide-react";
import { batteryLevelText } from "../../strings";

function iconFor(level: string): LucideIcon {
  switch (level) {
    case "low":
    case "quarter":
      return BatteryLow;
    case "half":
      return BatteryMedium;
    case "high":
    case "full":
      return BatteryFull;
    case "unknown":
      return BatteryWarning;
    default:
      return BatteryCharging;
  }
}

export function BatteryIcon({ level }: { level: string | null | undefined }) {
  const text = batteryLevelText(level);
  if (!level || text === null) return null;
  const Icon = iconFor(level);
  return (
    <span className="inline-flex items-center" title={text} data-level={level}>
      <Icon className={level === "low" ? "battery battery--low" : "battery"} aria-hidden="true" />
      <span className="sr-only">{text}</span>
    </span>
  );
}
