// A folder of thousands of photos on a camera that answers in 30 ms, on the
// real page against kova-devhost and camera-sim (see
// scripts/tests/big-folder.sh): into the folder, up to the storage and back in
// with short stays (once through a small folder), a new page over the same
// profile, and a short drop of the camera with photos ticked deep in the
// folder. What the page shows is sampled inside the page, on its own clock;
// what the camera was asked comes from its request log.
// Usage: node e2e/big-folder.mjs PAGE_URL
// Needs KOVA_SIM, KOVA_SIM_PORT, KOVA_CARD, KOVA_WORK, KOVA_SHOTS, KOVA_BIG
// (the large folder's name), KOVA_BIG_COUNT (its photos) and KOVA_SMALL.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { createChecks } from "./checks.mjs";
import { launchProfile } from "./chromium.mjs";
import { cameraOnPort } from "./sim-process.mjs";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const pageUrl = process.argv[2];
const BIG = env("KOVA_BIG");
const SMALL = env("KOVA_SMALL");
const BIG_COUNT = Number(env("KOVA_BIG_COUNT"));
const shots = env("KOVA_SHOTS");
/** How long the tiles on screen may take to show after an entry, on the page's clock. */
const SCREEN_MS = 3000;

const { check, that, expect, finish } = createChecks("big-folder");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ------------------------------------------------------------ the camera

/** Every request line camera-sim logged, across its restarts. */
const requests = [];
/** camera-sim on its fixed port, answering every request 30 ms late. */
const camera = cameraOnPort({
  program: env("KOVA_SIM"),
  card: env("KOVA_CARD"),
  port: env("KOVA_SIM_PORT"),
  work: env("KOVA_WORK"),
  extra: ["--latency-ms", "30"],
  onRequest: (line) => line.startsWith("camera-sim: ") && requests.push(line),
});
/** The files of FOLDER whose thumbnails were asked for, among `lines`. */
const thumbnailsIn = (lines, folder) =>
  lines.map((l) => new RegExp(`^camera-sim: GET (\\S*/${folder}/[^?\\s]+)\\?kind=thumbnail`).exec(l)?.[1]).filter(Boolean);
const lastPageAsked = (lines, folder) => lines.some((l) => new RegExp(`/${folder}\\?kind=list&page=1 `).test(l));

// --------------------------------------------------------------- the page

// Installed in every page of the profile before its own code: every 25 ms it
// notes the tiles in view whose preview shows, and, for the entry under way,
// when the screen first showed every tile's preview and the fewest photos
// the day rail counted.
function watchFeed() {
  const shown = new Set();
  const watch = { entry: null, shown: () => [...shown] };
  const inView = () => {
    const scroll = document.querySelector(".browse__scroll");
    if (!scroll) return null;
    const bottom = scroll.getBoundingClientRect().bottom;
    const top = document.querySelector(".browse__bar")?.getBoundingClientRect().bottom ?? scroll.getBoundingClientRect().top;
    return [...document.querySelectorAll(".browse .tile[data-preview]")].filter((el) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.bottom > top + 1 && r.top < bottom - 1;
    });
  };
  const railCount = () => {
    const items = document.querySelectorAll(".day-rail__item");
    if (items.length === 0) return null;
    let n = 0;
    for (const item of items) n += Number(/\((\d+)\)$/.exec(item.title)?.[1] ?? Number.NaN);
    return n;
  };
  watch.inView = () => (inView() ?? []).map((t) => ({ path: t.dataset.path, preview: t.dataset.preview }));
  watch.railCount = railCount;
  setInterval(() => {
    const tiles = inView();
    if (!tiles) return;
    for (const t of tiles) if (t.dataset.preview === "ready") shown.add(t.dataset.path);
    const e = watch.entry;
    if (!e) return;
    const rail = railCount();
    if (rail !== null) e.fewestInRail = Math.min(e.fewestInRail ?? Number.POSITIVE_INFINITY, rail);
    const mine = tiles.filter((t) => t.dataset.path.includes(`/${e.folder}/`));
    e.onScreen = mine.length;
    e.pending = mine.filter((t) => t.dataset.preview !== "ready").map((t) => t.dataset.path.split("/").pop());
    const days = document.querySelectorAll(".browse .day-section").length;
    if (e.readyAfter === null && days > 0 && mine.length > 0 && e.pending.length === 0) e.readyAfter = Math.round(performance.now() - e.at);
  }, 25);
  /** Clicks the element (or scrolls the feed to `scrollTo`) and starts measuring from that moment. */
  watch.begin = (selector, folder, scrollTo = null) => {
    const el = selector === null ? document.querySelector(".browse__scroll") : document.querySelector(selector);
    watch.entry = { folder, at: performance.now(), readyAfter: null, fewestInRail: null, onScreen: 0, pending: [] };
    if (selector === null) el?.scrollTo(0, scrollTo);
    else el?.click();
    return el !== null;
  };
  window.__feedWatch = watch;
}

const browser = await launchProfile();
const { context } = browser;
await context.addInitScript(watchFeed);
let problems = [];
let page = null;

async function openPage() {
  const p = await context.newPage();
  await p.setViewportSize({ width: 1000, height: 760 });
  p.on("pageerror", (error) => problems.push(`page error: ${error}`));
  await p.goto(pageUrl);
  await p.waitForSelector("li.candidate button", { timeout: 15000 });
  return p;
}

const dirTile = (name) => `.browse .tile--dir[data-path$='/${name}'] button.tile__media`;
const STORAGE_CRUMB = ".crumbs__row .crumbs__btn:not(.crumbs__root)";
const shot = (name) => page.screenshot({ path: join(shots, `${name}.png`) });
const entryNow = () => page.evaluate(() => window.__feedWatch.entry);

/** Clicks SELECTOR (an entry into FOLDER), then waits `stay` ms; resolves to what the page measured. */
async function enterFor(selector, folder, stay) {
  await page.waitForSelector(selector, { timeout: 15000 });
  const clicked = await page.evaluate(([s, f]) => window.__feedWatch.begin(s, f), [selector, folder]);
  expect(clicked, `nothing to click at ${selector}`);
  await sleep(stay);
  return entryNow();
}

const scrollHeight = () => page.evaluate(() => document.querySelector(".browse__scroll").scrollHeight);
/** Scrolls the feed to `top`, then waits `stay` ms; resolves to what the page measured. */
async function scrollFor(top, stay) {
  await page.evaluate(([t, f]) => window.__feedWatch.begin(null, f, t), [top, BIG]);
  await sleep(stay);
  return entryNow();
}

/** Up to the storage through its crumb, for `stay` ms. */
async function up(stay) {
  await enterFor(STORAGE_CRUMB, "", 0);
  await page.waitForSelector(dirTile(BIG), { timeout: 15000 });
  await sleep(stay);
}

/** The checks of one entry into the large folder. */
async function checkEntry(label, entry, mark, shownBefore, known) {
  console.log(`# ${label}: the screen showed every preview after ${entry.readyAfter} ms`);
  that(`${label}: every tile on screen shows its preview within ${SCREEN_MS / 1000} s`, entry.readyAfter !== null && entry.readyAfter <= SCREEN_MS, entry);
  const again = thumbnailsIn(requests.slice(mark), BIG).filter((p) => shownBefore.has(p));
  that(`${label}: no thumbnail of a photo shown before is asked of the camera again`, again.length === 0, { asked: again.length, first: again.slice(0, 3) });
  if (known) {
    that(`${label}: while it is listed again the feed holds the whole listing it knew`, entry.fewestInRail === known, { fewest: entry.fewestInRail, known });
  }
}

try {
  await camera.bring();
  page = await openPage();
  await page.click("li.candidate >> nth=0 >> button");
  await page.waitForSelector(".browse", { timeout: 15000 });
  await page.waitForSelector(dirTile("sd"), { timeout: 15000 });
  await page.click(dirTile("sd"));

  await check(`a first visit of ${BIG_COUNT} photos: the screen's previews show and the whole listing arrives`, async () => {
    const mark = requests.length;
    await enterFor(dirTile(BIG), BIG, 0);
    const until = Date.now() + 60000;
    while (Date.now() < until && !lastPageAsked(requests.slice(mark), BIG)) await sleep(100);
    await sleep(2000);
    await shot("1-first-visit");
    const seen = await entryNow();
    console.log(`# first visit: the screen showed every preview after ${seen.readyAfter} ms`);
    expect(seen.readyAfter !== null && seen.readyAfter <= SCREEN_MS, `the screen's previews: ${JSON.stringify(seen)}`);
    const rail = await page.evaluate(() => window.__feedWatch.railCount());
    expect(rail === BIG_COUNT, `the rail counts ${rail} photos`);
  });

  await check("scrolling down the first visit: the feed grows, the tiles at its end show", async () => {
    for (let i = 0; i < 4; i += 1) {
      const entry = await scrollFor(await scrollHeight(), 2500);
      expect(entry.readyAfter !== null, `tiles still pending at the end of the feed: ${JSON.stringify(entry)}`);
    }
    await shot("1-scrolled-down");
    await page.evaluate(() => document.querySelector(".browse__scroll").scrollTo(0, 0));
    await sleep(500);
  });

  // Up and back in three times, once through the small folder, with stays of 1.5 to 8 s.
  const route = [
    { away: SMALL, awayStay: 3000, stay: 8000 },
    { away: null, awayStay: 1500, stay: 6000 },
    { away: null, awayStay: 1500, stay: 5000 },
  ];
  for (const [i, step] of route.entries()) {
    const label = `back in (${i + 1}${step.away ? `, through ${step.away}` : ""})`;
    await check(`${label}: the walk there`, async () => {
      await up(1500);
      if (step.away) {
        await enterFor(dirTile(step.away), step.away, step.awayStay);
        await up(1500);
      }
    });
    const shownBefore = new Set(await page.evaluate(() => window.__feedWatch.shown()));
    const mark = requests.length;
    const entry = await enterFor(dirTile(BIG), BIG, step.stay);
    await shot(`2-back-in-${i + 1}`);
    await checkEntry(label, entry, mark, shownBefore, BIG_COUNT);
  }

  await check("further down the folder on a visit back, the photos fetched before show again without the camera", async () => {
    const mark = requests.length;
    const entry = await scrollFor(Math.round((await scrollHeight()) / 2), SCREEN_MS);
    await shot("2-back-in-further-down");
    const tiles = await page.evaluate(() => window.__feedWatch.inView());
    const servedBefore = new Set(thumbnailsIn(requests.slice(0, mark), BIG));
    expect(tiles.length > 0 && tiles.every((t) => servedBefore.has(t.path)), "the tiles there were not fetched on the first visit");
    console.log(`# further down: the screen showed every preview after ${entry.readyAfter} ms`);
    that("further down: every tile on screen shows its preview within 3 s", entry.readyAfter !== null && entry.readyAfter <= SCREEN_MS, entry);
    const asked = thumbnailsIn(requests.slice(mark), BIG).filter((p) => tiles.some((t) => t.path === p));
    expect(asked.length === 0, `${asked.length} of them asked of the camera again`);
  });

  await check("a new page over the same profile: back in the folder, its screen from the store", async () => {
    const shownBefore = new Set(await page.evaluate(() => window.__feedWatch.shown()));
    await page.close();
    const mark = requests.length;
    page = await openPage();
    // The page reopens the folder it showed last as soon as it is connected.
    const entry = await enterFor("li.candidate button", BIG, 5000);
    await shot("3-new-page");
    await checkEntry("the new page", entry, mark, shownBefore, null);
  });

  await check("a short drop of the camera keeps the photos ticked deep in the folder and the place in the feed", async () => {
    // Deep in the folder: the screen's tiles there show too.
    await page.evaluate(() => document.querySelector(".browse__scroll").scrollTo(0, document.querySelector(".browse__scroll").scrollHeight / 2));
    const until = Date.now() + 15000;
    let tiles = [];
    while (Date.now() < until) {
      tiles = await page.evaluate(() => window.__feedWatch.inView());
      if (tiles.length > 0 && tiles.every((t) => t.preview === "ready")) break;
      await sleep(100);
    }
    await shot("4-deep");
    that("deep in the folder every tile on screen shows its preview", tiles.length > 0 && tiles.every((t) => t.preview === "ready"), tiles.filter((t) => t.preview !== "ready").map((t) => t.path.split("/").pop()));
    const picked = [tiles[1], tiles[3], tiles[6]].map((t) => t.path);
    for (const p of picked) await page.click(`.browse .tile[data-path='${p}'] .tile__pick input`);
    await page.waitForFunction(() => /已选择 3 个文件/.test(document.querySelector(".browse-bar__count")?.textContent ?? ""), null, { timeout: 5000 });
    const place = () =>
      page.evaluate(() => ({
        top: window.__feedWatch.inView()[0]?.path ?? null,
        scroll: document.querySelector(".browse__scroll").scrollTop,
        days: [...document.querySelectorAll(".browse .day-section")].map((s) => `${s.dataset.date}:${s.querySelectorAll(".tile").length}`).join(" "),
      }));
    const before = await place();

    // The camera's requests fail for 10 s, then it answers again.
    await camera.take();
    await camera.bring([{ path: "*", action: "close", count: -1 }]);
    const dropAt = Date.now();
    await page.waitForFunction(() => document.querySelector("[data-testid=connection-pill]")?.dataset.state === "reconnecting", null, { timeout: 15000 });
    await shot("5-dropped");
    await sleep(Math.max(0, 10000 - (Date.now() - dropAt)));
    await camera.take();
    const healMark = requests.length;
    await camera.bring();
    await page.waitForFunction(() => document.querySelector("[data-testid=connection-pill]")?.dataset.state === "connected", null, { timeout: 30000 });
    const relisted = Date.now() + 30000;
    while (Date.now() < relisted && !lastPageAsked(requests.slice(healMark), BIG)) await sleep(100);
    await sleep(1500);
    await shot("6-healed");
    const selection = await page.evaluate((paths) => {
      const box = (p) => document.querySelector(`.browse .tile[data-path='${p}'] .tile__pick input`);
      return { count: document.querySelector(".browse-bar__count")?.textContent ?? "", ticked: paths.filter((p) => box(p)?.checked === true).length };
    }, picked);
    const after = await place();
    that("after the heal the 3 photos are still selected", /已选择 3 个文件/.test(selection.count) && selection.ticked === 3, selection);
    that("after the heal the feed shows the same top tile", after.top === before.top, { before, after });
  });

  await check("no page error on the way", async () => {
    expect(problems.length === 0, problems.join("; "));
  });
} finally {
  await browser.close();
  await camera.take();
  // For a look at what the camera was asked (the work folder stays with KOVA_KEEP=1).
  writeFileSync(join(env("KOVA_WORK"), "requests.log"), requests.join("\n"));
}

finish();
process.exit(process.exitCode);
