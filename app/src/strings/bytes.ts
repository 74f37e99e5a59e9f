// Byte sizes, 1024-based, with fixed decimals and no digit grouping. The
// backend writes the same texts for sizes in its own messages; the shared
// table in testdata/byte-texts.json pins both sides (toFixed rounds exact
// ties up: 1280 B is "1.3 KB").
import { unavailableText } from "./lookup";
import { STRINGS } from "./table";

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

export function formatBytes(n: number): string {
  if (n < KIB) return `${n} ${STRINGS.units.bytes}`;
  if (n < MIB) return `${(n / KIB).toFixed(1)} KB`;
  if (n < GIB) return `${(n / MIB).toFixed(1)} MB`;
  return `${(n / GIB).toFixed(2)} GB`;
}

/** A size that may be unknown (cache usage, released cache size). */
export function sizeOrUnavailable(n: number | null | undefined): string {
  return typeof n === "number" && Number.isFinite(n) ? formatBytes(n) : unavailableText();
}

/** Gigabytes with two decimals, as the storage capacities are written. */
export function gigabytes(n: number): string {
  return (n / GIB).toFixed(2);
}
