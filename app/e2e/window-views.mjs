// The views in the real program's window under Xvfb against camera-sim: the
// size the window opens at (600 x 720, within the screen), then every
// view in both themes at 1000, 839, 599 and 400 px, each screenshot kept,
// with what must hold at each: the product name whole beside its icon,
// nothing wider than the window, the crumbs and the tiles on the title's
// gutter, each day rail entry on one line, and every text at 4.5:1 on its
// ground (as WebKit renders it).
//
// Usage (under an X server whose screen is SCREEN, for example 1280x860):
//   node e2e/window-views.mjs PROGRAM CAMERA_URL WORK_DIR SCREEN [--size-only]
// Prints "window-views: N passed, M failed"; exits non-zero on any failure.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startWindow } from "./kova-window.mjs";
import { createChecks } from "./checks.mjs";
import { MIN_CONTRAST, measureInPage } from "./contrast.mjs";
import { railEntriesInPage } from "./day-rail.mjs";

const [program, cameraUrl, work, screen, mode] = process.argv.slice(2);
if (!screen) {
  console.error("usage: node e2e/window-views.mjs PROGRAM CAMERA_URL WORK_DIR SCREEN [--size-only]");
  process.exit(2);
}
const [screenW, screenH] = screen.split("x").map(Number);
const home = join(work, "home");
const shots = join(work, "shots");
mkdirSync(home, { recursive: true });
mkdirSync(shots, { recursive: true });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const { that: check, finish, failures } = createChecks("window-views");

const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const windowId = () => xdo("search", "--onlyvisible", "--name", "^KovaExport$").split("\n").filter(Boolean)[0];
function geometry() {
  const out = xdo("getwindowgeometry", "--shell", windowId());
  return Object.fromEntries(out.split("\n").map((line) => line.split("=")).map(([k, v]) => [k, Number(v)]));
}

const win = await startWindow({ program, env: { HOME: home, KOVA_CAMERA_URL: cameraUrl } });
const run = (script, ...args) => win.execute(script, ...args);
const waitPage = (script, what, timeoutMs = 15000) => win.waitFor(() => run(script), { what, timeoutMs });
const elementBy = async (script, ...args) => {
  const found = await run(script, ...args);
  return found && typeof found === "object" ? Object.values(found)[0] : null;
};
async function clickCss(css, what = css) {
  const el = await win.waitFor(() => elementBy(`return document.querySelector(arguments[0])`, css), { what, timeoutMs: 15000 });
  await win.click(el);
}
async function clickText(css, text) {
  const el = await win.waitFor(
    () => elementBy(`return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null`, css, text),
    { what: `${css} "${text}"`, timeoutMs: 15000 },
  );
  await win.click(el);
}
async function shot(name) {
  await win.executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true))); setTimeout(() => done(false), 1000);`).catch(() => {});
  await win.screenshot(join(shots, `${name}.png`));
}

try {
  await waitPage(`return document.readyState === "complete" && !!document.querySelector(".shell")`, "the page", 20000);
  await sleep(300);

  // ------------------------------------------------------------- first size
  const g = geometry();
  const inner = await run(`return { w: innerWidth, h: innerHeight }`);
  // The content opens at 600 x 720 where the screen has room for it and its frame.
  const wantW = Math.max(360, Math.min(600, screenW - 16));
  const wantH = Math.max(600, Math.min(720, screenH - 64));
  check(`the page opens at ${wantW} x ${wantH} on a ${screen} screen`, inner.w === wantW && inner.h === wantH, { g, inner });
  check("the window with its frame opens within the screen", g.X + g.WIDTH <= screenW && g.Y + g.HEIGHT <= screenH, g);
  if (inner.w >= 600) {
    const side = await run(`const s = document.querySelector(".brand span"); return { rail: getComputedStyle(document.querySelector("nav.rail")).flexDirection, name: s ? s.scrollWidth <= s.clientWidth : false }`);
    check("the first size shows the side rail with the product name whole", side.rail === "column" && side.name, side);
  }
  await shot(`first-size-${screen}`);
  if (mode === "--size-only") throw "done";

  // ----------------------------------------------------- connect and browse
  await clickText("button", "连接");
  await waitPage(`return !!document.querySelector(".browse-bar")`, "the browse view", 20000);
  for (const dir of ["sd", "100CANON"]) await clickCss(`.tile--dir[data-path$="/${dir}"] button`, `the ${dir} directory tile`);
  await waitPage(`return document.querySelectorAll(".day-section .tile img").length > 0`, "the folder's thumbnails", 20000);
  // One photo picked, so the coloured actions and tags show.
  await clickCss(".day-section .tile .tile__pick", "a pick box");

  const low = [];
  for (const theme of ["light", "dark"]) {
    await clickCss("[data-tab=settings]");
    await clickText("[data-testid=settings-view] button", theme === "light" ? "明亮" : "暗黑");
    for (const width of [1000, 839, 599, 400]) {
      const outer = geometry();
      const now = await run(`return innerWidth`);
      xdo("windowsize", "--sync", windowId(), String(width + (outer.WIDTH - now)), "720");
      await win.waitFor(async () => (await run(`return innerWidth`)) === width, { what: `a window ${width} px wide`, timeoutMs: 5000 });
      await sleep(250);
      for (const view of ["device", "browse", "settings"]) {
        await clickCss(`[data-tab=${view}]`);
        await sleep(350);
        const name = `${theme}-${width}-${view}`;
        await shot(name);
        const facts = await run(`
          const content = document.querySelector(".content");
          const brand = document.querySelector(".brand span");
          const title = document.querySelector(".appbar__title").getBoundingClientRect().left;
          const left = (css) => { const el = document.querySelector(css); return el ? Math.round(el.getBoundingClientRect().left - title) : null; };
          return {
            overflow: document.documentElement.scrollWidth > innerWidth + 1 || content.scrollWidth > content.clientWidth + 1,
            brandCut: brand && brand.offsetParent ? brand.scrollWidth > brand.clientWidth : false,
            crumbs: left(".crumbs"),
            tile: left(".browse-grid .tile"),
            // The connected camera's name (an address, at worst) against its drawing: the glyphs' own extent.
            hero: (() => {
              const title = document.querySelector("[data-testid=hero] .card__title");
              const art = document.querySelector("[data-testid=hero] .camera-art");
              if (!title || !art || !title.offsetParent) return null;
              const range = document.createRange();
              range.selectNodeContents(title);
              return { textRight: Math.round(range.getBoundingClientRect().right), artLeft: Math.round(art.getBoundingClientRect().left) };
            })(),
          };`);
        check(`${name}: nothing wider than the window, the product name whole`, !facts.overflow && !facts.brandCut, facts);
        if (view === "device") check(`${name}: the camera's name stays clear of its drawing`, facts.hero !== null && facts.hero.textRight <= facts.hero.artLeft, facts.hero);
        if (view === "browse") {
          check(`${name}: the crumbs and the tiles start on the title's gutter`, Math.abs(facts.crumbs) <= 2 && Math.abs(facts.tile) <= 2, facts);
          // The card's days (the current one in bold) in the window's own fonts; no rail where the feed is narrow.
          const rail = await run(`return (${railEntriesInPage.toString()})()`);
          const held = width >= 840 ? rail.length >= 2 && rail.some((e) => e.current) && rail.every((e) => e.lines === 1 && e.countInside) : rail.length === 0;
          check(`${name}: each day rail entry holds one line, its count whole`, held, rail);
        }
        const measured = await run(`return (${measureInPage.toString()})()`);
        for (const m of measured) if (m.ratio < MIN_CONTRAST) low.push(`${name}: "${m.text}" ${m.ratio}:1 (${m.fg} on ${m.bg}) at ${m.where}`);
      }
    }
  }
  check("every text reaches 4.5:1 in both themes at every width", low.length === 0, low.slice(0, 20));
} catch (error) {
  if (error !== "done") check("the views could be walked through", false, String(error?.stack ?? error));
} finally {
  await win.close().catch(() => {});
}
finish();
process.exit(failures() ? 1 : 0);
