// How many timed spans (calls from their start to their end) were open at
// once: the browser tests' call logs use it to show one command at a time.

/** The most spans that were open at once; an unfinished span stays open. */
export function mostAtOnce(spans: readonly { start: number; end?: number | null }[]): number {
  const edges = spans.flatMap((s): [number, number][] => [
    [s.start, 1],
    [s.end ?? Number.POSITIVE_INFINITY, -1],
  ]);
  // At a tie the ending span closes before the next one opens.
  edges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let open = 0;
  let most = 0;
  for (const [, step] of edges) {
    open += step;
    most = Math.max(most, open);
  }
  return most;
}
