// Browser test of the browse view over the real content manager and camera
// queue in Debian's Chromium: the browse view's test page with a scripted
// camera behind the bridge, so thumbnail frames, the walker and the
// lightbox's sources run the product's own code.
// Usage: node e2e/browse-real.mjs HARNESS_DIR SHOTS_DIR
// Prints "browse-real: N passed, M failed" and exits non-zero on any failure.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launch, serve } from "./browse/serve.mjs";
import { createChecks } from "./checks.mjs";

const [harnessDir, shotsDir] = process.argv.slice(2);
if (!harnessDir || !shotsDir) {
  console.error("usage: node e2e/browse-real.mjs HARNESS_DIR SHOTS_DIR");
  process.exit(2);
}
mkdirSync(shotsDir, { recursive: true });

const { check, expect, finish } = createChecks("browse-real");

const server = await serve(harnessDir);
const browser = await launch();

try {
  const real = await browser.context.newPage();
  real.errors = [];
  real.on("pageerror", (e) => real.errors.push(e.message));
  await real.setViewportSize({ width: 1000, height: 700 });
  await real.goto(`${server.url}?scenario=real`);
  const cameraCalls = () => real.evaluate(() => window.__browse.transport.calls.map((c) => c.cmd));

  await check("over the real manager: thumbnail frames fill the tiles, cropped or turned as they arrive", async () => {
    await real.waitForFunction(() => {
      const tiles = [...document.querySelectorAll(".day-section .tile")].filter((t) => t.getBoundingClientRect().top < innerHeight);
      return tiles.length >= 10 && tiles.every((t) => t.querySelector("img")?.naturalWidth > 0);
    }, null, { timeout: 10000 });
    // Crops are measured between frames, a few at a time.
    await real
      .waitForFunction(() =>
        [...document.querySelectorAll(".day-section .tile img")].every(
          (img) => Number(/(\d+)\.\w+$/.exec(img.closest(".tile").dataset.path)[1]) % 5 !== 0 || img.dataset.crop !== "full",
        ),
      null, { timeout: 3000 })
      .catch(() => {});
    const tiles = await real.evaluate(() =>
      [...document.querySelectorAll(".day-section .tile img")].map((img) => ({
        n: Number(/(\d+)\.\w+$/.exec(img.closest(".tile").dataset.path)[1]),
        crop: img.dataset.crop,
        rotation: img.dataset.rotation,
        transform: img.style.transform,
      })),
    );
    const boxed = tiles.filter((t) => t.n % 5 === 0);
    const turned = tiles.filter((t) => t.n % 7 === 0 && t.n % 5 !== 0);
    expect(boxed.length > 0 && boxed.every((t) => t.crop === "0.1250,0.7500"), `letterboxed ${JSON.stringify(boxed)}`);
    expect(turned.length > 0 && turned.every((t) => t.rotation === "3" && /rotate\(90deg\)/.test(t.transform) && t.crop === "full"), `turned ${JSON.stringify(turned)}`);
    expect(tiles.filter((t) => t.n % 5 && t.n % 7).every((t) => t.crop === "full" && t.rotation === "0"), "a plain thumbnail cropped");
    // Days show as the walker reaches their dates.
    await real.waitForFunction(() => document.querySelectorAll(".day-head__label").length >= 2, null, { timeout: 10000 }).catch(() => {});
    const labels = await real.locator(".day-head__label").allTextContents();
    expect(labels[0] === "今天" && labels[1] === "昨天", `labels ${labels}`);
    await real.screenshot({ path: join(shotsDir, "real-manager.png") });
  });

  await check("over the real manager: shift-click ranges and the count with its size", async () => {
    const boxes = real.locator(".day-section .tile .tile__pick input");
    await boxes.nth(0).click();
    await boxes.nth(3).click({ modifiers: ["Shift"] });
    await real.waitForFunction(() => document.querySelectorAll(".day-section .tile.is-selected").length === 4);
    const files = await real.evaluate(() => [...document.querySelectorAll(".day-section .tile.is-selected")].reduce((n, t) => n + Number(t.dataset.files), 0));
    await real.waitForFunction((n) => new RegExp(`^已选择 ${n} 个文件(，共 .+)?$`).test(document.querySelector(".browse-bar__count").textContent), files, { timeout: 3000 });
    await real.getByRole("button", { name: "取消选择" }).click();
  });

  await check("over the real manager: while lost nothing reaches the camera", async () => {
    await real.evaluate(() => window.__browse.controls.setLost(true));
    await real.waitForSelector(".feed.is-lost");
    await real.waitForTimeout(200);
    const before = (await cameraCalls()).length;
    await real.locator(".day-section .tile .tile__media").first().click();
    await real.locator(".day-section .tile .tile__pick input").nth(2).click();
    await real.locator(".day-head input").first().click();
    await real.locator(".day-rail__item").nth(1).click();
    await real.getByRole("button", { name: "重新加载" }).click();
    await real.locator(".browse__scroll").evaluate((el) => el.scrollTo({ top: el.scrollHeight }));
    await real.waitForTimeout(600);
    const after = await cameraCalls();
    expect(after.length === before, `sent while lost: ${after.slice(before)}`);
    expect((await real.locator(".day-section .tile.is-selected").count()) === 0, "a selection changed while lost");
    expect((await real.locator(".lightbox").count()) === 0, "the lightbox opened while lost");
    await real.evaluate(() => window.__browse.controls.setLost(false));
    await real.locator(".browse__scroll").evaluate((el) => el.scrollTo({ top: 0 }));
    await real.waitForSelector(".feed:not(.is-lost)");
  });

  await check("over the real manager: the lightbox's slow hint, then the CR3's display image after the broken JPG", async () => {
    const pair = real.locator('.day-section .tile[data-files="2"]').first();
    const stem = (await pair.getAttribute("data-path")).replace(/\.\w+$/, "");
    const opened = Date.now();
    await pair.locator(".tile__media").click();
    await real.waitForSelector('.lightbox[data-placeholder="true"]');
    await real.waitForSelector('.lightbox[data-slow="true"]', { timeout: 2500 });
    const hinted = Date.now() - opened;
    expect(hinted >= 1450, `slow hint after ${hinted} ms`);
    await real.waitForSelector(`.lightbox[data-source="${stem}.CR3|display"] .lightbox__img`, { timeout: 8000 });
    await real.waitForFunction(() => document.querySelector(".lightbox__img")?.naturalWidth > 0);
    const calls = (await real.evaluate(() => window.__browse.transport.calls.filter((c) => c.cmd === "get_full_image").map((c) => `${c.args.path}|${c.args.kind}`)));
    expect(calls.join() === `${stem}.JPG|main,${stem}.CR3|display`, `full images ${calls}`);
    await real.screenshot({ path: join(shotsDir, "real-lightbox.png") });
    await real.locator(".lightbox__close").click();
    await real.waitForSelector(".lightbox", { state: "detached" });
  });

  await check("over the real manager: a rail click brings its section within 6 px of the top", async () => {
    // The second day: the last one is too short to reach the top.
    await real.locator(".day-rail__item").nth(1).click();
    await real.waitForFunction(() => {
      const el = document.querySelector(".browse__scroll");
      const same = window.__lastTop === el.scrollTop;
      window.__lastTop = el.scrollTop;
      return same && el.scrollTop > 0;
    }, null, { polling: 120, timeout: 5000 });
    const anchor = await real.locator(".day-rail__item").nth(1).getAttribute("data-anchor");
    const gap = await real.evaluate((a) => document.querySelector(`.day-section[data-anchor="${a}"]`).getBoundingClientRect().top - document.querySelector(".browse__bar").getBoundingClientRect().bottom, anchor);
    expect(Math.abs(gap) <= 6, `section is ${gap} px from the top`);
    expect(real.errors.length === 0, real.errors.join("; "));
  });
  await real.close();
} finally {
  await browser.close();
  server.close();
}

finish();
