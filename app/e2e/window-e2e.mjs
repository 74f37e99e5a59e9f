// A photographer's session in the real program under Xvfb against camera-sim,
// driven through WebKitWebDriver (kova-window.mjs) and xdotool: find and
// connect, open a folder, thumbnails of JPEG and HIF files, the lightbox of
// both, an export of three files (one already in the target) with the
// conflict answered in the window, deleting two files in the window and two
// on the camera, and Ctrl+Q during an export that asks first and then quits
// cleanly. Between the two exports the web process is killed while a
// same-name question is open: the page that comes back asks it again, and
// after the answer a deletion runs. A screenshot of every step
// lands in WORK_DIR/shots.
//
// Usage (under an X server):
//   node e2e/window-e2e.mjs PROGRAM CAMERA_URL CARD_DIR WORK_DIR
// CARD_DIR is the card camera-sim serves; its sd/DCIM/100CANON must hold
// IMG_0001-0003.JPG, IMG_0004.HIF, IMG_0006.CR3, MVI_0010.MOV, IMG_0012.JPG
// and BIG.JPG (large enough to keep a rate-limited export busy for some
// seconds), as scripts/tests/window-e2e.sh makes it.
// Prints "window-e2e: N passed, M failed"; exits non-zero on any failure.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createChecks } from "./checks.mjs";
import { startWindow } from "./kova-window.mjs";

const [program, cameraUrl, cardDir, work] = process.argv.slice(2);
if (!work) {
  console.error("usage: node e2e/window-e2e.mjs PROGRAM CAMERA_URL CARD_DIR WORK_DIR");
  process.exit(2);
}
const home = join(work, "home");
const shots = join(work, "shots");
mkdirSync(home, { recursive: true });
mkdirSync(shots, { recursive: true });
const folder = join(cardDir, "sd/DCIM/100CANON");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const parts = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => n.startsWith(".kova-part-")) : []);

const checks = createChecks("window-e2e");
const check = checks.that;
// A step that throws counts as one failure; the later steps that need it are
// skipped by their own guard, so one fault does not hide behind a cascade.
const done = new Set();
async function step(name, needs, fn) {
  const missing = needs.filter((n) => !done.has(n));
  if (missing.length > 0) {
    checks.fail(`${name}: not tried, it needs ${missing.join(", ")}`);
    return;
  }
  const before = checks.failures();
  try {
    await fn();
    if (checks.failures() === before) done.add(name);
  } catch (error) {
    checks.fail(`${name}: ${error?.stack ?? error}`);
  }
  await shot(name).catch(() => {});
}

const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const windowIds = (name) => {
  try {
    return xdo("search", "--onlyvisible", "--name", name).split("\n").filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
};
function keys(...combos) {
  const wid = windowIds("^KovaExport$")[0];
  xdo("windowfocus", "--sync", wid);
  for (const combo of combos) xdo("key", "--clearmodifiers", combo);
}

let shotNumber = 0;
// Each step leaves the page as WebKit draws it and the whole screen (where
// native dialogs and the window frame show too).
async function shot(name) {
  shotNumber += 1;
  // Two animation frames: what the DOM holds now has been painted.
  await win
    .executeAsync(`const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true))); setTimeout(() => done(false), 1000);`)
    .catch(() => {});
  const base = join(shots, `${String(shotNumber).padStart(2, "0")}-${name.replace(/[^a-z0-9]+/gi, "-")}`);
  await win.screenshot(`${base}-page.png`).catch(() => {});
  execFileSync("import", ["-window", "root", `${base}-screen.png`]);
}

// The element (a WebDriver reference) the page script returns, or null.
// (execute gives an element as {"element-6066-…": id}; click takes the id.)
const elementBy = async (script, ...args) => {
  const found = await win.execute(script, ...args);
  return found && typeof found === "object" ? Object.values(found)[0] : null;
};
// The first element matching `css` whose trimmed text is `text`.
const byText = (css, text) =>
  elementBy(`return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]) ?? null`, css, text);
async function clickText(css, text, what = `${css} "${text}"`) {
  const el = await win.waitFor(() => byText(css, text), { what, timeoutMs: 15000 });
  await win.click(el);
}
const tileCss = (name) => `.tile[data-path$="/${name}"]`;
// The feed mounts the tiles near the screen only: scroll (as a user would)
// until the tile of `name` is there, then bring it to the middle.
async function reveal(name) {
  await win.waitFor(
    () =>
      win.execute(
        `const tile = document.querySelector(arguments[0]);
         const view = document.querySelector(".browse__scroll");
         if (tile) { tile.scrollIntoView({ block: "center" }); return true; }
         if (!view) return false;
         view.scrollTop = view.scrollTop + view.clientHeight * 0.7 >= view.scrollHeight - view.clientHeight ? 0 : view.scrollTop + view.clientHeight * 0.7;
         return false;`,
        tileCss(name),
      ),
    { what: `the tile of ${name}`, timeoutMs: 15000, everyMs: 150 },
  );
  await sleep(250); // the scroll settles and the visible set is reported
  return win.find(`${tileCss(name)}`);
}

// The program's folder dialog answers with the target at once: under
// --automation the window shell takes KOVA_AUTOMATION_FOLDER for the user's
// choice (the toolkit's file chooser cannot be worked under Xvfb).
async function folderChosen() {
  await win.waitFor(() => win.execute(`return document.body.innerText.includes(arguments[0])`, `→ ${target}`), {
    what: "the export view naming the chosen folder",
    timeoutMs: 15000,
  });
}

// A picture the page shows: loaded, with a real natural size.
const imageSize = (css) =>
  win.execute(
    `const img = document.querySelector(arguments[0]);
     return img && img.complete && img.naturalWidth > 0 ? { w: img.naturalWidth, h: img.naturalHeight, src: img.currentSrc.slice(0, 5) } : null;`,
    css,
  );

const target = join(work, "export");
mkdirSync(target, { recursive: true });
writeFileSync(join(target, "IMG_0002.JPG"), "an older file of the same name");
const exported = ["IMG_0001.JPG", "IMG_0002.JPG", "IMG_0004.HIF"];

const win = await startWindow({
  program,
  env: { HOME: home, KOVA_CAMERA_URL: cameraUrl, KOVA_LOG: "debug", KOVA_AUTOMATION_FOLDER: target },
});
try {
  await win.waitFor(async () => (await win.execute("return document.readyState")) === "complete", { what: "the page", timeoutMs: 20000 });
  // The size the browse view is laid out for in the views' own tests.
  xdo("windowsize", "--sync", windowIds("^KovaExport$")[0], "1000", "700");

  await step("find and connect", [], async () => {
    const row = await win.waitFor(() => byText("button", "连接"), { what: "a candidate with its connect button", timeoutMs: 20000 });
    await shot("candidates");
    // A camera named by KOVA_CAMERA_URL carries its address as its name.
    const name = await win.execute(`return document.body.innerText.includes(arguments[0])`, cameraUrl);
    check("the camera is listed by its address", name);
    await win.click(row);
    await win.waitFor(() => win.execute(`return document.body.innerText.includes("已连接")`), { what: "the connected pill" });
    check("connecting opens the browse view", await win.waitFor(() => win.execute(`return !!document.querySelector(".tile, .browse-bar")`), { what: "the browse view" }));
  });

  await step("open a folder", ["find and connect"], async () => {
    // The root lists the storages; the storage its folders.
    for (const dir of ["sd", "100CANON"]) {
      const tile = await win.waitFor(() => elementBy(`return document.querySelector('.tile--dir[data-path$="/' + arguments[0] + '"] button')`, dir), {
        what: `the ${dir} directory tile`,
        timeoutMs: 15000,
      });
      await shot(`enter-${dir}`);
      await win.click(tile);
    }
    await win.waitFor(() => win.execute(`return document.querySelectorAll(".tile[data-path]:not(.tile--dir)").length > 0`), { what: "the folder's tiles", timeoutMs: 15000 });
    check("the folder shows its photos", true);
  });

  await step("thumbnails of JPEG and HIF", ["open a folder"], async () => {
    for (const name of ["IMG_0001.JPG", "IMG_0004.HIF"]) {
      await reveal(name);
      const size = await win
        .waitFor(() => imageSize(`${tileCss(name)} img`), { what: `the thumbnail of ${name}`, timeoutMs: 20000 })
        .catch(() => null);
      check(`the tile of ${name} shows a picture of natural size above 0`, size !== null, size);
    }
    const states = await win.execute(`return [...document.querySelectorAll(".tile[data-path]:not(.tile--dir)")].map((t) => t.dataset.path.split("/").pop() + ":" + t.dataset.preview)`);
    // (IMG_0012.JPG has no thumbnail on the card: its tile is rightly without a picture.)
    check("no tile of a HIF is unavailable", !states.some((s) => /\.HIF:unavailable/.test(s)), states);
  });

  for (const name of ["IMG_0001.JPG", "IMG_0004.HIF"]) {
    await step(`lightbox of ${name}`, ["thumbnails of JPEG and HIF"], async () => {
      await reveal(name);
      await win.click(await win.find(`${tileCss(name)} .tile__media`));
      const size = await win.waitFor(
        async () => {
          const full = await win.execute(`const l = document.querySelector(".lightbox"); return l && l.dataset.source ? l.dataset.source : null`);
          return full ? { source: full, image: await imageSize(".lightbox .lightbox__img") } : null;
        },
        { what: `the full image of ${name}`, timeoutMs: 20000 },
      );
      console.log(`# ${name}: ${JSON.stringify(size)}`);
      check(`the lightbox of ${name} draws a full image of natural size above 0`, size.image !== null && size.image.w > 160, size);
      check(`the lightbox shows ${name} from a source of its own`, size.source.includes(name.replace(/\..*$/, "")), size);
      // This web view draws no HEIC: what it is given must be a JPEG.
      const type = await win.executeAsync(
        `const done = arguments[0]; fetch(document.querySelector(".lightbox .lightbox__img").src).then((r) => r.blob()).then((b) => done(b.type), (e) => done(String(e)));`,
      );
      check(`the full image of ${name} reaches the page as a JPEG`, type === "image/jpeg", type);
      await shot(`lightbox-${name}`);
      await win.click(await win.find(".lightbox__close"));
      await win.waitFor(() => win.execute(`return document.querySelector(".lightbox") === null`), { what: "the lightbox to close" });
    });
  }

  await step("select three files and export with a conflict", ["open a folder"], async () => {
    for (const name of exported) {
      await reveal(name);
      await win.click(await win.find(`${tileCss(name)} .tile__pick`));
    }
    const count = await win.waitFor(
      () => win.execute(`const t = document.querySelector(".browse-bar__count")?.textContent ?? ""; return t.startsWith("已选择 3 个文件") ? t : null`),
      { what: "three files selected" },
    );
    check("the selection count reads three files", !!count, count);
    await shot("selected");
    await clickText(".browse-bar button", "导出");
    const dialog = await win.waitFor(() => elementBy(`return [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("IMG_0002.JPG")) ?? null`), {
      what: "the conflict dialog",
      timeoutMs: 20000,
    });
    const text = await win.text(dialog);
    check("the conflict dialog names the file", text.includes("“IMG_0002.JPG”已存在于此位置。"), text);
    await folderChosen();
    await shot("conflict");
    await clickText("dialog[open] button", "替换");
    await win.waitFor(() => win.execute(`return document.body.innerText.includes("成功 3 · 失败 0 · 跳过 0 · 取消 0")`), {
      what: "the export to end with three successes",
      timeoutMs: 30000,
    });
    check("the export view shows three successes", true);
    for (const name of exported) {
      const out = join(target, name);
      check(`${name} in the target is byte-identical to the card`, existsSync(out) && readFileSync(out).equals(readFileSync(join(folder, name))));
    }
    check("no temporary file is left in the target", parts(target).length === 0, readdirSync(target));
    check("the target holds just the exported files", JSON.stringify(readdirSync(target).sort()) === JSON.stringify([...exported].sort()), readdirSync(target));
  });

  await step("the page crashes while a same-name question is open", ["select three files and export with a conflict"], async () => {
    writeFileSync(join(target, "IMG_0001.JPG"), "an older file of the same name");
    await clickText("nav button, .rail button", "浏览");
    const clear = await byText(".browse-bar button", "取消选择");
    if (clear) await win.click(clear);
    await reveal("IMG_0001.JPG");
    await win.click(await win.find(`${tileCss("IMG_0001.JPG")} .tile__pick`));
    await clickText(".browse-bar button", "导出");
    const question = () =>
      elementBy(`return [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("IMG_0001.JPG")) ?? null`);
    await win.waitFor(question, { what: "the conflict dialog", timeoutMs: 20000 });
    await shot("question-before-crash");
    // The web process dies with the question open; the window loads the page again.
    const before = win.webProcessPids();
    for (const pid of before) process.kill(pid, "SIGKILL");
    await win.waitFor(() => win.webProcessPids().some((pid) => !before.includes(pid)), { what: "a new web process" });
    await win.reattach();
    await win.waitFor(async () => (await win.execute("return document.readyState")) === "complete", { what: "the page back", timeoutMs: 20000 });
    const dialog = await win.waitFor(question, { what: "the question shown again by the page that came back", timeoutMs: 20000 });
    const text = await win.text(dialog);
    check("the page that came back asks the question again", text.includes("“IMG_0001.JPG”已存在于此位置。"), text);
    const tab = await byText("nav button, .rail button", "导出");
    check("the page that came back knows the export job", tab !== null && (await win.execute("return !arguments[0].disabled", { "element-6066-11e4-a52e-4f735466cecf": tab })));
    await shot("question-after-crash");
    await clickText("dialog[open] button", "替换");
    await win.waitFor(() => win.execute(`return document.body.innerText.includes("成功 1 · 失败 0 · 跳过 0 · 取消 0")`), {
      what: "the export to end with one success",
      timeoutMs: 30000,
    });
    const out = join(target, "IMG_0001.JPG");
    check("the answered file is byte-identical to the card", readFileSync(out).equals(readFileSync(join(folder, "IMG_0001.JPG"))));
    check("no temporary file is left after the answer", parts(target).length === 0, readdirSync(target));
    check("the program kept running through the crash", win.program.exitCode === null);
    // The page starts anew: connect again, as a user would; the browse view
    // opens the folder it remembers (or the user walks down to it).
    await clickText("nav button, .rail button", "相机");
    await clickText("button", "连接");
    await win.waitFor(() => win.execute(`return document.body.innerText.includes("已连接")`), { what: "the connected pill again" });
    const files = () => win.execute(`return document.querySelectorAll(".tile[data-path]:not(.tile--dir)").length > 0`);
    for (const dir of ["sd", "100CANON"]) {
      const tile = await win.waitFor(
        async () => ((await files()) ? "there" : elementBy(`return document.querySelector('.tile--dir[data-path$="/' + arguments[0] + '"] button')`, dir)),
        { what: `the ${dir} directory tile`, timeoutMs: 15000 },
      );
      if (tile !== "there") await win.click(tile);
    }
    await win.waitFor(files, { what: "the folder's tiles", timeoutMs: 15000 });
    check("the browse view shows the folder again", true);
  });

  await step("delete two files", ["open a folder"], async () => {
    await clickText("nav button, .rail button", "浏览");
    await reveal("IMG_0003.JPG");
    const clear = await byText(".browse-bar button", "取消选择");
    if (clear) await win.click(clear);
    for (const name of ["IMG_0003.JPG", "IMG_0012.JPG"]) {
      await reveal(name);
      await win.click(await win.find(`${tileCss(name)} .tile__pick`));
    }
    await win.waitFor(() => win.execute(`return (document.querySelector(".browse-bar__count")?.textContent ?? "").startsWith("已选择 2 个文件")`), { what: "two files selected" });
    await clickText(".browse-bar button", "删除");
    await win.waitFor(() => win.execute(`return document.body.innerText.includes("确定要删除这 2 个文件吗？")`), { what: "the delete confirmation" });
    await shot("delete-confirm");
    await clickText("[role=alertdialog] button", "删除");
    const gone = await win
      .waitFor(() => win.execute(`return document.querySelector(arguments[0]) === null && document.querySelector(arguments[1]) === null`, tileCss("IMG_0003.JPG"), tileCss("IMG_0012.JPG")), {
        what: "the two tiles to go",
        timeoutMs: 15000,
      })
      .catch(() => false);
    check("the tiles of the deleted files are gone", gone);
    check("the files are gone from the card", !existsSync(join(folder, "IMG_0003.JPG")) && !existsSync(join(folder, "IMG_0012.JPG")));
    check("the other tiles stay", !!(await reveal("IMG_0001.JPG").catch(() => null)));
  });

  await step("files deleted on the camera leave the feed", ["open a folder"], async () => {
    // Removed from the card behind the program's back, as on the camera
    // itself: the camera's events report them and their tiles go.
    const names = ["IMG_0006.CR3", "MVI_0010.MOV"];
    for (const name of names) await reveal(name);
    for (const name of names) rmSync(join(folder, name));
    const gone = await win
      .waitFor(() => win.execute(`return [...arguments].every((css) => document.querySelector(css) === null)`, ...names.map(tileCss)), {
        what: "the tiles of the files deleted on the camera to go",
        timeoutMs: 40000,
      })
      .catch(() => false);
    check("the tiles of the files deleted on the camera are gone", gone);
  });

  await step("Ctrl+Q during an export asks first", ["open a folder"], async () => {
    const clear = await byText(".browse-bar button", "取消选择");
    if (clear) await win.click(clear);
    await reveal("BIG.JPG");
    await win.click(await win.find(`${tileCss("BIG.JPG")} .tile__pick`));
    await clickText(".browse-bar button", "导出");
    await folderChosen();
    await win.waitFor(() => parts(target).length === 1, { what: "the busy export's temporary file", timeoutMs: 15000 });
    keys("ctrl+q");
    const quit = await win.waitFor(() => elementBy(`return [...document.querySelectorAll("dialog[open]")].find((d) => d.textContent.includes("确定要退出吗？")) ?? null`), {
      what: "the quit dialog",
    });
    const text = await win.text(quit);
    check("the quit dialog says one export is running", text.includes("还有 1 个导出正在进行。"), text);
    await shot("quit-dialog");
    await clickText("dialog[open] button", "继续导出");
    await win.waitFor(() => win.execute(`return document.querySelector("dialog[open]") === null`), { what: "the quit dialog to close" });
    check("keeping on leaves the program running with its export", win.program.exitCode === null && parts(target).length === 1, readdirSync(target));
    keys("ctrl+q");
    // The program ends while the click is answered: its reply may be an error.
    await clickText("dialog[open] button", "退出").catch(() => {});
    const exited = await Promise.race([win.exited, sleep(15000).then(() => null)]);
    check("quitting exits with status 0", exited?.code === 0, exited);
    check("no temporary file is left after quitting", parts(target).length === 0, readdirSync(target));
  });
} finally {
  await win.close();
  writeFileSync(join(work, "program.stderr"), win.stderr());
}

checks.finish();
process.exit(process.exitCode);
