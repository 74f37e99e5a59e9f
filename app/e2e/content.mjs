// Content manager in Chromium against kova-devhost and camera-sim: the call
// log of one folder of 300 photos, previews from the indexed database after
// a page reload, and the tiles filling again after the camera restarts.
// Usage: node e2e/content.mjs PAGE_URL   (started by scripts/tests/content.sh)
import { createChecks } from "./checks.mjs";
import { launchProfile } from "./chromium.mjs";
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const pageUrl = process.argv[2];
const artifacts = process.env.KOVA_ARTIFACTS ?? tmpdir();
const FOLDER = "102CANON";

const browser = await launchProfile();
const { context } = browser;

const { check, expect, finish } = createChecks("content");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Connects through the queue, begins the session and opens the folder;
 * resolves to the folder's path. The page's own start-up calls (sent outside
 * the queue) are let finish first, so the two never overlap.
 */
async function openFolder(page) {
  await page.waitForFunction(
    () => {
      const log = window.__kovaDev.content.log;
      // A call of the page's own start-up can stay unanswered after a reload
      // (the test host answers it on the stream of the page that went); it
      // counts from its start.
      const last = log.length ? Math.max(...log.map((e) => e.end ?? e.start)) : 0;
      return performance.now() - last > 1000;
    },
    null,
    { timeout: 15000, polling: 100 },
  );
  return page.evaluate(async (folder) => {
    const { content, api } = window.__kovaDev;
    const camera = content.queue.cameraApi;
    window.__kovaStep = "discover";
    const [found] = await camera.discover({});
    window.__kovaStep = "connect";
    const status = await camera.connect(found.udn);
    window.__kovaStep = "list";
    window.__kovaUdn = found.udn;
    content.manager.syncStorages(status.storages);
    content.manager.sessionEstablished(found.udn);
    const contents = content.queue.contentsApi;
    const storage = status.storages.find((s) => s.name === "sd") ?? status.storages[0];
    const dirs = await contents.list(storage.path);
    const dir = dirs.find((d) => d.path.endsWith(`/${folder}`));
    void api;
    content.manager.setScreenful(24);
    content.manager.enter(dir.path);
    window.__kovaStep = "entered";
    return dir.path;
  }, FOLDER);
}

/** Where a stuck page is: its step, the queue and the last calls. */
async function whereStuck(page) {
  return page.evaluate(() => ({
    step: window.__kovaStep,
    queue: window.__kovaDev.content.queue.queue.stats(),
    last: window.__kovaDev.content.log.slice(-6).map((e) => [e.cmd, e.arg, Math.round(e.start), e.end && Math.round(e.end)]),
  }));
}

async function openFolderWithin(page, ms) {
  const timer = sleep(ms).then(() => "timeout");
  const outcome = await Promise.race([openFolder(page), timer]);
  if (outcome === "timeout") throw new Error(`opening the folder is stuck: ${JSON.stringify(await whereStuck(page))}`);
  return outcome;
}

async function waitQuiet(page, ms = 1500, limit = 30000) {
  const until = Date.now() + limit;
  let last = -1;
  let stableSince = Date.now();
  while (Date.now() < until) {
    const n = await page.evaluate(() => window.__kovaDev.content.log.filter((e) => e.end !== null).length + window.__kovaDev.content.log.length);
    if (n !== last) {
      last = n;
      stableSince = Date.now();
    } else if (Date.now() - stableSince >= ms) return;
    await sleep(100);
  }
}

const cameraCommands = new Set([
  "discover_cameras", "connect_camera", "get_device_status", "select_storage", "poll_events", "watch_events",
  "list_contents", "contents_number", "list_contents_page", "load_content_info", "get_thumbnail", "get_full_image", "delete_contents",
]);

let sim = null;
try {
  let page = await context.newPage();
  page.on("crash", () => console.log("# the page crashed"));
  page.on("pageerror", (error) => console.log(`# page error: ${error}`));
  await page.goto(pageUrl);
  await page.waitForFunction(() => Boolean(window.__kovaDev?.content), null, { timeout: 10000 });

  await check("the folder lists by pages from the last down after its count", async () => {
    await openFolder(page);
    await page.waitForFunction(() => window.__kovaDev.content.summary().listingComplete && window.__kovaDev.content.summary().items === 300, null, { timeout: 20000 });
    const log = await page.evaluate(() => window.__kovaDev.content.log);
    const order = log.filter((e) => e.cmd === "contents_number" || e.cmd === "list_contents_page").map((e) => (e.cmd === "contents_number" ? "n" : e.arg));
    expect(JSON.stringify(order.slice(-4)) === JSON.stringify(["n", "3", "2", "1"]), `listing order ${JSON.stringify(order)}`);
  });

  await check("the visible tiles and the walker fetch at most hintEnd thumbnails without scrolling", async () => {
    await page.evaluate(() => window.__kovaDev.content.showRange(0, 24));
    await waitQuiet(page, 2000);
    const s = await page.evaluate(() => window.__kovaDev.content.summary());
    const thumbs = await page.evaluate(() => window.__kovaDev.content.log.filter((e) => e.cmd === "get_thumbnail").length);
    expect(s.hintEnd === 48, `hintEnd ${s.hintEnd}`);
    expect(thumbs > 0 && thumbs <= s.hintEnd, `thumbnails ${thumbs} with hintEnd ${s.hintEnd}`);
    expect(s.ready >= 24, `ready ${s.ready}`);
    expect(s.shownSections > 0, `sections ${s.shownSections}`);
  });

  await check("a listing and a full image start before the next thumbnail of a running batch", async () => {
    const result = await page.evaluate(async () => {
      const { content } = window.__kovaDev;
      const log = content.log;
      const batch = content.showRange(100, 124);
      // Wait until the batch has run three thumbnails.
      const before = log.filter((e) => e.cmd === "get_thumbnail").length;
      while (log.filter((e) => e.cmd === "get_thumbnail").length < before + 3) await new Promise((r) => setTimeout(r, 5));
      const asked = performance.now();
      content.manager.openFullPreview(content.groupKey(110));
      // A listing of another folder, asked for while the batch runs.
      const other = content.manager.getState().directory.replace(/102CANON$/, "100CANON");
      const listed = content.queue.contentsApi.list(other);
      await batch;
      await listed;
      const seen = (cmd) => log.some((e) => e.start >= asked && e.cmd === cmd);
      for (let waited = 0; waited < 15000 && !(seen("get_full_image") && seen("get_thumbnail")); waited += 20) {
        await new Promise((r) => setTimeout(r, 20));
      }
      const after = log.filter((e) => e.start >= asked);
      return after.map((e) => e.cmd);
    });
    const first = result.findIndex((c) => c === "get_thumbnail");
    const full = result.indexOf("get_full_image");
    const listing = result.indexOf("list_contents");
    expect(full >= 0 && listing >= 0 && first >= 0, `after the asks: ${JSON.stringify(result)}`);
    expect(listing < first && full < first, `order after the asks: ${JSON.stringify(result.slice(0, 8))}`);
    await page.evaluate(() => window.__kovaDev.content.manager.closeFullPreview());
    await waitQuiet(page);
  });

  await check("at most one camera command is in flight at any time", async () => {
    const log = await page.evaluate(() => window.__kovaDev.content.log);
    writeFileSync(join(artifacts, "call-log-1.json"), JSON.stringify(log, null, 1));
    const cam = log.filter((e) => cameraCommands.has(e.cmd) && e.end !== null).sort((a, b) => a.start - b.start);
    for (let i = 1; i < cam.length; i += 1) {
      expect(cam[i].start >= cam[i - 1].end - 0.5, `${cam[i - 1].cmd} ${cam[i - 1].start}-${cam[i - 1].end} overlaps ${cam[i].cmd} at ${cam[i].start}`);
    }
  });

  await check("after the page is opened again the folder's previews come from the indexed database", async () => {
    // A new page of the same profile: the store it finds is the indexed database's.
    await page.evaluate(() => window.__kovaDev.content.queue.cameraApi.disconnect().catch(() => undefined));
    await page.close();
    await sleep(1000);
    page = await context.newPage();
    await page.goto(pageUrl);
    await page.waitForFunction(() => Boolean(window.__kovaDev?.content), null, { timeout: 10000 });
    await openFolderWithin(page, 20000);
    await page.waitForFunction(() => window.__kovaDev.content.summary().listingComplete && window.__kovaDev.content.summary().items === 300, null, { timeout: 20000 });
    await page.evaluate(() => window.__kovaDev.content.showRange(0, 24));
    await waitQuiet(page, 2000);
    const s = await page.evaluate(() => window.__kovaDev.content.summary());
    const thumbs = await page.evaluate(() => window.__kovaDev.content.log.filter((e) => e.cmd === "get_thumbnail").length);
    expect(s.ready >= 24, `ready ${s.ready}`);
    expect(thumbs === 0, `${thumbs} get_thumbnail calls after the reload`);
    // The first stored previews in a strip over the page, for the screenshot.
    const w = await page.evaluate(async () => {
      const strip = document.createElement("div");
      strip.style.cssText = "position:fixed;left:0;bottom:0;z-index:99999;display:flex;gap:4px;padding:4px;background:#000";
      const images = [];
      for (let i = 0; i < 6; i += 1) {
        const img = document.createElement("img");
        img.src = window.__kovaDev.content.readyUrl(i);
        img.style.width = "160px";
        strip.appendChild(img);
        images.push(img);
      }
      document.body.appendChild(strip);
      await Promise.all(images.map((img) => img.decode()));
      return Math.min(...images.map((img) => img.naturalWidth));
    });
    await page.screenshot({ path: join(artifacts, "after-reopen.png") });
    expect(w > 0, "a stored preview does not render");
  });

  await check("after camera-sim restarts on the same port the tiles fill again", async () => {
    const url = new URL(process.env.KOVA_CAMERA_URL);
    process.kill(Number(process.env.KOVA_SIM_PID), "SIGTERM");
    await sleep(300);
    sim = spawn(process.env.KOVA_SIM_BIN, ["--card", process.env.KOVA_SIM_CARD, "--port", url.port, "--latency-ms", "15"], { stdio: "ignore" });
    await sleep(500);
    await page.evaluate(async () => {
      const { content } = window.__kovaDev;
      content.manager.sessionLost();
      const status = await content.queue.cameraApi.connect(window.__kovaUdn);
      content.manager.syncStorages(status.storages);
      content.manager.sessionEstablished(window.__kovaUdn);
    });
    await page.waitForFunction(() => window.__kovaDev.content.summary().items === 300, null, { timeout: 20000 });
    await page.evaluate(() => window.__kovaDev.content.showRange(0, 24));
    await waitQuiet(page, 2000);
    const s = await page.evaluate(() => window.__kovaDev.content.summary());
    expect(s.ready >= 24 && s.loading === 0, `after the restart: ${JSON.stringify(s)}`);
  });
} finally {
  if (sim) sim.kill("SIGTERM");
  await browser.close();
}

finish();
process.exit(process.exitCode);
