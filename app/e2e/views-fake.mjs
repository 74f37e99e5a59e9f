// Cases over the in-page fake backend: scripted cameras, a slow connect, an
// export that stops at a same-name conflict, the quit request, and what the
// page shows at each width in both themes.

import { lowContrast, measureTexts } from "./contrast.mjs";

const LAST_UDN = "uuid:00000000-0000-0000-0000-000000000002";

async function harness(openPage, harnessUrl, options = {}) {
  const opened = await openPage(harnessUrl, options);
  await opened.page.waitForSelector("[data-testid=candidates]");
  return opened;
}

const calls = (page, cmd) => page.evaluate((c) => window.__kovaFake.calls.filter((call) => call.cmd === c).map((call) => call.args), cmd);

async function connectFirst(page) {
  await page.click("li.candidate >> nth=0 >> button");
  await page.waitForSelector("[data-testid=browse-standin]");
}

/** The next log export fails with a disk error. */
const failLogExport = (page) =>
  page.evaluate(() => {
    window.__kovaFake.on("save_log_file", () => {
      throw { kind: "LogFailed", message: "disk" };
    });
  });

async function runExportToConflict(page) {
  await page.click("[data-testid=export-selection]");
  await page.waitForSelector("[data-testid=conflict-dialog][open]");
}

export async function runFakeCases({ harnessUrl, openPage, check, expect, shotsDir, widths }) {
  await check("connect view: three candidates, the last connected one tagged 上次连接", async () => {
    const { page, context, problems } = await openPage(harnessUrl, {});
    await context.addInitScript((udn) => localStorage.setItem("kova-export.last-connected-udn", udn), LAST_UDN);
    await page.reload();
    await page.waitForSelector("[data-testid=candidates]");
    const rows = await page.$$eval("li.candidate", (items) => items.map((li) => ({ udn: li.dataset.udn, tag: li.querySelector(".badge")?.textContent ?? null })));
    expect(rows.length === 3, `rows ${JSON.stringify(rows)}`);
    expect(rows.filter((r) => r.tag === "上次连接").length === 1 && rows[1].tag === "上次连接", `tags ${JSON.stringify(rows)}`);
    await page.screenshot({ path: `${shotsDir}/fake-candidates-1000.png` });
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("a slow connect spins on its own row only, then opens the browse tab with a toast", async () => {
    const { page, context, problems } = await harness(openPage, harnessUrl);
    await page.evaluate(() =>
      window.__kovaFake.on("connect_camera", (args) => new Promise((resolve) => setTimeout(() => resolve(window.__kovaHarness.statusOf(args.udn)), 1500))),
    );
    await page.click("li.candidate >> nth=2 >> button");
    await page.waitForSelector("li.candidate button[aria-busy=true]");
    const buttons = await page.$$eval("li.candidate button", (list) => list.map((b) => ({ disabled: b.disabled, spinner: !!b.querySelector(".spinner") })));
    expect(JSON.stringify(buttons) === JSON.stringify([{ disabled: false, spinner: false }, { disabled: false, spinner: false }, { disabled: true, spinner: true }]), `buttons ${JSON.stringify(buttons)}`);
    expect((await page.textContent("[data-testid=connection-pill]")).includes("连接中"), "pill does not say 连接中");
    await page.screenshot({ path: `${shotsDir}/fake-connecting-1000.png` });
    await page.waitForSelector("[data-testid=browse-standin]", { timeout: 5000 });
    expect((await page.textContent(".toast-host")) === "已连接 EOS R3", `toast ${await page.textContent(".toast-host")}`);
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("camera texts stay text: a nickname with markup renders literally", async () => {
    const { page, context, problems } = await openPage(harnessUrl, {});
    await page.evaluate(() =>
      window.__kovaFake.on("discover_cameras", () => window.__kovaHarness.CAMERAS.map((c, i) => (i === 0 ? { ...c, nickname: "<img src=x onerror=window.__pwned=1>" } : c))),
    );
    await page.click("button.fab");
    await page.waitForFunction(() => document.querySelector("li.candidate")?.textContent.includes("<img"));
    expect((await page.evaluate(() => window.__pwned)) === undefined, "markup ran");
    expect((await page.$$("li.candidate img")).length === 0, "an img element appeared");
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("export: a conflict answered 跳过 with the apply-to-all box sends resolve_conflict {skip, applyToAll true}", async () => {
    const { page, context, problems } = await harness(openPage, harnessUrl);
    await connectFirst(page);
    await runExportToConflict(page);
    expect(await page.isVisible("[data-testid=export-view]"), "not on the tasks tab");
    const focused = await page.evaluate(() => document.activeElement?.textContent);
    expect(focused === "替换", `focus on ${focused}`);
    const title = await page.textContent("[data-testid=conflict-dialog] h2");
    expect(title === "“IMG_0002.JPG”已存在于此位置。是否要替换它？", `title ${title}`);
    await page.screenshot({ path: `${shotsDir}/fake-conflict-1000.png` });
    await page.check("[data-testid=conflict-dialog] input[type=checkbox]");
    await page.click("[data-testid=conflict-dialog] button:has-text('跳过')");
    await page.waitForSelector("[data-testid=results] li.res-row >> nth=2");
    const sent = await calls(page, "resolve_conflict");
    expect(sent.length === 1 && sent[0].decision === "skip" && sent[0].applyToAll === true && sent[0].jobId === "job-1767000000000-0", `sent ${JSON.stringify(sent)}`);
    const started = await calls(page, "start_export");
    expect(started[0]?.request?.target?.path === "/home/u/Export", `target ${JSON.stringify(started[0])}`);
    expect(!(await page.isVisible("[data-testid=conflict-dialog]")), "dialog still open");
    const summary = await page.textContent("[data-testid=results] [role=status]");
    expect(summary === "成功 1 · 失败 0 · 跳过 2 · 取消 0", `summary ${summary}`);
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("quit while exporting: 还有 1 个导出正在进行。, focus on 退出, Escape keeps it, back closes it, 退出 sends quit_app", async () => {
    const { page, context, problems } = await harness(openPage, harnessUrl);
    await page.evaluate(() => window.__kovaFake.emit("quit://requested", { runningJobs: 1, unfinishedFiles: 0 }));
    await page.waitForSelector("[data-testid=quit-dialog][open]");
    const subtitle = await page.textContent("[data-testid=quit-dialog] .dialog__subtitle");
    expect(subtitle === "还有 1 个导出正在进行。", `subtitle ${subtitle}`);
    expect((await page.evaluate(() => document.activeElement?.textContent)) === "退出", "focus is not on 退出");
    await page.screenshot({ path: `${shotsDir}/fake-quit-1000.png` });
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    expect(await page.isVisible("[data-testid=quit-dialog]"), "Escape closed the quit dialog");
    expect((await page.evaluate(() => window.__kovaHandleBack())) === true, "back did not report handled");
    await page.waitForSelector("[data-testid=quit-dialog]", { state: "hidden", timeout: 2000 });
    expect(!(await page.$(".toast-host")), "closing by back showed a toast");
    expect((await page.evaluate(() => window.__kovaHandleBack())) === false, "back with nothing open reported true");
    await page.evaluate(() => window.__kovaFake.emit("quit://requested", { runningJobs: 0, unfinishedFiles: 0 }));
    await page.waitForTimeout(100);
    expect(!(await page.isVisible("[data-testid=quit-dialog]")), "nothing pending still asked");
    await page.evaluate(() => window.__kovaFake.emit("quit://requested", { runningJobs: 1, unfinishedFiles: 2 }));
    await page.waitForSelector("[data-testid=quit-dialog][open]");
    expect((await page.textContent("[data-testid=quit-dialog] .dialog__subtitle")) === "还有 1 个导出正在进行。 还有 2 个文件没传完。", "joined subtitle");
    await page.click("[data-testid=quit-dialog] button:has-text('退出')");
    await page.waitForFunction(() => window.__kovaFake.calls.some((c) => c.cmd === "quit_app"));
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("a lost camera: the hero veils its drawing with 重连中 and 取消重连 disconnects", async () => {
    const { page, context, problems } = await harness(openPage, harnessUrl);
    await connectFirst(page);
    // The camera stops answering: the explicit status sample of the device tab starts the reconnection.
    await page.evaluate(() => {
      const gone = () => {
        throw { kind: "NotConnected", message: "gone" };
      };
      for (const cmd of ["get_device_status", "poll_events", "watch_events", "connect_camera", "discover_cameras"]) window.__kovaFake.on(cmd, gone);
    });
    await page.click("[data-tab=device]");
    await page.waitForSelector("[data-testid=hero] .camera-art--veiled", { timeout: 5000 });
    expect((await page.textContent("[data-testid=hero] .camera-art--veiled")).includes("重连中"), "no 重连中 on the drawing");
    expect((await page.getAttribute("[data-testid=connection-pill]", "data-state")) === "reconnecting", "pill is not reconnecting");
    await page.screenshot({ path: `${shotsDir}/fake-lost-1000.png` });
    await page.click("[data-testid=hero] button:has-text('取消重连')");
    await page.waitForFunction(() => document.querySelector(".toast-host")?.textContent === "已断开 EOS R1", null, { timeout: 5000 });
    expect((await calls(page, "disconnect_camera")).length === 1, "no disconnect_camera");
    expect(await page.isDisabled("[data-tab=browse]"), "browse tab still enabled");
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  await check("settings: failed log export and report show their alerts and error toasts", async () => {
    const { page, context, problems } = await harness(openPage, harnessUrl);
    await failLogExport(page);
    await page.click("[data-tab=settings]");
    await page.click("button:has-text('导出日志')");
    await page.waitForSelector(".alert");
    expect((await page.textContent(".alert")) === "出错了：导出日志失败", `alert ${await page.textContent(".alert")}`);
    expect((await page.getAttribute(".toast-host", "role")) === "alert", "error toast is not an alert");
    await page.click("button:has-text('保存诊断报告')");
    await page.waitForFunction(() => document.querySelector(".toast-host")?.textContent === "诊断报告已保存");
    const report = (await calls(page, "save_diagnostic_report"))[0];
    expect(Array.isArray(report?.cache), `report args ${JSON.stringify(report)}`);
    expect((await page.textContent(".appbar__title")) === "设置", "title is not 设置");
    expect((await page.evaluate(() => window.__kovaHandleBack())) === true, "back did not report handled");
    await page.waitForSelector("[data-testid=settings-view]", { state: "detached", timeout: 2000 });
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });

  for (const colorScheme of ["light", "dark"]) {
    await check(`layout in the ${colorScheme} theme at widths ${widths.join(", ")}`, async () => {
      const { page, context, problems } = await harness(openPage, harnessUrl, { colorScheme });
      await connectFirst(page);
      for (const width of widths) {
        await page.setViewportSize({ width, height: 700 });
        await page.click("[data-tab=device]");
        await page.waitForSelector("[data-testid=device-info]");
        await page.waitForTimeout(150);
        await page.screenshot({ path: `${shotsDir}/fake-device-${colorScheme}-${width}.png` });
        const info = await page.locator("[data-testid=device-info]").boundingBox();
        const list = await page.locator("[data-testid=storage-list]").boundingBox();
        const rail = await page.locator("nav.rail").boundingBox();
        if (width >= 840) expect(Math.abs(info.y - list.y) < 2 && list.x > info.x, `${width}: columns not side by side`);
        else expect(list.y >= info.y + info.height - 1, `${width}: storage list not below the information card`);
        if (width < 600) expect(Math.round(rail.height) === 61 && rail.y + rail.height >= 699, `${width}: rail ${JSON.stringify(rail)}`);
        else expect(Math.round(rail.width) === 148, `${width}: rail ${JSON.stringify(rail)}`);
        if (width >= 600) {
          const brand = await page.evaluate(() => {
            const name = document.querySelector(".brand span");
            return { scroll: name.scrollWidth, client: name.clientWidth };
          });
          expect(brand.scroll <= brand.client, `${width}: the product name is cut off ${JSON.stringify(brand)}`);
        }
      }
      await page.setViewportSize({ width: 1000, height: 700 });
      await page.click("[data-tab=browse]");
      await runExportToConflict(page);
      for (const width of widths) {
        await page.setViewportSize({ width, height: 700 });
        await page.waitForTimeout(100);
        await page.screenshot({ path: `${shotsDir}/fake-conflict-${colorScheme}-${width}.png` });
      }
      await page.click("[data-testid=conflict-dialog] button:has-text('替换')");
      await page.waitForSelector("[data-testid=results] li.res-row >> nth=2");
      for (const width of widths) {
        await page.setViewportSize({ width, height: 700 });
        await page.waitForTimeout(100);
        await page.screenshot({ path: `${shotsDir}/fake-export-${colorScheme}-${width}.png` });
        if (width < 600) {
          const toast = await page.locator(".toast-host").boundingBox().catch(() => null);
          const rail = await page.locator("nav.rail").boundingBox();
          if (toast) expect(toast.y + toast.height <= rail.y, `${width}: toast not above the bottom bar`);
        }
      }
      await page.click("[data-tab=settings]");
      await page.waitForSelector("[data-testid=cache-usage]");
      for (const width of widths) {
        await page.setViewportSize({ width, height: 700 });
        await page.waitForTimeout(100);
        await page.screenshot({ path: `${shotsDir}/fake-settings-${colorScheme}-${width}.png` });
      }
      expect(problems.length === 0, problems.join("; "));
      await context.close();
    });
  }

  for (const colorScheme of ["light", "dark"]) {
    await check(`${colorScheme}: every text on a coloured ground reaches 4.5:1 (buttons, badges, results, dialogs, error toasts)`, async () => {
      const { page, context, problems } = await harness(openPage, harnessUrl, { colorScheme });
      const measured = [];
      const measure = async (name) => {
        measured.push(...(await measureTexts(page)).map((m) => ({ ...m, where: `${name}: ${m.where}` })));
        await page.screenshot({ path: `${shotsDir}/contrast-${name}-${colorScheme}.png` });
      };
      await measure("candidates");
      await connectFirst(page);
      await page.click("[data-tab=device]");
      await page.waitForSelector("li.storage-row");
      await measure("device");
      await page.click("[data-tab=browse]");
      await runExportToConflict(page);
      await measure("conflict");
      await page.click("[data-testid=conflict-dialog] button:has-text('替换')");
      await page.waitForSelector("[data-testid=results] li.res-row >> nth=2");
      await measure("export");
      await page.evaluate(() => window.__kovaFake.emit("quit://requested", { runningJobs: 1, unfinishedFiles: 0 }));
      await page.waitForSelector("[data-testid=quit-dialog][open]");
      await measure("quit");
      await page.click("[data-testid=quit-dialog] button:has-text('继续导出')");
      await failLogExport(page);
      await page.click("[data-tab=settings]");
      await page.click("button:has-text('导出日志')");
      await page.waitForSelector(".toast--error");
      await measure("error-toast");
      const on = (cls) => measured.some((m) => m.where.includes(cls));
      for (const cls of ["btn--danger", "btn--primary", "toast--error", "badge", "alert", "pill", "rail__item"]) expect(on(cls), `no ${cls} text measured`);
      const low = lowContrast(measured);
      expect(low.length === 0, low.join("\n"));
      expect(problems.length === 0, problems.join("; "));
      await context.close();
    });
  }

  await check("the theme choice beats the system: dark system, 明亮 chosen, every token and the tip image light", async () => {
    const { page, context, problems } = await harness(openPage, harnessUrl, { colorScheme: "dark" });
    const token = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--color-bg").trim());
    expect((await token()) === "oklch(17% 0 0)", `dark system bg ${await token()}`);
    await page.click("[data-tab=settings]");
    await page.click("button:has-text('明亮')");
    expect((await page.getAttribute("html", "data-theme")) === "light", "no data-theme light");
    expect((await token()) === "oklch(98% 0 0)", `chosen light bg ${await token()}`);
    expect(await page.isVisible("img.tip-img--light"), "light tip image hidden");
    expect(!(await page.isVisible("img.tip-img--dark")), "dark tip image shown");
    await page.click("button:has-text('跟随系统')");
    expect((await page.getAttribute("html", "data-theme")) === null, "system keeps an attribute");
    expect((await page.evaluate(() => localStorage.getItem("kova-export.theme"))) === "system", "choice not stored");
    expect(problems.length === 0, problems.join("; "));
    await context.close();
  });
}
