// Browser test of the browse view in Debian's Chromium: its test page (the
// view over a scripted content manager) built into the build folder.
// Usage: node e2e/browse.mjs HARNESS_DIR SHOTS_DIR
// Prints "browse: N passed, M failed" and exits non-zero on any failure.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launch, serve } from "./browse/serve.mjs";
import { createChecks } from "./checks.mjs";
import { lowContrast, measureTexts } from "./contrast.mjs";
import { railEntriesInPage } from "./day-rail.mjs";
import { focusedTile, tabToTile } from "./keys.mjs";

const [harnessDir, shotsDir] = process.argv.slice(2);
if (!harnessDir || !shotsDir) {
  console.error("usage: node e2e/browse.mjs HARNESS_DIR SHOTS_DIR");
  process.exit(2);
}
mkdirSync(shotsDir, { recursive: true });

const { check, expect, finish } = createChecks("browse");

// Calls that report geometry or visibility; everything else is a user action
// reaching the content manager.
const REPORTS = new Set(["setScreenful", "setViewportRows", "setPinnedPaths", "holdDayLoads", "endOfFeed"]);

const server = await serve(harnessDir);
const browser = await launch();

async function open(scenario, { width = 1000, height = 700, theme = "light", frame = false } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.setViewportSize({ width, height });
  await page.goto(`${server.url}?scenario=${scenario}&theme=${theme}${frame ? "&frame=1" : ""}`);
  await page.waitForSelector("html[data-ready] .tile");
  if (scenario !== "dirsOnly") await page.waitForSelector(".tile img");
  // Let the first reports and image loads settle.
  await page.waitForTimeout(150);
  page.errors = errors;
  return page;
}

const actions = (page) =>
  page.evaluate((reports) => window.__browse.fake.calls.filter((c) => !reports.includes(c.name)).map((c) => c.name), [...REPORTS]);

/** Reported columns and screenful, and what the first full tile row draws. */
const geometryOf = (page) =>
  page.evaluate(() => {
    const browse = document.querySelector(".browse");
    const grids = [...document.querySelectorAll(".day-section .browse-grid")];
    const drawn = grids.map((g) => getComputedStyle(g).gridTemplateColumns.split(" ").length);
    const firstFull = grids.find((g) => g.children.length >= Number(browse.dataset.columns)) ?? grids[0];
    const tops = [...firstFull.children].map((t) => Math.round(t.getBoundingClientRect().top));
    const screenfuls = window.__browse.fake.calls.filter((c) => c.name === "setScreenful").map((c) => c.args[0]);
    return {
      columns: Number(browse.dataset.columns),
      screenful: Number(browse.dataset.screenful),
      reported: screenfuls.at(-1),
      drawn: [...new Set(drawn)],
      oneLine: new Set(tops).size === 1,
      tileWidth: firstFull.children[0].getBoundingClientRect().width,
    };
  });

try {
  await check("1000×700 with one day: 5 columns, a screenful of 30, no rail, drawn as reported", async () => {
    const page = await open("oneDay");
    const g = await geometryOf(page);
    // The feed is 1000 px less the two gutters and the scroll bar: rows of about 169 px.
    expect(g.columns === 5 && g.screenful === 30 && g.reported === 30, `geometry ${JSON.stringify(g)}`);
    expect(g.drawn.length === 1 && g.drawn[0] === 5 && g.oneLine, `drawn ${JSON.stringify(g)}`);
    expect((await page.locator(".day-rail").count()) === 0, "a rail for a single day");
    const rows = await page.evaluate(() => window.__browse.fake.calls.filter((c) => c.name === "setViewportRows").at(-1).args[0]);
    // 80 tiles in rows of 5; rows of about 169 px (the feed's width / 5 × 3/4 + 30) against 700 px.
    expect(rows && rows.tiles === 80 && rows.lastRow === 15 && rows.screenfulRows > 4.05 && rows.screenfulRows < 4.2, `viewport report ${JSON.stringify(rows)}`);
    await page.screenshot({ path: join(shotsDir, "one-day-1000.png") });
    expect(page.errors.length === 0, page.errors.join("; "));
    await page.close();
  });

  for (const theme of ["light", "dark"]) {
    for (const [width, columns] of [
      // 1000 less the day rail, the gutters and the scroll bar: four columns.
      [1000, 4],
      [839, 4],
      [599, 3],
      [400, 2],
    ]) {
      await check(`${theme}, ${width} px: the grid draws the ${columns} columns it reports`, async () => {
        const page = await open("days", { width, theme });
        const g = await geometryOf(page);
        expect(g.columns === columns, `reported ${JSON.stringify(g)}`);
        expect(g.drawn.length === 1 && g.drawn[0] === columns && g.oneLine, `drawn ${JSON.stringify(g)}`);
        expect(g.tileWidth >= 158, `tile of ${g.tileWidth} px`);
        const rail = await page.locator(".day-rail").isVisible();
        expect(rail === width >= 840, `rail visible ${rail} at ${width}`);
        await page.screenshot({ path: join(shotsDir, `days-${theme}-${width}.png`) });
        expect(page.errors.length === 0, page.errors.join("; "));
        await page.close();
      });
    }
  }

  // Labels of an earlier year carry the year, as long as a day's label gets:
  // each entry holds one line whether it is current (bold) or not, at every
  // width (the rail is hidden where the feed is narrow), its count always
  // whole; a day too long for the rail is shortened, its title whole.
  for (const theme of ["light", "dark"]) {
    for (const width of [1000, 839, 599, 400]) {
      await check(`${theme}, ${width} px: each day rail entry holds one line, current or not, its count whole`, async () => {
        const page = await open("pastDays", { width, theme });
        await page.waitForSelector(".day-section");
        const rail = await page.locator(".day-rail").isVisible();
        expect(rail === width >= 840, `rail visible ${rail} at ${width}`);
        if (!rail) {
          await page.close();
          return;
        }
        const measure = () => page.evaluate(railEntriesInPage);
        // As the page shows it, then with each entry in turn as the current one.
        const states = [await measure()];
        const entries = await page.locator(".day-rail__item").count();
        for (let i = 0; i < entries; i += 1) {
          await page.evaluate((at) => {
            document.querySelectorAll(".day-rail__item").forEach((item, k) => item.classList.toggle("is-current", k === at));
          }, i);
          states.push(await measure());
          if (i === 1) await page.screenshot({ path: join(shotsDir, `rail-past-${theme}-${width}.png`), clip: { x: width - 160, y: 0, width: 160, height: 240 } });
        }
        const all = states.flat();
        const first = states[0];
        expect(first[0].text === "2024年5月1日(2)" && first[1].title === "2024年4月30日(140)", `labels ${JSON.stringify(first)}`);
        expect(all.every((e) => e.lines === 1 && e.height === all[0].height && e.countInside), `entries ${JSON.stringify(all)}`);
        // A day with the year and a count of three digits fits whole in both
        // weights (a longer label would be shortened, never cut at its count).
        expect(all.every((e) => e.dayWhole), `entries cut ${JSON.stringify(all.filter((e) => !e.dayWhole))}`);
        expect(page.errors.length === 0, page.errors.join("; "));
        await page.close();
      });
    }
  }

  const page = await open("days");

  await check("day sections carry their date, anchor and label; unknown dates none here", async () => {
    const heads = await page.evaluate(() =>
      [...document.querySelectorAll(".day-section")].map((s) => ({
        date: s.dataset.date,
        anchor: s.dataset.anchor,
        label: s.querySelector(".day-head__label")?.textContent,
        box: s.querySelector(".day-head input")?.getAttribute("aria-label"),
      })),
    );
    expect(heads.length >= 2, `sections ${JSON.stringify(heads)}`);
    expect(heads[0].label === "今天" && heads[1].label === "昨天", `labels ${JSON.stringify(heads)}`);
    expect(heads.every((h) => h.anchor && h.date && h.date !== "unknown"), `attributes ${JSON.stringify(heads)}`);
    expect(heads[0].box === "勾选「今天」这一天的全部文件", `checkbox label ${heads[0].box}`);
    const rail = await page.locator(".day-rail__item").allTextContents();
    expect(rail[0] === "今天(14)" && rail[1] === "昨天(23)" && rail.length === 4, `rail ${rail}`);
    expect((await page.locator(".day-rail").getAttribute("aria-label")) === "日期导航", "rail label");
  });

  await check("a rail click brings its section within 6 px of the top and marks the entry current", async () => {
    for (const index of [3, 1, 2]) {
      await page.locator(".day-rail__item").nth(index).click();
      await page.waitForFunction(
        (i) => {
          const el = document.querySelector(".browse__scroll");
          if (window.__lastTop === el.scrollTop) return document.querySelectorAll(".day-rail__item")[i].classList.contains("is-current");
          window.__lastTop = el.scrollTop;
          return false;
        },
        index,
        { polling: 120, timeout: 5000 },
      );
      const anchor = await page.locator(".day-rail__item").nth(index).getAttribute("data-anchor");
      const gap = await page.evaluate((a) => {
        const section = document.querySelector(`.day-section[data-anchor="${a}"]`);
        const bar = document.querySelector(".browse__bar");
        return section.getBoundingClientRect().top - bar.getBoundingClientRect().bottom;
      }, anchor);
      expect(Math.abs(gap) <= 6, `section ${index} is ${gap} px from the top`);
    }
    await page.screenshot({ path: join(shotsDir, "rail-click.png") });
    await page.locator(".browse__scroll").evaluate((el) => el.scrollTo({ top: 0 }));
    await page.waitForTimeout(100);
  });

  await check("shift-click selects the range of groups; the count and size show", async () => {
    const boxes = page.locator(".day-section .tile .tile__pick input");
    await boxes.nth(1).click();
    await boxes.nth(4).click({ modifiers: ["Shift"] });
    const state = await page.evaluate(() => ({
      selected: [...document.querySelectorAll(".day-section .tile")].map((t) => t.classList.contains("is-selected")),
      files: [...document.querySelectorAll(".day-section .tile")].slice(1, 5).reduce((n, t) => n + Number(t.dataset.files), 0),
      count: document.querySelector(".browse-bar__count").textContent,
    }));
    expect(state.selected.slice(0, 6).join() === "false,true,true,true,true,false", `selected ${state.selected.slice(0, 6)}`);
    expect(new RegExp(`^已选择 ${state.files} 个文件，共 \\d+\\.\\d MB$`).test(state.count), `count text ${state.count}`);
    // Shift-click back to the first: the range runs from the anchor backwards.
    await boxes.nth(0).click({ modifiers: ["Shift"] });
    const after = await page.locator(".day-section .tile.is-selected").count();
    expect(after === 2, `${after} selected after a backward range`);
    await page.screenshot({ path: join(shotsDir, "selection.png") });
    await page.getByRole("button", { name: "取消选择" }).click();
    expect((await page.locator(".browse-bar__count").textContent()) === "未选择", "selection cleared");
    const title = await page.getByRole("button", { name: "导出", exact: true }).getAttribute("title");
    expect(title === "未选择", `a disabled export without its reason: ${title}`);
  });

  await check("letterboxed thumbnails are cropped to the picture; turned ones are turned, not cropped", async () => {
    const tiles = await page.evaluate(() =>
      [...document.querySelectorAll(".tile img")].map((img) => {
        const media = img.closest(".tile__media").getBoundingClientRect();
        const r = img.getBoundingClientRect();
        return {
          path: img.closest(".tile").dataset.path,
          crop: img.dataset.crop,
          rotation: img.dataset.rotation,
          // where the picture's band (rows 15..105 of 120) lands against the tile
          bandTop: r.top + 0.125 * r.height - media.top,
          bandBottom: r.top + 0.875 * r.height - media.bottom,
          width: img.style.width,
          height: img.style.height,
          transform: img.style.transform,
        };
      }),
    );
    const boxed = tiles.filter((t) => Number(/(\d+)\.\w+$/.exec(t.path)[1]) % 5 === 0);
    expect(boxed.length > 0, "no letterboxed tile mounted");
    for (const t of boxed) {
      expect(t.crop === "0.1250,0.7500", `crop of ${t.path}: ${t.crop}`);
      expect(Math.abs(t.bandTop) <= 1 && Math.abs(t.bandBottom) <= 1, `bars show in ${t.path}: ${t.bandTop}, ${t.bandBottom}`);
    }
    const plain = tiles.filter((t) => {
      const n = Number(/(\d+)\.\w+$/.exec(t.path)[1]);
      return n % 5 !== 0 && n % 7 !== 0;
    });
    expect(plain.every((t) => t.crop === "full" && t.rotation === "0"), `uncropped ${JSON.stringify(plain[0])}`);
    const turned = tiles.filter((t) => t.rotation === "1");
    expect(turned.length > 0, "no turned tile mounted");
    for (const t of turned) {
      expect(t.crop === "full" && Math.abs(parseFloat(t.width) - 75) < 0.001 && Math.abs(parseFloat(t.height) - 133.3333) < 0.001 && /rotate\(-90deg\)/.test(t.transform), `turned ${JSON.stringify(t)}`);
    }
    const one = page.locator(`.tile[data-path="${boxed[0].path}"]`);
    await one.screenshot({ path: join(shotsDir, "letterboxed-tile.png") });
    await page.locator(`.tile[data-path="${turned[0].path}"]`).screenshot({ path: join(shotsDir, "turned-tile.png") });
  });

  await check("the lightbox: placeholder, slow hint at 1.5 s, then the next source when the first does not render", async () => {
    const pair = page.locator('.day-section .tile[data-files="2"]').first();
    const stem = (await pair.getAttribute("data-path")).replace(/\.\w+$/, "");
    const opened = Date.now();
    await pair.locator(".tile__media").click();
    const box = page.locator(".lightbox");
    await box.waitFor();
    expect((await box.getAttribute("data-placeholder")) === "true", "no thumbnail placeholder");
    expect((await box.getAttribute("aria-label")) === "大图预览", "lightbox label");
    await page.waitForTimeout(Math.max(0, 1200 - (Date.now() - opened)));
    expect((await box.getAttribute("data-slow")) === "false", "slow hint before 1.5 s");
    await page.waitForSelector('.lightbox[data-slow="true"]', { timeout: 1000 });
    const hinted = Date.now() - opened;
    expect(hinted >= 1450 && hinted < 2300, `slow hint after ${hinted} ms`);
    expect((await page.locator(".lightbox__wait").getAttribute("aria-label")) === "正在取完整图（相机慢时可能要等一会儿）", "slow label");
    await page.screenshot({ path: join(shotsDir, "lightbox-slow.png") });
    // The JPG arrives broken; the CR3's display image follows.
    await page.waitForSelector(`.lightbox[data-source="${stem}.CR3|display"] .lightbox__img`, { timeout: 6000 });
    await page.waitForFunction(() => document.querySelector(".lightbox__img")?.naturalWidth > 0);
    const calls = await actions(page);
    expect(calls.filter((c) => c === "fullPreviewDecodeFailed").length === 1, `calls ${calls}`);
    expect((await page.locator(".lightbox").getAttribute("data-slow")) === "false", "slow hint over a shown image");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")) === "关闭大图", "focus not on the close button");
    await page.screenshot({ path: join(shotsDir, "lightbox-full.png") });
    await page.keyboard.press("Escape");
    await box.waitFor({ state: "detached" });
  });

  await check("the format filter: RAW shows only CR3 tags and hides photos without one; Escape closes it", async () => {
    await page.getByRole("button", { name: "格式范围" }).click();
    await page.keyboard.press("Escape");
    expect((await page.getByRole("listbox").count()) === 0, "menu still open after Escape");
    await page.getByRole("button", { name: "格式范围" }).click();
    await page.getByRole("option", { name: "RAW" }).click();
    const tags = await page.locator(".day-section .tag").allTextContents();
    expect(tags.length > 0 && tags.every((t) => t === "CR3"), `tags ${tags}`);
    expect((await page.locator(".day-section .tile[data-files='1']").count()) === 0, "a JPG-only photo under RAW");
    await page.screenshot({ path: join(shotsDir, "filter-raw.png") });
    await page.getByRole("button", { name: "格式范围" }).click();
    await page.getByRole("option", { name: "所有格式" }).click();
  });

  await check("a selection the filter hides reads out of scope and disables delete and export", async () => {
    const single = page.locator('.day-section .tile[data-files="1"] .tile__pick input').first();
    await single.click();
    await page.getByRole("button", { name: "格式范围" }).click();
    await page.getByRole("option", { name: "RAW" }).click();
    const count = await page.locator(".browse-bar__count").textContent();
    expect(count === "当前格式范围内没有已选文件", `count ${count}`);
    expect(await page.getByRole("button", { name: "删除", exact: true }).isDisabled(), "delete enabled");
    expect(await page.getByRole("button", { name: "导出" }).isDisabled(), "export enabled");
    // Each disabled action says why.
    for (const name of ["删除", "导出"]) {
      const title = await page.getByRole("button", { name, exact: true }).getAttribute("title");
      expect(title === "当前格式范围内没有已选文件", `${name}: title ${title}`);
    }
    await page.getByRole("button", { name: "格式范围" }).click();
    await page.getByRole("option", { name: "所有格式" }).click();
    await page.getByRole("button", { name: "取消选择" }).click();
  });

  await check("the day checkbox ticks, half-ticks and clears as the day's selection is", async () => {
    const day = page.locator(".day-head input").first();
    const section = page.locator(".day-section").first();
    const state = async () => ({
      ...(await day.evaluate((el) => ({ checked: el.checked, mixed: el.indeterminate }))),
      picked: await section.locator(".tile.is-selected").count(),
      tiles: await section.locator(".tile").count(),
    });
    await day.click();
    let s = await state();
    expect(s.checked && !s.mixed && s.picked === s.tiles && s.tiles > 0, `after one click ${JSON.stringify(s)}`);
    await section.screenshot({ path: join(shotsDir, "day-all.png"), clip: { x: 0, y: 0, width: 400, height: 200 } });
    await section.locator(".tile .tile__pick input").first().click();
    s = await state();
    expect(!s.checked && s.mixed && s.picked === s.tiles - 1, `one tile unpicked ${JSON.stringify(s)}`);
    await section.screenshot({ path: join(shotsDir, "day-some.png"), clip: { x: 0, y: 0, width: 400, height: 200 } });
    // A half-ticked day picks the rest; the next click clears the day.
    await day.click();
    s = await state();
    expect(s.checked && !s.mixed && s.picked === s.tiles, `half day clicked ${JSON.stringify(s)}`);
    await day.click();
    s = await state();
    expect(!s.checked && !s.mixed && s.picked === 0, `cleared ${JSON.stringify(s)}`);
    expect((await page.locator(".browse-bar__count").textContent()) === "未选择", "selection left after clearing the day");
    // The keyboard's Space does the same.
    await day.focus();
    await page.keyboard.press("Space");
    s = await state();
    expect(s.checked && s.picked === s.tiles, `Space ${JSON.stringify(s)}`);
    await page.keyboard.press("Space");
    expect((await state()).picked === 0, "Space did not clear the day");
  });

  await check("取消选择 clears a selection the filter hides entirely", async () => {
    await page.locator('.day-section .tile[data-files="1"] .tile__pick input').first().click();
    await page.getByRole("button", { name: "格式范围" }).click();
    await page.getByRole("option", { name: "RAW" }).click();
    expect((await page.locator(".browse-bar__count").textContent()) === "当前格式范围内没有已选文件", "selection not out of scope");
    const clear = page.getByRole("button", { name: "取消选择" });
    expect(!(await clear.isDisabled()), "取消选择 disabled while the filter hides the selection");
    await clear.click();
    expect((await page.locator(".browse-bar__count").textContent()) === "未选择", "the hidden selection stayed");
    await page.getByRole("button", { name: "格式范围" }).click();
    await page.getByRole("option", { name: "所有格式" }).click();
    expect((await page.locator(".day-section .tile.is-selected").count()) === 0, "a tile still selected");
  });

  await check("keyboard only: Tab to a photo, Enter opens the lightbox, focus stays inside, Escape returns it to the photo", async () => {
    await page.locator(".browse__scroll").evaluate((el) => el.scrollTo({ top: 0 }));
    const path = await tabToTile(page);
    expect(path, "Tab never reached a photo");
    await page.keyboard.press("Enter");
    await page.locator(".lightbox").waitFor();
    for (const key of ["Tab", "Tab", "Shift+Tab", "Tab"]) {
      await page.keyboard.press(key);
      const inside = await page.evaluate(() => Boolean(document.activeElement?.closest(".lightbox")));
      expect(inside, `${key} left the lightbox for ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
    }
    await page.screenshot({ path: join(shotsDir, "lightbox-keyboard.png") });
    await page.keyboard.press("Escape");
    await page.locator(".lightbox").waitFor({ state: "detached" });
    expect((await focusedTile(page)) === path, `focus after Escape on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
  });

  await check("keyboard only: the format menu opens on the arrow, moves with the arrows, chooses with Enter and closes on Escape", async () => {
    const trigger = page.getByRole("button", { name: "格式范围" });
    await trigger.focus();
    await page.keyboard.press("ArrowDown");
    await page.getByRole("listbox").waitFor();
    const focused = () => page.evaluate(() => ({ role: document.activeElement?.getAttribute("role"), text: document.activeElement?.textContent, selected: document.activeElement?.getAttribute("aria-selected") }));
    let f = await focused();
    expect(f.role === "option" && f.text === "所有格式" && f.selected === "true", `opened on ${JSON.stringify(f)}`);
    await page.keyboard.press("ArrowDown");
    f = await focused();
    expect(f.text === "RAW" && f.selected === "false", `ArrowDown to ${JSON.stringify(f)}`);
    await page.screenshot({ path: join(shotsDir, "filter-keyboard.png") });
    await page.keyboard.press("Enter");
    expect((await page.getByRole("listbox").count()) === 0, "menu open after Enter");
    const tags = await page.locator(".day-section .tag").allTextContents();
    expect(tags.length > 0 && tags.every((t) => t === "CR3"), `tags after choosing RAW ${tags}`);
    expect(await trigger.evaluate((el) => el === document.activeElement), "focus not back on the trigger");
    // Space opens on the current option; Escape closes without a change.
    await page.keyboard.press("Space");
    f = await focused();
    expect(f.text === "RAW" && f.selected === "true", `reopened on ${JSON.stringify(f)}`);
    await page.keyboard.press("End");
    await page.keyboard.press("Escape");
    expect((await page.getByRole("listbox").count()) === 0, "menu open after Escape");
    expect((await trigger.textContent()).includes("RAW"), "Escape changed the filter");
    await page.keyboard.press("ArrowUp");
    f = await focused();
    expect(f.text === "JPEG/HEIF", `ArrowUp opened on ${JSON.stringify(f)}`);
    await page.keyboard.press("Home");
    await page.keyboard.press("Enter");
    expect((await trigger.textContent()).includes("所有格式"), "Home + Enter did not choose 所有格式");
  });

  await check("controls are named after what they do: folders by name, tags by format and picked state", async () => {
    const dir = page.locator(".tile--dir .tile__media").first();
    const name = await dir.evaluate((el) => el.closest(".tile").dataset.path.split("/").pop());
    expect((await page.getByRole("button", { name: `打开文件夹：${name}`, exact: true }).count()) === 1, `no button named for ${name}`);
    expect((await page.getByRole("button", { name: "无预览" }).count()) === 0, "a button still named 无预览");
    const pair = page.locator('.day-section .tile[data-files="2"]').first();
    await pair.locator(".tile__pick input").click();
    const tree = await pair.ariaSnapshot();
    expect(/img "JPG（照片），已选"/.test(tree) && /img "CR3（照片），已选"/.test(tree) && /checkbox "[^"]+" \[checked\]/.test(tree), `picked pair ${tree}`);
    await pair.locator(".tile__pick input").click();
    const after = await pair.ariaSnapshot();
    expect(/img "CR3（照片）"/.test(after) && !/已选/.test(after) && !/\[checked\]/.test(after), `unpicked pair ${after}`);
  });

  await check("loading, failure and empty states show their texts", async () => {
    const phases = [
      [{ kind: "entering" }, async () => {
        expect((await page.locator(".feed-loading .tile--skeleton").count()) === 12, "not 12 skeleton tiles");
        expect((await page.locator(".feed-loading [role=status]").textContent()) === "加载中…", "no loading status");
        expect((await page.locator(".day-rail").count()) === 0, "a rail while loading");
      }],
      [{ kind: "unavailable", reason: "storageMissing", message: "x" }, async () => {
        expect((await page.locator(".feed-message p").textContent()) === "相机上没有这块存储卡。", "storage missing text");
        expect((await page.locator(".day-rail").count()) === 0, "a rail without a feed");
        await page.getByRole("button", { name: "回到根目录" }).click();
      }],
      [{ kind: "unavailable", reason: "listFailed", message: "x" }, async () => {
        expect((await page.locator(".feed-message p").textContent()) === "加载失败", "failure text");
        await page.locator(".feed-message").getByRole("button", { name: "重新加载" }).click();
      }],
      [{ kind: "empty", reason: "noStorages" }, async () => {
        expect((await page.locator(".feed-message p").textContent()) === "相机未报告任何存储介质。", "no storages text");
      }],
      [{ kind: "empty", reason: "noContents" }, async () => {
        expect((await page.locator(".feed-message p").textContent()) === "这个目录里没有内容。", "empty text");
      }],
    ];
    const before = (await actions(page)).length;
    for (const [phase, verify] of phases) {
      await page.evaluate((p) => window.__browse.fake.setPhase(p), phase);
      await verify();
      await page.screenshot({ path: join(shotsDir, `phase-${phase.kind}${phase.reason ? `-${phase.reason}` : ""}.png`) });
    }
    const sent = (await actions(page)).slice(before);
    expect(sent.join() === `enter,reload`, `buttons sent ${sent}`);
    await page.evaluate(() => window.__browse.fake.setPhase(null));
    await page.waitForSelector(".feed");
  });

  await check("while the connection is lost every action is refused with the notice and nothing is sent", async () => {
    await page.evaluate(() => window.__browse.controls.setLost(true));
    await page.waitForSelector(".feed.is-lost");
    const before = (await actions(page)).length;
    const notices = await page.evaluate(() => window.__browse.fake.notices);
    const clicks = [
      () => page.locator(".day-section .tile .tile__media").first().click(),
      () => page.locator(".day-section .tile .tile__pick input").first().click(),
      () => page.locator(".day-head input").first().click(),
      () => page.locator(".day-rail__item").nth(2).click(),
      () => page.getByRole("button", { name: "格式范围" }).click(),
      () => page.getByRole("button", { name: "重新加载" }).click(),
      () => page.locator(".tile--dir .tile__media").first().click(),
      () => page.getByRole("button", { name: "相机" }).click(),
    ];
    for (const click of clicks) await click();
    const after = await actions(page);
    expect(after.length === before, `sent while lost: ${after.slice(before)}`);
    const shown = (await page.evaluate(() => window.__browse.fake.notices)) - notices;
    expect(shown === clicks.length, `${shown} notices for ${clicks.length} refused actions`);
    expect((await page.locator(".lightbox").count()) === 0 && (await page.getByRole("listbox").count()) === 0, "something opened");
    await page.screenshot({ path: join(shotsDir, "lost.png") });
    await page.evaluate(() => window.__browse.controls.setLost(false));
    await page.waitForSelector(".feed:not(.is-lost)");
  });

  await check("delete asks first, freezes the feed while it runs and removes the tiles", async () => {
    const boxes = page.locator(".day-section .tile .tile__pick input");
    await boxes.nth(0).click();
    await boxes.nth(1).click();
    const paths = await page.evaluate(() => [...document.querySelectorAll(".day-section .tile.is-selected")].map((t) => t.dataset.path));
    const files = await page.evaluate(() => [...document.querySelectorAll(".day-section .tile.is-selected")].reduce((n, t) => n + Number(t.dataset.files), 0));
    await page.getByRole("button", { name: "删除", exact: true }).click();
    const dialog = page.getByRole("alertdialog");
    await dialog.waitFor();
    expect((await dialog.locator("h2").textContent()) === `确定要删除这 ${files} 个文件吗？`, "dialog title");
    expect(await page.evaluate(() => document.activeElement?.textContent) === "取消", "focus not on 取消");
    await page.keyboard.press("Escape");
    expect(await dialog.isVisible(), "Escape dismissed the confirmation");
    await page.screenshot({ path: join(shotsDir, "delete-confirm.png") });
    await dialog.getByRole("button", { name: "删除" }).click();
    await page.waitForSelector(".feed.is-lost[data-frozen]");
    const exportTitle = await page.getByRole("button", { name: "导出" }).getAttribute("title");
    expect(exportTitle === "正在删除：等它跑完再导出", `export title ${exportTitle}`);
    expect(await page.getByRole("button", { name: "导出" }).isDisabled(), "export enabled during a deletion");
    await page.waitForSelector("text=删除中");
    await page.screenshot({ path: join(shotsDir, "deleting.png") });
    await page.waitForSelector(".feed:not([data-frozen])", { timeout: 8000 });
    for (const p of paths) expect((await page.locator(`.tile[data-path="${p}"]`).count()) === 0, `${p} still shown`);
  });

  await check("exporting hands the filtered selection over; an active export disables it with its reason", async () => {
    await page.locator(".day-section .tile .tile__pick input").nth(0).click();
    await page.getByRole("button", { name: "导出" }).click();
    const exported = await page.evaluate(() => window.__browse.controls.exported.at(-1));
    expect(exported && exported.length >= 1, `exported ${exported}`);
    await page.evaluate(() => window.__browse.controls.setExporting(true));
    const btn = page.getByRole("button", { name: "导出" });
    await page.waitForFunction(() => [...document.querySelectorAll(".browse-bar__actions button")].at(-1).disabled);
    expect((await btn.getAttribute("title")) === "正在导出：等这次传完，或先在导出页取消它", "export reason");
    const del = await page.getByRole("button", { name: "删除", exact: true }).getAttribute("title");
    expect(del === "正在导出：相机会拒绝与下载并发的删除，等它跑完再删", `delete title ${del}`);
    await page.evaluate(() => window.__browse.controls.setExporting(false));
  });
  expect(page.errors.length === 0, page.errors.join("; "));
  await page.close();

  await check("under RAW the rail lists only the days with RAW photos, counts them, and each entry reaches its day", async () => {
    const gap = await open("rawGap");
    const railText = () => gap.locator(".day-rail__item").allTextContents();
    const before = await railText();
    expect(before.length === 4 && before[0] === "今天(30)" && before[1] === "昨天(25)", `rail under all ${before}`);
    await gap.getByRole("button", { name: "格式范围" }).click();
    await gap.getByRole("option", { name: "RAW" }).click();
    const rail = await railText();
    const sections = await gap.evaluate(() =>
      [...document.querySelectorAll(".day-section")].map((s) => ({ anchor: s.dataset.anchor, tiles: s.querySelectorAll(".tile").length })),
    );
    // The feed mounts only what is near: the counts are checked against the fake's own days.
    const raw = [15, 15, 15];
    expect(sections.length >= 1 && sections[0].tiles === raw[0], `sections under RAW ${JSON.stringify(sections)}`);
    const counts = rail.map((t) => Number(/\((\d+)\)$/.exec(t)?.[1]));
    expect(rail.length === 3 && counts.join() === raw.join() && !rail.some((t) => t.startsWith("昨天")), `rail ${rail}`);
    await gap.screenshot({ path: join(shotsDir, "rail-raw.png") });
    for (const index of [1, 0]) {
      const anchor = await gap.locator(".day-rail__item").nth(index).getAttribute("data-anchor");
      await gap.locator(".day-rail__item").nth(index).click();
      // Settled: the scroll position holds still and the entry is current.
      await gap.waitForFunction(
        (i) => {
          const el = document.querySelector(".browse__scroll");
          const still = window.__lastTop === el.scrollTop;
          window.__lastTop = el.scrollTop;
          return still && document.querySelectorAll(".day-rail__item")[i]?.classList.contains("is-current");
        },
        index,
        { polling: 120, timeout: 5000 },
      );
      const top = await gap.evaluate((a) => document.querySelector(`.day-section[data-anchor="${a}"]`)?.getBoundingClientRect().top - document.querySelector(".browse__bar").getBoundingClientRect().bottom, anchor);
      expect(Math.abs(top) <= 6, `entry ${index}: its section is ${top} px from the top`);
    }
    expect(gap.errors.length === 0, gap.errors.join("; "));
    await gap.close();
  });

  await check("the crumbs show their \u2026 and the deepest level when the window narrows, and drop it when it widens", async () => {
    const crumbs = await open("oneDay");
    await crumbs.evaluate(() => window.__browse.fake.setDirectory("/ccapi/ver130/contents/sd/DCIM/100CANON/EVENT_2024_WEDDING_CEREMONY/SELECTED"));
    const state = () =>
      crumbs.evaluate(() => {
        const row = document.querySelector(".crumbs__row");
        return { more: Boolean(document.querySelector(".crumbs__more")), atEnd: row.scrollLeft + row.clientWidth >= row.scrollWidth - 1, over: row.scrollWidth > row.clientWidth + 1 };
      });
    let s = await state();
    expect(!s.more && !s.over, `wide ${JSON.stringify(s)}`);
    await crumbs.setViewportSize({ width: 520, height: 700 });
    // The "…" comes first; the scroll to the deepest level follows once the row has its new width.
    await crumbs
      .waitForFunction(
        () => {
          const row = document.querySelector(".crumbs__row");
          return Boolean(document.querySelector(".crumbs__more")) && row.scrollLeft + row.clientWidth >= row.scrollWidth - 1;
        },
        null,
        { timeout: 2000 },
      )
      .catch(() => {});
    s = await state();
    expect(s.more && s.over && s.atEnd, `narrowed ${JSON.stringify(s)}`);
    await crumbs.locator(".browse__bar").screenshot({ path: join(shotsDir, "crumbs-narrow.png") });
    await crumbs.setViewportSize({ width: 1000, height: 700 });
    await crumbs.waitForFunction(() => !document.querySelector(".crumbs__more"), null, { timeout: 2000 }).catch(() => {});
    s = await state();
    expect(!s.more && !s.over, `widened ${JSON.stringify(s)}`);
    expect(crumbs.errors.length === 0, crumbs.errors.join("; "));
    await crumbs.close();
  });

  for (const theme of ["light", "dark"]) {
    await check(`${theme}: every text of the browse view reaches 4.5:1 on its ground, picked tiles and enabled actions included`, async () => {
      const view = await open("days", { theme });
      await view.locator('.day-section .tile[data-files="2"] .tile__pick input').first().click();
      await view.getByRole("button", { name: "格式范围" }).click();
      const measured = await measureTexts(view);
      const low = lowContrast(measured);
      const on = (cls) => measured.some((m) => m.where.includes(cls));
      expect(on("tag.is-on") && on("btn--primary") && on("btn--danger-ghost") && on("day-rail__item"), `not measured: ${JSON.stringify(measured.map((m) => m.where).slice(0, 40))}`);
      await view.screenshot({ path: join(shotsDir, `contrast-browse-${theme}.png`) });
      expect(low.length === 0, low.join("\n"));
      await view.close();
    });
  }

  await check("a directory with only sub-directories shows their grid and no end marker", async () => {
    const dirs = await open("dirsOnly");
    expect((await dirs.locator(".tile--dir").count()) === 5, "not 5 directory tiles");
    expect((await dirs.locator(".feed-end").count()) === 0, "an end marker without photos");
    expect((await dirs.locator(".day-rail").count()) === 0, "a rail without days");
    await dirs.locator(".tile--dir .tile__media").first().click();
    const sent = await actions(dirs);
    expect(sent.at(-1) === "enter", `sent ${sent}`);
    await dirs.close();
  });

  for (const [width, theme] of [[1000, "light"], [599, "dark"]]) {
    await check(`inside the shell's frame at ${width} px (${theme}): the feed scrolls by itself and mounts only what is near`, async () => {
      const framed = await open("big", { width, theme, frame: true });
      const state = await framed.evaluate(() => {
        const el = document.querySelector(".browse__scroll");
        const content = document.querySelector(".content");
        return { tiles: document.querySelectorAll(".tile").length, client: el.clientHeight, scroll: el.scrollHeight, outer: content.scrollHeight - content.clientHeight };
      });
      expect(state.outer <= 1 && state.client < 700 && state.scroll > 100000 && state.tiles < 100, `frame ${JSON.stringify(state)}`);
      const g = await geometryOf(framed);
      expect(g.drawn.length === 1 && g.drawn[0] === g.columns && g.oneLine, `drawn ${JSON.stringify(g)}`);
      await framed.screenshot({ path: join(shotsDir, `framed-${theme}-${width}.png`) });
      await framed.close();
    });
  }

  await check("ten thousand photos: only the tiles near the viewport are mounted", async () => {
    const big = await open("big");
    const mounted = await big.locator(".tile").count();
    expect(mounted > 0 && mounted < 120, `${mounted} tiles mounted`);
    await big.locator(".browse__scroll").evaluate((el) => el.scrollTo({ top: el.scrollHeight / 2 }));
    await big.waitForTimeout(300);
    const mid = await big.evaluate(() => ({
      tiles: document.querySelectorAll(".tile").length,
      onScreen: [...document.querySelectorAll(".tile")].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom > 0 && r.top < innerHeight;
      }).length,
    }));
    expect(mid.tiles < 120 && mid.onScreen >= 15, `middle: ${JSON.stringify(mid)}`);
    await big.screenshot({ path: join(shotsDir, "big-middle.png") });
    await big.close();
  });
} finally {
  await browser.close();
  server.close();
}

finish();
