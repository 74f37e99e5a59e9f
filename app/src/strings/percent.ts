// Whole percentages for progress and usage bars, always within 0..100.

function clampPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, Math.round(value)));
}

export function progressPercent(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return clampPercent((done / total) * 100);
}

export interface StorageSpace {
  spaceSize: number | null;
  maxSize: number | null;
}

/** How full a storage is; 0 when the camera did not say or reports no size. */
export function usagePercent(storage: StorageSpace): number {
  const { spaceSize, maxSize } = storage;
  if (spaceSize === null || maxSize === null || !(maxSize > 0)) return 0;
  return clampPercent(((maxSize - spaceSize) / maxSize) * 100);
}
