// Cases against the real backend (kova-devhost with the simulated camera):
// discovery and connect through the page, the device panel, and the
// settings saving the log and the diagnostic report into the save folder.
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { lowContrast, measureTexts } from "./contrast.mjs";
import { focusedTile, tabToTile } from "./keys.mjs";

export async function runRealCases({ devhostUrl, openPage, check, expect, shotsDir, widths }) {
  const home = process.env.KOVA_TEST_HOME;

  await check("real backend: the page finds the simulated camera, connects, and shows its device panel", async () => {
    const { page, context, problems } = await openPage(devhostUrl);
    await page.waitForSelector("li.candidate", { timeout: 15000 });
    // The camera named by its address has no model or serial: no bare separator in its row.
    const sub = await page.evaluate(() => document.querySelector("li.candidate .row__sub")?.textContent ?? "");
    expect(!/^\s*·|·\s*$/.test(sub), `candidate line "${sub}"`);
    await page.screenshot({ path: `${shotsDir}/real-candidates-1000.png` });
    await page.click("li.candidate >> nth=0 >> button");
    await page.waitForFunction(() => /^已连接 /.test(document.querySelector(".toast-host")?.textContent ?? ""), null, { timeout: 15000 });
    expect((await page.getAttribute("[data-tab=browse]", "aria-current")) === "page", "browse tab not selected");
    // Walk down the card's directories until photo tiles show their previews.
    for (let depth = 0; depth < 4; depth += 1) {
      await page.waitForSelector(".browse .tile, .browse [data-state=directory]", { timeout: 15000 });
      if (await page.$(".browse .tile img")) break;
      const dir = await page.$(".browse [data-state=directory]");
      if (!dir) break;
      await dir.click();
      await page.waitForTimeout(500);
    }
    await page.waitForSelector(".browse .tile img", { timeout: 15000 });
    await page.waitForFunction(() => document.querySelector("[data-testid=connection-pill]")?.dataset.state === "connected", null, { timeout: 5000 });
    for (const colorScheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme });
      for (const width of widths) {
        await page.setViewportSize({ width, height: 700 });
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${shotsDir}/real-browse-${colorScheme}-${width}.png` });
      }
    }
    await page.emulateMedia({ colorScheme: "light" });
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.click("[data-tab=device]");
    await page.waitForSelector("li.storage-row");
    const info = await page.textContent("[data-testid=device-info]");
    expect(/型号/.test(info) && /电池/.test(info), `info ${info}`);
    for (const colorScheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme });
      for (const width of widths) {
        await page.setViewportSize({ width, height: 700 });
        await page.waitForTimeout(150);
        await page.screenshot({ path: `${shotsDir}/real-device-${colorScheme}-${width}.png` });
      }
    }
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.click("button:has-text('断开')");
    await page.waitForFunction(() => /^已断开 /.test(document.querySelector(".toast-host")?.textContent ?? ""));
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("real backend: keyboard only through the lightbox and the format menu; every text at 4.5:1 in both themes", async () => {
    const { page, context, problems } = await openPage(devhostUrl);
    await page.waitForSelector("li.candidate", { timeout: 15000 });
    await page.click("li.candidate >> nth=0 >> button");
    await page.waitForSelector(".browse", { timeout: 15000 });
    for (let depth = 0; depth < 4 && !(await page.$(".browse .day-section .tile img")); depth += 1) {
      const dir = await page.$(".browse [data-state=directory]");
      if (dir) await dir.click();
      await page.waitForTimeout(500);
    }
    await page.waitForSelector(".browse .day-section .tile img", { timeout: 15000 });
    // Tab from the top of the page, past the videos (they have no full image), to the first JPEG.
    const path = await tabToTile(page, (p) => p.endsWith(".JPG"));
    expect(path, "Tab never reached a JPEG");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".lightbox .lightbox__img", { timeout: 15000 });
    for (const key of ["Tab", "Shift+Tab", "Tab"]) {
      await page.keyboard.press(key);
      expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label") === "关闭大图"), `${key} left the close button`);
    }
    await page.screenshot({ path: `${shotsDir}/real-lightbox-keyboard.png` });
    await page.keyboard.press("Escape");
    await page.waitForSelector(".lightbox", { state: "detached" });
    expect((await focusedTile(page)) === path, "focus did not return to the photo");
    // The format menu by keys: JPEG/HEIF keeps the JPEGs, all formats brings everything back.
    await page.locator(".format-filter__trigger").focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    expect((await page.textContent(".format-filter__trigger")).includes("JPEG/HEIF"), "JPEG/HEIF not chosen");
    const tags = await page.locator(".day-section .tag").allTextContents();
    expect(tags.length > 0 && tags.every((t) => t === "JPG" || t === "HIF"), `tags ${tags}`);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Home");
    await page.keyboard.press("Enter");
    expect((await page.textContent(".format-filter__trigger")).includes("所有格式"), "所有格式 not chosen");
    // Contrast of what the browse view and the device view show, one photo picked.
    await page.locator(".day-section .tile .tile__pick input").first().click();
    const measured = [];
    for (const colorScheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme });
      await page.click("[data-tab=browse]");
      await page.waitForSelector(".browse .day-section .tile img");
      measured.push(...(await measureTexts(page)).map((m) => ({ ...m, where: `${colorScheme} browse: ${m.where}` })));
      await page.screenshot({ path: `${shotsDir}/real-contrast-browse-${colorScheme}.png` });
      await page.click("[data-tab=device]");
      await page.waitForSelector("li.storage-row");
      measured.push(...(await measureTexts(page)).map((m) => ({ ...m, where: `${colorScheme} device: ${m.where}` })));
      await page.screenshot({ path: `${shotsDir}/real-contrast-device-${colorScheme}.png` });
    }
    await page.emulateMedia({ colorScheme: "light" });
    for (const cls of ["btn--danger", "btn--primary", "tag.is-on", "pill"]) expect(measured.some((m) => m.where.includes(cls)), `no ${cls} text measured`);
    const low = lowContrast(measured);
    expect(low.length === 0, low.join("\n"));
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("real backend: three JPEGs exported into the picked folder, the one already there skipped for all, no temporary file left", async () => {
    const card = process.env.KOVA_TEST_CARD;
    const target = process.env.KOVA_TEST_EXPORT;
    expect(card && target, "KOVA_TEST_CARD or KOVA_TEST_EXPORT is not set");
    const folder = join(card, "sd/DCIM/100CANON");
    const names = ["IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"];
    // IMG_0002.JPG is already in the target, with other bytes.
    writeFileSync(join(target, "IMG_0002.JPG"), "an older copy");
    const { page, context, problems } = await openPage(devhostUrl);
    await page.waitForSelector("li.candidate", { timeout: 15000 });
    await page.click("li.candidate >> nth=0 >> button");
    await page.waitForSelector(".browse", { timeout: 15000 });
    for (let depth = 0; depth < 4 && !(await page.$(".tile[data-path$='100CANON/IMG_0001.JPG']")); depth += 1) {
      const dir = (await page.$(".browse [data-state=directory][data-path$='100CANON']")) ?? (await page.$(".browse [data-state=directory]"));
      if (!dir) break;
      await dir.click();
      await page.waitForTimeout(500);
    }
    for (const name of names) {
      const tile = `.tile[data-path$='100CANON/${name}']`;
      // The feed draws the rows near the view and grows its days at the end: scroll down until the tile is there.
      for (let tries = 0; tries < 40 && !(await page.$(tile)); tries += 1) {
        await page.evaluate(() => {
          const scroller = document.querySelector(".browse__scroll");
          if (scroller) scroller.scrollTop = scroller.scrollHeight;
        });
        await page.waitForTimeout(250);
      }
      const box = page.locator(`${tile} input[type=checkbox]`);
      await box.scrollIntoViewIfNeeded();
      await box.click();
    }
    await page.click(".browse button:has-text('导出')");
    await page.waitForSelector("[data-testid=conflict-dialog][open]", { timeout: 20000 }).catch(async (e) => {
      await page.screenshot({ path: `${shotsDir}/real-export-wait.png` });
      throw e;
    });
    expect((await page.evaluate(() => document.activeElement?.textContent)) === "替换", "focus is not on 替换");
    await page.check("[data-testid=conflict-dialog] input[type=checkbox]");
    await page.click("[data-testid=conflict-dialog] button:has-text('跳过')");
    await page.waitForFunction(() => document.querySelector("[data-testid=job-pill]")?.dataset.state === "done", null, { timeout: 20000 });
    const summary = await page.textContent("[data-testid=results] [role=status]");
    expect(summary === "成功 2 · 失败 0 · 跳过 1 · 取消 0", `summary ${summary}`);
    await page.screenshot({ path: `${shotsDir}/real-export-1000.png` });
    for (const name of ["IMG_0001.JPG", "IMG_0003.JPG"]) {
      expect(readFileSync(join(target, name)).equals(readFileSync(join(folder, name))), `${name} differs from the card`);
    }
    expect(readFileSync(join(target, "IMG_0002.JPG"), "utf8") === "an older copy", "the skipped file was replaced");
    const left = readdirSync(target).filter((name) => name.startsWith(".kova-part-"));
    expect(left.length === 0, `temporary files ${JSON.stringify(left)}`);
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("real backend: settings save the diagnostic report and the log into the save folder", async () => {
    expect(home, "KOVA_TEST_HOME is not set");
    const { page, context, problems } = await openPage(devhostUrl);
    await page.click("[data-tab=settings]");
    await page.waitForSelector("[data-testid=settings-view]");
    const toastAfter = async (button, text) => {
      await page.click(`button:has-text('${button}')`);
      try {
        await page.waitForFunction((t) => document.querySelector(".toast-host")?.textContent === t, text, { timeout: 15000 });
      } catch {
        throw new Error(`${button}: toast ${await page.textContent(".toast-host").catch(() => "none")}`);
      }
    };
    await toastAfter("保存诊断报告", "诊断报告已保存");
    await toastAfter("导出日志", "日志已导出");
    expect((await page.$$(".alert")).length === 0, "an error is shown");
    const folder = existsSync(join(home, "Downloads")) ? join(home, "Downloads") : home;
    const saved = readdirSync(folder);
    expect(saved.some((name) => name.endsWith(".json")) && saved.some((name) => name.endsWith(".log")), `saved ${JSON.stringify(saved)}`);
    await page.screenshot({ path: `${shotsDir}/real-settings-1000.png` });
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });
}
