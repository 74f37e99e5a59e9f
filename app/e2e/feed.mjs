// The photo feed on the real page against kova-devhost and camera-sim (see
// scripts/tests/feed.sh): what the user sees (day headings, tiles and their
// previews, the selection count) and what the camera was asked (its request
// log), through the paths users take.
// Usage: node e2e/feed.mjs PAGE_URL
import { createChecks } from "./checks.mjs";
import { launchProfile } from "./chromium.mjs";
import { copyFileSync, readFileSync, rmSync, utimesSync } from "node:fs";
import { join } from "node:path";

const pageUrl = process.argv[2];
const shots = process.env.KOVA_SHOTS;
const simLog = process.env.KOVA_SIM_LOG;
const dcim = join(process.env.KOVA_CARD, "sd/DCIM");
const newShot = process.env.KOVA_NEW_SHOT;

const browser = await launchProfile();
const { context } = browser;
const { check, expect, finish } = createChecks("feed");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ------------------------------------------------------- the camera's log

/** The camera's requests so far, one line each ("camera-sim: GET target -> status ..."). */
const cameraRequests = () => readFileSync(simLog, "utf8").split("\n").filter((l) => l.startsWith("camera-sim: "));
/** The files whose thumbnails the camera served, among `lines`, in FOLDER. */
const thumbnailsIn = (lines, folder) =>
  lines.map((l) => new RegExp(`^camera-sim: GET (\\S*/${folder}/[^?\\s]+)\\?kind=thumbnail`).exec(l)?.[1]).filter(Boolean);

// ------------------------------------------------------------- the page

let problems = [];

async function openConnected() {
  const page = await context.newPage();
  await page.setViewportSize({ width: 1000, height: 760 });
  page.on("pageerror", (error) => problems.push(`page error: ${error}`));
  await page.goto(pageUrl);
  await page.waitForSelector("li.candidate", { timeout: 15000 });
  await page.click("li.candidate >> nth=0 >> button");
  await page.waitForSelector(".browse", { timeout: 15000 });
  return page;
}

/** Enters the sub-directory whose path ends with NAME (from its tile). */
async function enter(page, name) {
  const tile = `.browse .tile--dir[data-path$='/${name}'] button.tile__media`;
  await page.waitForSelector(tile, { timeout: 15000 });
  await page.click(tile);
}

/** Back up to the storage through its breadcrumb. */
async function upToStorage(page) {
  await page.click(".crumbs__row .crumbs__btn:not(.crumbs__root) >> nth=0");
  await page.waitForSelector(".browse .tile--dir[data-path$='/102CANON']", { timeout: 15000 });
}

/** What the viewport shows: day headings, and the tiles in view by preview state. */
function onScreen(page) {
  return page.evaluate(() => {
    const inView = (el) => {
      const r = el.getBoundingClientRect();
      return r.bottom > 0 && r.top < window.innerHeight && r.width > 0;
    };
    const tiles = [...document.querySelectorAll(".browse .tile[data-preview]")].filter(inView);
    return {
      days: [...document.querySelectorAll(".browse .day-head:not(.day-head--skeleton) .day-head__label")].map((e) => e.textContent),
      skeletons: document.querySelectorAll(".browse .tile--skeleton, .browse .tile__skeleton").length,
      tiles: tiles.length,
      ready: tiles.filter((t) => t.dataset.preview === "ready").length,
      paths: tiles.map((t) => t.dataset.path),
      count: document.querySelector(".browse-bar__count")?.textContent ?? "",
    };
  });
}

/** Waits until the viewport shows days and every tile in view has its preview; resolves to what it shows. */
async function settled(page, ms = 15000) {
  const until = Date.now() + ms;
  let seen = null;
  while (Date.now() < until) {
    seen = await onScreen(page);
    if (seen.days.length > 0 && seen.tiles > 0 && seen.ready === seen.tiles) return seen;
    await sleep(50);
  }
  throw new Error(`the feed did not settle: ${JSON.stringify({ ...seen, paths: seen?.paths.length })}`);
}

const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`) });

try {
  let page = await openConnected();
  let firstVisit = [];

  await check("into a folder of 1,000 photos: days and previews show", async () => {
    await enter(page, "sd");
    await enter(page, "102CANON");
    const seen = await settled(page);
    await sleep(1500);
    await shot(page, "1-folder");
    firstVisit = thumbnailsIn(cameraRequests(), "102CANON");
    expect(seen.days.length > 0 && firstVisit.length >= seen.ready, `${JSON.stringify(seen.days)}, ${firstVisit.length} thumbnails`);
  });

  await check("up to the storage and back in: days within 3 s, no stored preview asked of the camera again", async () => {
    await upToStorage(page);
    await sleep(500);
    const mark = cameraRequests().length;
    const t0 = Date.now();
    await enter(page, "102CANON");
    const seen = await settled(page, 3000);
    const elapsed = Date.now() - t0;
    await sleep(2000);
    await shot(page, "2-back-in");
    const again = thumbnailsIn(cameraRequests().slice(mark), "102CANON").filter((p) => firstVisit.includes(p));
    expect(elapsed <= 3000, `days and previews after ${elapsed} ms`);
    expect(again.length === 0, `${again.length} stored previews asked again: ${again.slice(0, 3).join(", ")}`);
    expect(seen.skeletons === 0 || (await onScreen(page)).skeletons === 0, "skeletons stay on screen");
  });

  await check("a photo shot while a folder pages is listed, and stays listed once the pages end", async () => {
    await upToStorage(page);
    await enter(page, "103CANON");
    // The first page is in (its newest photos show); the rest is still coming.
    await page.waitForSelector(".browse .tile[data-path$='103CANON/IMG_0800.JPG']", { timeout: 15000 });
    const target = join(dcim, "103CANON/IMG_0801.JPG");
    copyFileSync(newShot, target);
    const now = new Date();
    utimesSync(target, now, now);
    // The pages run to page 1; the newest listing must still hold the shot afterwards.
    const until = Date.now() + 20000;
    while (Date.now() < until && !cameraRequests().some((l) => /\/103CANON\?kind=list&page=1 /.test(l))) await sleep(100);
    await sleep(2000);
    await page.waitForSelector(".browse .tile[data-path$='103CANON/IMG_0801.JPG']", { timeout: 10000 });
    await sleep(1500);
    await shot(page, "3-shot-while-paging");
    const tile = await page.$(".browse .tile[data-path$='103CANON/IMG_0801.JPG']");
    expect(tile !== null, "the new photo left the feed after the pages ended");
    const seen = await settled(page);
    expect(seen.paths[0]?.endsWith("/IMG_0801.JPG"), `first tile ${seen.paths[0]}`);
  });

  await check("photos without a date show under their own heading and the days go on after them", async () => {
    await upToStorage(page);
    await enter(page, "104CANON");
    await settled(page);
    await page.waitForFunction(() => [...document.querySelectorAll(".browse .day-head__label")].some((e) => e.textContent === "日期未知"), null, { timeout: 10000 });
    // Further down, the days after them show too (the feed does not stop there).
    await page.evaluate(() => document.querySelector(".browse .day-section[data-date='']")?.scrollIntoView());
    // (Two days may carry the same label: the sections are told apart by their first photo.)
    const goesOn = () =>
      page.evaluate(() => {
        const unknown = document.querySelector(".browse .day-section[data-date='']");
        const sections = [...document.querySelectorAll(".browse .day-section")];
        return unknown !== null && sections.some((s) => unknown.compareDocumentPosition(s) & Node.DOCUMENT_POSITION_FOLLOWING);
      });
    const until = Date.now() + 15000;
    while (Date.now() < until && !(await goesOn())) await sleep(200);
    await shot(page, "4-no-date");
    expect(await goesOn(), `days ${JSON.stringify((await onScreen(page)).days)}`);
    await page.evaluate(() => document.querySelector(".browse__scroll").scrollTo(0, 0));
    await settled(page);
  });

  await check("a reload after a deletion on the card leaves nothing deleted selected", async () => {
    for (const n of ["0300", "0299", "0298"]) await page.click(`.browse .tile[data-path$='104CANON/IMG_${n}.JPG'] .tile__pick input`);
    await page.waitForFunction(() => /已选择 3 个文件/.test(document.querySelector(".browse-bar__count")?.textContent ?? ""), null, { timeout: 5000 });
    rmSync(join(dcim, "104CANON/IMG_0299.JPG"));
    await page.click(".browse-bar button[aria-label='重新加载']");
    await page.waitForFunction(() => !document.querySelector(".browse .tile[data-path$='104CANON/IMG_0299.JPG']"), null, { timeout: 10000 });
    await sleep(2000);
    await shot(page, "5-after-deletion");
    const seen = await onScreen(page);
    expect(/已选择 2 个文件/.test(seen.count), `count "${seen.count}"`);
    expect(!seen.paths.some((p) => p.endsWith("/IMG_0299.JPG")), "the deleted photo is still shown");
  });

  await check("a new page over the same profile shows the days and previews from the store", async () => {
    await page.close();
    await sleep(500);
    const mark = cameraRequests().length;
    page = await openConnected();
    // The page comes back in the folder it showed last; the large one is a step away.
    await page.waitForSelector(".crumbs__row .crumbs__btn:not(.crumbs__root)", { timeout: 15000 });
    await upToStorage(page);
    await enter(page, "102CANON");
    await settled(page, 5000);
    await sleep(2000);
    await shot(page, "6-new-page");
    const asked = thumbnailsIn(cameraRequests().slice(mark), "102CANON").filter((p) => firstVisit.includes(p));
    expect(asked.length === 0, `${asked.length} stored previews asked of the camera: ${asked.slice(0, 3).join(", ")}`);
  });

  await check("no page error on the way", async () => {
    expect(problems.length === 0, problems.join("; "));
  });
} finally {
  await browser.close();
}

finish();
process.exit(process.exitCode);
