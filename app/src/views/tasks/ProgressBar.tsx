export function clampProgress(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, Math.round(value)));
}

export function ProgressBar({ value, label }: { value: number; label: string }) {
  const shown = clampProgress(value);
  return (
    <div className="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={shown} aria-label={label}>
      <div className="progress__fill" style={{ width: `${shown}%` }} />
    </div>
  );
}
