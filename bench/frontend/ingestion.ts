// Ingestion bench page: a 20,000-file folder (5,000 JPG+CR3 pairs and 10,000
// single JPGs, dates over 200 days) served by a fake backend in the page at
// 30 ms per call, listed by pages through the page's own queue, caches and
// content manager. The figures land on `window.__bench`.

import { installTransport } from "../../app/src/bridge";
import { createFakeTransport } from "../../app/src/bridge/fake.test-support";
import { currentGroups } from "../../app/src/domain/contentDerived";
import { createPageContent } from "../../app/src/managers/contentWiring";

const CALL_MS = 30;
const DIR = "/ccapi/ver120/contents/sd/100CANON";
const PAIRS = 5000;
const SINGLES = 10000;
const GROUPS = PAIRS + SINGLES;
const DAYS = 200;
const IDLE_MS = 20_000;

// ---------------------------------------------------------------- counters

const bench: Record<string, unknown> = { done: false };
(window as unknown as { __bench: typeof bench }).__bench = bench;

let liveUrls = 0;
let maxLiveUrls = 0;
const create = URL.createObjectURL.bind(URL);
const revoke = URL.revokeObjectURL.bind(URL);
const live = new Set<string>();
URL.createObjectURL = (obj: Blob | MediaSource) => {
  const url = create(obj);
  live.add(url);
  liveUrls = live.size;
  maxLiveUrls = Math.max(maxLiveUrls, liveUrls);
  return url;
};
URL.revokeObjectURL = (url: string) => {
  live.delete(url);
  liveUrls = live.size;
  revoke(url);
};

// Long tasks are counted by when they ran, not by when the observer hears of
// them: the task that built this page's fixture ends after measuring starts.
let measuring = false;
let measureFrom = Infinity;
let measureTo = Infinity;
let longestTask = 0;
let longTasks = 0;
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    if (entry.startTime < measureFrom || entry.startTime > measureTo) continue;
    longTasks += 1;
    longestTask = Math.max(longestTask, entry.duration);
  }
}).observe({ type: "longtask", buffered: false });
// Between long tasks the loop's own lag shows the longest stretch below 50 ms.
let maxLag = 0;
let lastTick = performance.now();
setInterval(() => {
  const now = performance.now();
  if (measuring) maxLag = Math.max(maxLag, now - lastTick - 10);
  lastTick = now;
}, 10);

// ------------------------------------------------------------ fake backend

const name = (n: number, ext: string) => `${DIR}/IMG_${String(n).padStart(5, "0")}.${ext}`;
const entries: { path: string; mediaType: "Photo"; isDirectory: false; size: null; lastModified: null }[] = [];
for (let g = 1; g <= GROUPS; g += 1) {
  entries.push({ path: name(g, "JPG"), mediaType: "Photo", isDirectory: false, size: null, lastModified: null });
  if (g <= PAIRS) entries.push({ path: name(g, "CR3"), mediaType: "Photo", isDirectory: false, size: null, lastModified: null });
}
entries.sort((a, b) => (a.path < b.path ? -1 : 1));

const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
function dateOf(path: string): string {
  const g = Number(/IMG_(\d+)/.exec(path)?.[1] ?? 0);
  const t = new Date(Date.UTC(2024, 0, 1) + Math.floor((g * DAYS) / GROUPS) * 86_400_000 + (g % 600) * 60_000);
  const p2 = (n: number) => String(n).padStart(2, "0");
  return `${WEEKDAYS[t.getUTCDay()]}, ${p2(t.getUTCDate())} ${MONTHS[t.getUTCMonth()]} ${t.getUTCFullYear()} ${p2(t.getUTCHours())}:${p2(t.getUTCMinutes())}:${p2(t.getUTCSeconds())}`;
}

// One frame: header length, JSON header, then an 8 KiB stand-in for a JPEG thumbnail.
function frame(path: string): Uint8Array {
  const header = new TextEncoder().encode(JSON.stringify({ mime: "image/jpeg", rotation: 0 }));
  const body = new Uint8Array(8192);
  body.set([0xff, 0xd8, 0xff, 0xe0]);
  body.set(new TextEncoder().encode(path), 16);
  const out = new Uint8Array(4 + header.length + body.length);
  new DataView(out.buffer).setUint32(0, header.length, false);
  out.set(header, 4);
  out.set(body, 4 + header.length);
  return out;
}

let calls = 0;
const slow =
  <A, R>(answer: (args: A) => R) =>
  (args: Record<string, unknown>) =>
    new Promise<R>((resolve) => {
      calls += 1;
      setTimeout(() => resolve(answer(args as A)), CALL_MS);
    });

installTransport(
  createFakeTransport({
    contents_number: slow(() => ({ contentsNumber: entries.length, pageNumber: Math.ceil(entries.length / 100) })),
    list_contents_page: slow((a: { page: number }) => entries.slice((a.page - 1) * 100, a.page * 100)),
    list_contents: slow(() => entries),
    load_content_info: slow((a: { paths: string[] }) => a.paths.map((p) => ({ path: p, size: 6_000_000, lastModified: dateOf(p), playtime: null }))),
    get_thumbnail: slow((a: { path: string }) => frame(a.path)),
    get_full_image: slow((a: { path: string }) => frame(a.path)),
  }),
);

// ------------------------------------------------------------------ the run

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function main() {
  // The content manager as the page wires it: the app's queue, the page's caches.
  const { manager } = createPageContent(() => ({ notify: () => undefined, notifyError: (m) => console.error(m) }));
  const udn = `bench-${Date.now()}`;
  manager.setScreenful(24);
  manager.sessionEstablished(udn);

  // The grid stand-in: the first screen is shown as soon as any photo is listed.
  let firstPage = 0;
  let firstScreen = 0;
  let screen: string[] = [];
  const unsubscribe = manager.subscribe(() => {
    const groups = currentGroups(manager.getState());
    if (!firstPage && groups.length > 0) {
      firstPage = performance.now();
      screen = groups.slice(0, 24).map((g) => g.previewSource.path);
      manager.setPinnedPaths(screen);
      void manager.ensurePreviews(screen, { head: true });
    }
    if (firstPage && !firstScreen) {
      const previews = manager.getState().previews;
      if (screen.every((p) => previews.get(p)?.kind === "ready")) firstScreen = performance.now();
    }
  });

  // The fixture (20,000 made-up entries) and the page's start are behind us
  // before the folder is entered.
  await sleep(200);
  measureFrom = performance.now();
  measuring = true;
  manager.enter(DIR);
  while (!manager.getState().listingComplete || manager.getState().listing.kind !== "ready" || !firstScreen) await sleep(50);
  const listed = performance.now();
  measureTo = listed;
  measuring = false;
  unsubscribe();

  // Spend the budget the way scrolling would: screen after screen.
  const groups = currentGroups(manager.getState());
  for (let from = 24; manager.getSnapshot().previewsPaused === null && from < groups.length; from += 24) {
    const paths = groups.slice(from, from + 24).map((g) => g.previewSource.path);
    manager.setPinnedPaths(paths);
    await manager.ensurePreviews(paths, { head: true });
  }
  await sleep(500);

  // Idle under the budget pause: nothing may reach the camera.
  const before = calls;
  await sleep(IDLE_MS);
  const idleCalls = calls - before;
  const usage = await manager.cacheUsage();

  Object.assign(bench, {
    entries: entries.length,
    groups: groups.length,
    firstScreenMs: Math.round(firstScreen - firstPage),
    listedMs: Math.round(listed - firstPage),
    longTasks,
    longestTaskMs: Math.round(longestTask),
    maxLagMs: Math.round(maxLag),
    maxLiveUrls,
    liveUrls,
    storeBytes: usage.bytes,
    storeEntries: usage.entries,
    thumbnails: manager.getSnapshot().thumbnailCount,
    paused: manager.getSnapshot().previewsPaused,
    idleCallsPerMinute: Math.round((idleCalls * 60_000) / IDLE_MS),
    done: true,
  });
}

main().catch((error: unknown) => {
  bench.error = String((error as Error)?.stack ?? error);
  bench.done = true;
});
