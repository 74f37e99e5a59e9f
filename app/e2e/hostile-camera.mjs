// A hostile camera in Chromium against kova-devhost and camera-sim: a folder
// of 8000 x 8000 thumbnails keeps the page's renderer under 1 GB, the same
// photos with a stray byte between two segments arrive scaled, a raw file's
// 30000 x 30000 PNG display image never reaches the page (the renderer's peak
// for both printed beside a folder of small photos), a listing
// entry 20,000 folders deep is left out, and a 100 KB remembered folder is
// forgotten at start, a camera dropping during a deletion is summed up from
// the files' reports, and a camera whose storage list fails is shown as a
// failure, not as an empty card.
// Usage: node e2e/hostile-camera.mjs PAGE_URL BROKEN_STORAGE_PAGE_URL   (started by scripts/tests/hostile-camera.sh)
import { createChecks } from "./checks.mjs";
import { launchBrowser } from "./chromium.mjs";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { tmpdir } from "node:os";

const [pageUrl, brokenStorageUrl] = process.argv.slice(2);
const artifacts = process.env.KOVA_ARTIFACTS ?? tmpdir();
const browser = await launchBrowser();
const { check, expect, finish } = createChecks("hostile-camera");
const GB = 1024 ** 3;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The resident size in bytes of the largest renderer process this script started. */
function largestRendererRss() {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // the process ended meanwhile
    }
  }
  let largest = 0;
  const queue = [process.pid];
  while (queue.length > 0) {
    const pid = queue.pop();
    for (const child of children.get(pid) ?? []) {
      queue.push(child);
      try {
        if (!readFileSync(`/proc/${child}/cmdline`, "utf8").includes("--type=renderer")) continue;
        const kb = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${child}/status`, "utf8"))?.[1] ?? 0);
        largest = Math.max(largest, kb * 1024);
      } catch {
        // the process ended meanwhile
      }
    }
  }
  return largest;
}

/** Runs `work` while sampling the renderer's resident size; gives the peak in bytes. */
async function rendererPeakDuring(work) {
  let peak = largestRendererRss();
  const sampler = setInterval(() => {
    peak = Math.max(peak, largestRendererRss());
  }, 100);
  try {
    await work();
  } finally {
    clearInterval(sampler);
  }
  return Math.max(peak, largestRendererRss());
}

const mib = (bytes) => `${(bytes / 1024 ** 2).toFixed(0)} MiB`;

/** Waits until every tile of the folder shows its thumbnail; gives their natural widths. */
async function tilesDrawn(page, count) {
  await page.waitForFunction(
    (n) => {
      const images = [...document.querySelectorAll(".browse .tile img")];
      return images.length >= n && images.every((img) => img.complete && img.naturalWidth > 0);
    },
    count,
    { timeout: 120000, polling: 250 },
  );
  return page.$$eval(".browse .tile img", (images) => images.map((img) => img.naturalWidth));
}

/** Opens the first tile's lightbox and waits for its full image; gives its natural width. */
async function fullImageDrawn(page) {
  await page.locator(".browse .tile .tile__media").first().click();
  await page.waitForFunction(() => document.querySelector(".lightbox__img")?.naturalWidth > 0, null, { timeout: 60000 });
  // Decoded pictures stay in the renderer while they are on screen.
  await page.waitForTimeout(1500);
  return page.$eval(".lightbox__img", (img) => img.naturalWidth);
}

async function openPage({ rememberedFolder, url = pageUrl } = {}) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  if (rememberedFolder) {
    await context.addInitScript((folder) => {
      if (!sessionStorage.getItem("kova-seeded")) {
        localStorage.setItem("kova-export.last-directory", folder);
        sessionStorage.setItem("kova-seeded", "1");
      }
    }, rememberedFolder);
  }
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.goto(url);
  return { page, context, problems };
}

/** Keeps every toast the page shows in window.__toasts (each leaves by itself after a while). */
function recordToasts(page) {
  return page.evaluate(() => {
    window.__toasts = [];
    new MutationObserver(() => {
      const text = document.querySelector(".toast-host")?.textContent ?? "";
      if (text && window.__toasts.at(-1) !== text) window.__toasts.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

async function connect(page) {
  await page.waitForSelector("li.candidate", { timeout: 15000 });
  await page.click("li.candidate >> nth=0 >> button");
  await page.waitForSelector(".browse", { timeout: 15000 });
}

/** Enters the folder whose path ends in `name`, walking down from where the page is. */
async function enterFolder(page, name) {
  for (let depth = 0; depth < 4; depth += 1) {
    const target = await page.$(`.browse [data-state=directory][data-path$='/${name}']`);
    if (target) {
      await target.click();
      await page.waitForFunction((n) => document.querySelector(".crumbs__here")?.textContent === n, name, { timeout: 15000 });
      return;
    }
    await page.waitForSelector(".browse [data-state=directory]", { timeout: 15000 });
    const first = await page.$(".browse [data-state=directory]");
    await first.click();
    await page.waitForTimeout(500);
  }
  throw new Error(`no folder ${name}`);
}

/** A fresh page, connected and in the folder `name`. */
async function openFolder(name) {
  const opened = await openPage();
  await connect(opened.page);
  await enterFolder(opened.page, name);
  return opened;
}

try {
  await check("a screen of 8000 x 8000 thumbnails is drawn with the renderer under 1 GB", async () => {
    const { page, context, problems } = await openFolder("100CANON");
    let widths = [];
    const peak = await rendererPeakDuring(async () => {
      widths = await tilesDrawn(page, 18);
      // Decoded pictures stay in the renderer while they are on screen.
      await page.waitForTimeout(1500);
    });
    await page.screenshot({ path: `${artifacts}/big-thumbnails-1000.png` });
    console.log(`# renderer peak ${(peak / 1024 ** 2).toFixed(0)} MiB for ${widths.length} tiles of ${Math.max(...widths)} px`);
    expect(peak > 0, "no renderer process found");
    expect(peak < GB, `renderer peaked at ${(peak / 1024 ** 2).toFixed(0)} MiB`);
    expect(Math.max(...widths) <= 1024, `a thumbnail arrived ${Math.max(...widths)} px wide`);
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  // The renderer's peak for six small photos, their tiles and one full image:
  // what the hostile folders below are set beside.
  let baseline = 0;
  await check("six small photos: tiles and a full image (the renderer's baseline)", async () => {
    const { page, context, problems } = await openFolder("104SMALL");
    baseline = await rendererPeakDuring(async () => {
      await tilesDrawn(page, 6);
      await fullImageDrawn(page);
    });
    console.log(`# renderer peak ${mib(baseline)} for six small photos and one full image`);
    expect(baseline > 0, "no renderer process found");
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("8000 x 8000 photos with a stray byte after their APP0 arrive scaled, as tiles and as a full image", async () => {
    const { page, context, problems } = await openFolder("103STRAY");
    let widths = [];
    let full = 0;
    const peak = await rendererPeakDuring(async () => {
      widths = await tilesDrawn(page, 6);
      await page.screenshot({ path: `${artifacts}/stray-byte-tiles-1000.png` });
      full = await fullImageDrawn(page);
    });
    await page.screenshot({ path: `${artifacts}/stray-byte-full-1000.png` });
    console.log(`# renderer peak ${mib(peak)} for six 8000 x 8000 photos with a stray byte and one full image; ${mib(baseline)} for six small photos`);
    expect(Math.max(...widths) <= 1024, `a thumbnail arrived ${Math.max(...widths)} px wide`);
    expect(full > 0 && full <= 4096, `the full image arrived ${full} px wide`);
    expect(peak < GB, `renderer peaked at ${mib(peak)}`);
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("a raw file whose display image is a 30000 x 30000 PNG: the page never gets it and says there is no full image", async () => {
    const { page, context, problems } = await openFolder("105PNG");
    await recordToasts(page);
    await page.waitForSelector(".browse .tile[data-path$='105PNG/IMG_0001.CR3']", { timeout: 15000 });
    // Whether an image to draw ever reaches the lightbox, however briefly.
    await page.evaluate(() => {
      window.__lightboxImages = 0;
      new MutationObserver(() => {
        if (document.querySelector(".lightbox__img")) window.__lightboxImages += 1;
      }).observe(document.body, { subtree: true, childList: true });
    });
    const peak = await rendererPeakDuring(async () => {
      await page.locator(".browse .tile .tile__media").first().click();
      await page.waitForFunction(() => window.__toasts.some((t) => t.includes("取不到大图")), null, { timeout: 60000 });
      await page.waitForTimeout(1500);
    });
    const seen = await page.evaluate(() => ({ images: window.__lightboxImages, toasts: window.__toasts, open: !!document.querySelector(".lightbox") }));
    await page.screenshot({ path: `${artifacts}/png-display-1000.png` });
    console.log(`# renderer peak ${mib(peak)} for the PNG display image; ${mib(baseline)} for six small photos; ${JSON.stringify(seen.toasts)}`);
    expect(seen.images === 0, "the lightbox got an image to draw");
    expect(!seen.open, "the lightbox stayed open");
    expect(peak < GB, `renderer peaked at ${mib(peak)}`);
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("a listing entry 20,000 folders deep is left out, the folder's photo is shown, and the crumbs stay short", async () => {
    const { page, context, problems } = await openFolder("101DEEP");
    await page.waitForSelector(".browse .tile[data-path$='101DEEP/IMG_0001.JPG']", { timeout: 15000 });
    const shown = await page.$$eval(".browse [data-path]", (els) => els.map((el) => el.getAttribute("data-path").length));
    expect(shown.every((n) => n < 1024), `an element carries a path of ${Math.max(...shown)} characters`);
    expect(shown.length === 1, `${shown.length} entries shown`);
    const crumbs = await page.$$eval(".crumbs li", (items) => items.length);
    expect(crumbs < 10, `${crumbs} crumbs`);
    await page.screenshot({ path: `${artifacts}/deep-entry-1000.png` });
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("a remembered folder of 100 KB is forgotten and the page connects to the card's root", async () => {
    const folder = `/ccapi/ver120/contents/sd${"/x".repeat(50000)}`;
    const { page, context, problems } = await openPage({ rememberedFolder: folder });
    await connect(page);
    await page.waitForSelector(".browse [data-state=directory]", { timeout: 15000 });
    const stored = await page.evaluate(() => localStorage.getItem("kova-export.last-directory"));
    expect(stored === null || stored.length < 1024, `the remembered folder is still ${stored?.length} characters`);
    const crumbs = await page.$$eval(".crumbs li", (items) => items.length);
    expect(crumbs < 10, `${crumbs} crumbs`);
    await page.screenshot({ path: `${artifacts}/remembered-folder-1000.png` });
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("a camera that drops during a deletion: the toast counts what was deleted and what is left, and the selection follows what is left", async () => {
    const card = process.env.KOVA_SIM_CARD;
    const folder = join(card, "sd/DCIM/102DROP");
    const { page, context, problems } = await openPage();
    await recordToasts(page);
    await connect(page);
    await enterFolder(page, "102DROP");
    await page.waitForFunction(() => document.querySelectorAll(".browse .tile").length === 10, null, { timeout: 15000 });
    await page.click(".browse .day-head input[type=checkbox]").catch(async () => {
      for (const box of await page.$$(".browse .tile input[type=checkbox]")) await box.click();
    });
    await page.waitForFunction(() => /已选择 10 个文件/.test(document.querySelector(".browse")?.textContent ?? ""), null, { timeout: 5000 });
    await page.click(".browse button:has-text('删除')");
    await page.click("dialog[open] button:has-text('删除'), [role=dialog] button:has-text('删除')");
    // Three files go; the fourth request hangs while the camera drops off.
    for (let i = 0; i < 100 && readdirSync(folder).length > 7; i += 1) await sleep(100);
    expect(readdirSync(folder).length >= 6, `${readdirSync(folder).length} files left on the card`);
    await sleep(300);
    // The camera goes silent, as one whose Wi-Fi drops: nothing answers, nothing is refused.
    process.kill(Number(process.env.KOVA_SIM_PID), "SIGSTOP");
    try {
      await page.waitForFunction(() => window.__toasts.some((t) => t.startsWith("删除结束")), null, { timeout: 40000 });
      const seen = await page.evaluate(() => ({
        toast: window.__toasts.find((t) => t.startsWith("删除结束")),
        bar: document.querySelector(".browse__bar, .browse")?.textContent ?? "",
        here: document.querySelector(".crumbs__here")?.textContent ?? null,
      }));
      console.log(`# ${JSON.stringify(seen)}`);
      await page.screenshot({ path: `${artifacts}/dropped-deletion-1000.png` });
      const deleted = Number(/^删除结束：(\d+) \/ 10 个已删除/.exec(seen.toast)?.[1] ?? -1);
      expect(deleted === 3, `toast ${seen.toast}`);
      expect(seen.bar.includes("已选择 7 个文件"), `the bar reads ${seen.bar.slice(0, 120)}`);
      expect(seen.here === "102DROP", `the view is at ${seen.here}`);
    } finally {
      process.kill(Number(process.env.KOVA_SIM_PID), "SIGKILL");
    }
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });
  await check("a camera whose storage list fails is shown as a failure, not as an empty card", async () => {
    expect(brokenStorageUrl, "no page for the camera with the failing storage list");
    const { page, context } = await openPage({ url: brokenStorageUrl });
    await recordToasts(page);
    await page.waitForSelector("li.candidate", { timeout: 15000 });
    await page.click("li.candidate >> nth=0 >> button");
    await page.waitForFunction(() => window.__toasts.length > 0, null, { timeout: 15000 });
    await page.waitForTimeout(500);
    const seen = await page.evaluate(() => ({ toasts: window.__toasts, body: document.body.textContent ?? "" }));
    console.log(`# ${JSON.stringify(seen.toasts)}`);
    await page.screenshot({ path: `${artifacts}/failed-storage-1000.png` });
    expect(!seen.toasts.some((t) => t.startsWith("已连接")), `toasts ${JSON.stringify(seen.toasts)}`);
    expect(seen.toasts.some((t) => /HTTP 500|Internal error|出错/.test(t)), `toasts ${JSON.stringify(seen.toasts)}`);
    expect(!seen.body.includes("相机未报告任何存储介质。"), "the page shows an empty card");
    await context.close();
  });
} finally {
  await browser.close();
}

finish();
process.exit(process.exitCode);
