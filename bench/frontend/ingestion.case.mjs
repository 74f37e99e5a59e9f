// Ingestion of a 20,000-file folder listed by pages (see ingestion.ts).
export async function run({ page, url }) {
  await page.goto(url);
  await page.waitForFunction(() => window.__bench?.done === true, null, { timeout: 180_000, polling: 500 });
  const b = await page.evaluate(() => window.__bench);
  if (b.error) throw new Error(b.error);
  const MiB = 1024 * 1024;
  return [
    { label: `files listed (groups)`, value: `${b.entries} (${b.groups})`, goal: "", met: null },
    { label: "first page → first screen of previews ready (ms)", value: b.firstScreenMs, goal: "≤ 1500 ms", met: b.firstScreenMs <= 1500 },
    { label: "first page → listing complete (ms)", value: b.listedMs, goal: "", met: null },
    { label: "longest main-thread task during ingestion (ms)", value: b.longTasks ? b.longestTaskMs : `<50 (lag ${b.maxLagMs})`, goal: "none over 50 ms", met: b.longTasks === 0 },
    { label: "tasks over 50 ms during ingestion", value: b.longTasks, goal: "0", met: b.longTasks === 0 },
    { label: "live object URLs, highest", value: b.maxLiveUrls, goal: "never above 2048", met: b.maxLiveUrls <= 2048 },
    { label: "store usage of the camera (MiB)", value: (b.storeBytes / MiB).toFixed(2), goal: "≤ 256 MiB", met: b.storeBytes <= 256 * MiB },
    { label: "camera thumbnails this session", value: `${b.thumbnails} (${b.paused ?? "not paused"})`, goal: "250, then paused", met: b.thumbnails === 250 && b.paused === "budget" },
    { label: "camera calls per minute, idle under the budget pause", value: b.idleCallsPerMinute, goal: "0", met: b.idleCallsPerMinute === 0 },
  ];
}
