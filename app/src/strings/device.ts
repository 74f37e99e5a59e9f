// Texts of the device panel: battery and storage lines.
import { gigabytes } from "./bytes";
import { ownText, unavailableText } from "./lookup";
import type { StorageSpace } from "./percent";
import { STRINGS } from "./table";
import { fillTemplate } from "./template";

export interface BatteryFacts {
  name: string | null;
  level: string | null;
}

export function batteryName(battery: BatteryFacts | null | undefined): string {
  return battery?.name ? battery.name : unavailableText();
}

/** Nothing to show for no level or "none"; a level the table lacks is unavailable. */
export function batteryLevelText(level: string | null | undefined): string | null {
  if (level === null || level === undefined || level === "none") return null;
  return ownText(STRINGS.device.batteryLevels, level) ?? unavailableText();
}

export interface StorageFacts extends StorageSpace {
  contentsNumber: number | null;
}

/** "12.34 / 59.48 GB" (free / total), or null when either size is missing. */
export function capacityText(storage: StorageSpace): string | null {
  if (storage.spaceSize === null || storage.maxSize === null) return null;
  return fillTemplate(STRINGS.device.capacityPair, {
    space: gigabytes(storage.spaceSize),
    max: gigabytes(storage.maxSize),
  });
}

export function fileCountText(storage: Pick<StorageFacts, "contentsNumber">): string {
  if (storage.contentsNumber === null) return unavailableText();
  return `${storage.contentsNumber} ${STRINGS.device.files}`;
}

/** "capacity · count", each half "不可用" when missing; one notice when both are. */
export function storageLine(storage: StorageFacts): string {
  const capacity = capacityText(storage);
  if (capacity === null && storage.contentsNumber === null) return STRINGS.device.storageUnavailable;
  return `${capacity ?? unavailableText()} · ${fileCountText(storage)}`;
}

/** "model · serial" of a candidate, leaving out empty parts (a camera named by address alone has neither). */
export function cameraModelLine(camera: { modelName: string | null; serialNumber: string | null }): string {
  return [camera.modelName, camera.serialNumber]
    .map((part) => part?.trim() ?? "")
    .filter((part) => part !== "")
    .join(" · ");
}
