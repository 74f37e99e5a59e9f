// A hostile camera in Chromium against kova-devhost and camera-sim: a folder
// of 8000 x 8000 thumbnails keeps the page's renderer under 1 GB, a listing
// entry 20,000 folders deep is left out, and a 100 KB remembered folder is
// forgotten at start.
// Usage: node e2e/hostile-camera.mjs PAGE_URL   (started by scripts/tests/hostile-camera.sh)
import { createChecks } from "./checks.mjs";
import { launchBrowser } from "./chromium.mjs";
import { readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";

const pageUrl = process.argv[2];
const artifacts = process.env.KOVA_ARTIFACTS ?? tmpdir();
const browser = await launchBrowser();
const { check, expect, finish } = createChecks("hostile-camera");
const GB = 1024 ** 3;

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

async function openPage({ rememberedFolder } = {}) {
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
  await page.goto(pageUrl);
  return { page, context, problems };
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

try {
  await check("a screen of 8000 x 8000 thumbnails is drawn with the renderer under 1 GB", async () => {
    const { page, context, problems } = await openPage();
    await connect(page);
    await enterFolder(page, "100CANON");
    let peak = largestRendererRss();
    const sampler = setInterval(() => {
      peak = Math.max(peak, largestRendererRss());
    }, 100);
    try {
      await page.waitForFunction(
        () => {
          const images = [...document.querySelectorAll(".browse .tile img")];
          return images.length >= 18 && images.every((img) => img.complete && img.naturalWidth > 0);
        },
        null,
        { timeout: 120000, polling: 250 },
      );
      // Decoded pictures stay in the renderer while they are on screen.
      await page.waitForTimeout(1500);
    } finally {
      clearInterval(sampler);
    }
    peak = Math.max(peak, largestRendererRss());
    const widths = await page.$$eval(".browse .tile img", (images) => images.map((img) => img.naturalWidth));
    await page.screenshot({ path: `${artifacts}/big-thumbnails-1000.png` });
    console.log(`# renderer peak ${(peak / 1024 ** 2).toFixed(0)} MiB for ${widths.length} tiles of ${Math.max(...widths)} px`);
    expect(peak > 0, "no renderer process found");
    expect(peak < GB, `renderer peaked at ${(peak / 1024 ** 2).toFixed(0)} MiB`);
    expect(Math.max(...widths) <= 1024, `a thumbnail arrived ${Math.max(...widths)} px wide`);
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("a listing entry 20,000 folders deep is left out, the folder's photo is shown, and the crumbs stay short", async () => {
    const { page, context, problems } = await openPage();
    await connect(page);
    await enterFolder(page, "101DEEP");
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
} finally {
  await browser.close();
}

finish();
process.exit(process.exitCode);
