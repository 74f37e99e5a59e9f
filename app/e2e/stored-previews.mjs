// The real page over kova-devhost and camera-sim, with a browser profile that
// keeps its indexed database between pages: a folder's previews are stored,
// then one stored image is replaced by bytes that do not decode and another
// file's stored record gets a date that is not a text. The next time the
// folder opens, the page shows (no error screen), the damaged image is
// fetched from the camera again and both records are written anew.
// Usage: node e2e/stored-previews.mjs DEVHOST_URL (scripts/tests/content.sh runs it)
// Prints "stored-previews: N passed, M failed" and exits non-zero on any failure.
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createChecks } from "./checks.mjs";
import { launchProfile } from "./chromium.mjs";

const pageUrl = process.argv[2];
const artifacts = process.env.KOVA_ARTIFACTS ?? tmpdir();
const browser = await launchProfile();
const { check, expect, finish } = createChecks("stored-previews");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** A page of the profile, connected to the simulated camera and inside a folder with photo tiles. */
async function openFolder() {
  const page = await browser.context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(pageUrl);
  await page.waitForSelector("li.candidate", { timeout: 15000 });
  await page.click("li.candidate >> nth=0 >> button");
  await page.waitForFunction(() => document.querySelector("[data-testid=connection-pill]")?.dataset.state === "connected", null, { timeout: 15000 });
  // The page reopens the folder it showed last; the first time it walks down to one.
  // The reopening may land while a level of folders is shown and take the
  // folder away before the click: then the page is looked at again.
  const arrived = ".browse .tile:not(.tile--dir), .error-card";
  for (let step = 0; step < 12; step += 1) {
    await page.waitForSelector(".browse .tile, .error-card", { timeout: 15000 });
    if (await page.$(arrived)) break;
    const clicked = await page.click(".browse [data-state=directory] >> nth=0", { timeout: 1000 }).then(() => true, () => false);
    if (clicked) await page.waitForTimeout(500);
  }
  return { page, problems };
}

/** Every record of the page's preview store, with the first bytes of each image. */
function storedRecords(page) {
  return page.evaluate(async () => {
    const db = await new Promise((resolve, reject) => {
      const r = indexedDB.open("kova-export.preview-cache");
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
    const all = await new Promise((resolve) => {
      const r = db.transaction("previews").objectStore("previews").getAll();
      r.onsuccess = () => resolve(r.result);
    });
    db.close();
    const out = [];
    for (const r of all) {
      const head = r.blob instanceof Blob ? [...new Uint8Array(await r.blob.slice(0, 2).arrayBuffer())] : null;
      out.push({ key: r.key, kind: r.kind, path: r.path, lastModified: r.lastModified, head });
    }
    return out;
  });
}

/** Replaces the image of `broken` by bytes that are no picture and the date of `undated` by a number. */
function damage(page, broken, undated) {
  return page.evaluate(
    async ([broken, undated]) => {
      const db = await new Promise((resolve, reject) => {
        const r = indexedDB.open("kova-export.preview-cache");
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
      const tx = db.transaction("previews", "readwrite");
      const store = tx.objectStore("previews");
      const all = await new Promise((resolve) => {
        const r = store.getAll();
        r.onsuccess = () => resolve(r.result);
      });
      let changed = 0;
      for (const r of all) {
        if (r.kind === "bytes" && r.path === broken) {
          store.put({ ...r, blob: new Blob([new Uint8Array(64).fill(7)], { type: "image/jpeg" }) });
          changed += 1;
        }
        if (r.path === undated) {
          store.put({ ...r, lastModified: 42 });
          changed += 1;
        }
      }
      await new Promise((resolve) => (tx.oncomplete = resolve));
      db.close();
      return changed;
    },
    [broken, undated],
  );
}

const tileState = (page, path) =>
  page.evaluate((p) => {
    const tile = [...document.querySelectorAll(".browse .tile:not(.tile--dir)")].find((t) => t.dataset.path === p);
    const img = tile?.querySelector("img");
    return tile ? { preview: tile.dataset.preview, unavailable: tile.dataset.unavailable, width: img?.complete ? img.naturalWidth : 0 } : null;
  }, path);

try {
  let broken = "";
  let undated = "";

  await check("a folder's previews and dates are stored while it is shown", async () => {
    const { page, problems } = await openFolder();
    // Two JPEG photos, whose stored images are JPEGs too.
    const jpegTiles = () => [...document.querySelectorAll(".browse .tile[data-preview=ready]")].filter((t) => /\.jpe?g$/i.test(t.dataset.path));
    await page.waitForFunction(`(${jpegTiles})().length >= 2`, null, { timeout: 20000 }).catch(async (error) => {
      await page.screenshot({ path: join(artifacts, "first-visit.png") });
      throw error;
    });
    [broken, undated] = await page.evaluate(`(${jpegTiles})().slice(0, 2).map((t) => t.dataset.path)`);
    // The store writes behind: wait until both files have their records.
    let records = [];
    for (let i = 0; i < 50; i += 1) {
      records = await storedRecords(page);
      const has = (path, kind) => records.some((r) => r.path === path && r.kind === kind && (kind === "meta" ? typeof r.lastModified === "string" : true));
      if (has(broken, "bytes") && has(undated, "meta")) break;
      await sleep(200);
    }
    expect(records.some((r) => r.path === broken && r.kind === "bytes" && r.head?.[0] === 0xff), `no stored image of ${broken}: ${JSON.stringify(records.slice(0, 6))}`);
    expect(records.some((r) => r.path === undated && r.kind === "meta" && typeof r.lastModified === "string"), `no stored date of ${undated}`);
    await sleep(1500); // nothing of this page is still queued for the store
    await page.screenshot({ path: join(artifacts, "stored.png") });
    expect((await damage(page, broken, undated)) >= 2, "the records to damage were not found");
    expect(problems.length === 0, problems.join("; "));
    await page.close();
  });

  await check("the next time the folder opens, the damaged image and record are fetched again and shown", async () => {
    const { page, problems } = await openFolder();
    expect(!(await page.$(".error-card")), "the page shows its error screen");
    await page.waitForFunction(
      (p) => {
        const tile = [...document.querySelectorAll(".browse .tile:not(.tile--dir)")].find((t) => t.dataset.path === p);
        const img = tile?.querySelector("img");
        return tile?.dataset.preview === "ready" && img?.complete && img.naturalWidth > 0;
      },
      broken,
      { timeout: 20000 },
    ).catch(() => undefined);
    const shown = await tileState(page, broken);
    expect(shown?.preview === "ready" && shown.width > 0, `the tile of ${broken}: ${JSON.stringify(shown)}`);
    let records = [];
    for (let i = 0; i < 50; i += 1) {
      records = await storedRecords(page);
      const image = records.find((r) => r.path === broken && r.kind === "bytes");
      const meta = records.find((r) => r.path === undated && r.kind === "meta");
      if (image?.head?.[0] === 0xff && typeof meta?.lastModified === "string") break;
      await sleep(200);
    }
    const image = records.find((r) => r.path === broken && r.kind === "bytes");
    const meta = records.find((r) => r.path === undated && r.kind === "meta");
    expect(image?.head?.[0] === 0xff && image.head[1] === 0xd8, `the stored image of ${broken} starts ${JSON.stringify(image?.head)}`);
    expect(typeof meta?.lastModified === "string", `the stored date of ${undated} is ${JSON.stringify(meta?.lastModified)}`);
    expect(!(await page.$(".error-card")), "the page shows its error screen");
    await page.evaluate((p) => document.querySelector(`.browse .tile[data-path="${CSS.escape(p)}"]`)?.scrollIntoView({ block: "center" }), broken);
    await sleep(300);
    await page.screenshot({ path: join(artifacts, "healed.png") });
    expect(problems.length === 0, problems.join("; "));
    await page.close();
  });
} finally {
  await browser.close();
}

finish();
process.exit(process.exitCode);
