// Small jobs run a few at a time between frames, so a burst of them (every
// thumbnail of a screen loading at once) never becomes one long task.

const SLICE_MS = 4;
const jobs: (() => void)[] = [];
let scheduled = false;

function runSlice() {
  scheduled = false;
  const end = performance.now() + SLICE_MS;
  while (jobs.length > 0 && performance.now() < end) jobs.shift()!();
  if (jobs.length > 0) schedule();
}

function schedule() {
  if (scheduled) return;
  scheduled = true;
  setTimeout(runSlice, 0);
}

export function whenIdle(job: () => void): void {
  jobs.push(job);
  schedule();
}
