// The searching radar: rings, a centre dot and a turning conic sweep.
export function Radar() {
  return (
    <div className="radar" aria-hidden="true">
      <div className="radar__sweep" />
      <svg viewBox="0 0 104 104" fill="none" stroke="currentColor">
        <circle cx="52" cy="52" r="50" strokeWidth="2" opacity="0.5" />
        <circle cx="52" cy="52" r="34" strokeWidth="1.5" opacity="0.35" />
        <circle cx="52" cy="52" r="18" strokeWidth="1.5" opacity="0.25" />
        <circle cx="52" cy="52" r="5" fill="currentColor" stroke="none" />
      </svg>
    </div>
  );
}
