// Browser scenario on the page itself: the connection and the export flows
// a user takes while a request is in flight or the camera fails (a dropped
// download resumed, refused downloads retried, a same-name question), and a
// click on a connection left idle (while the event tick polls), against the
// real backend and camera-sim, which this scenario takes away and brings back
// on one port with the fault rules each flow needs. Run by e2e/browser.mjs
// (see scripts/tests/connection-flows.sh). Needs KOVA_SIM, KOVA_SIM_PORT,
// KOVA_TEST_CARD, KOVA_EXPORT_DIR, KOVA_WORK and KOVA_SHOTS_DIR.
import { existsSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { cameraOnPort } from "./sim-process.mjs";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};

// The connect's first request is the camera's API list, the bare "/ccapi":
// a pattern for the whole target that only it matches.
const API_LIST = "/cc*api";
const FOLDER = "102CANON";
const tileOf = (name) => `.tile[data-path$='/${FOLDER}/${name}']`;

export async function run({ page, check, expect }) {
  const shots = env("KOVA_SHOTS_DIR");
  const requests = [];
  // camera-sim with the fault rules of each flow, logging every request.
  const camera = cameraOnPort({
    program: env("KOVA_SIM"),
    card: env("KOVA_TEST_CARD"),
    port: env("KOVA_SIM_PORT"),
    work: env("KOVA_WORK"),
    onRequest: (line) => requests.push({ at: Date.now(), line }),
  });
  const bringCamera = (rules) => camera.bring(rules);
  const takeCamera = () => camera.take();
  const connects = (since = 0) => requests.filter((r) => r.at >= since && / GET \/ccapi -> /.test(r.line)).length;
  const pill = () => page.evaluate(() => document.querySelector("[data-testid=connection-pill]")?.dataset.state ?? null);
  const waitPill = (state, timeout = 20000) =>
    page.waitForFunction((s) => document.querySelector("[data-testid=connection-pill]")?.dataset.state === s, state, { timeout, polling: 100 });
  const waitJobPill = (state, timeout = 30000) =>
    page.waitForFunction((s) => document.querySelector("[data-testid=job-pill]")?.dataset.state === s, state, { timeout, polling: 100 });
  const toasts = [];
  await page.exposeFunction("__noteToast", (text) => toasts.push(text));
  // Every toast the page shows, also those gone before a check looks.
  await page.evaluate(() => {
    new MutationObserver(() => {
      for (const toast of document.querySelectorAll(".toast")) {
        if (!toast.dataset.seen) {
          toast.dataset.seen = "1";
          window.__noteToast(toast.textContent ?? "");
        }
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  const connectOnPage = async () => {
    await page.click("[data-tab=device]");
    // Whatever an earlier flow left, start from no connection.
    for (const leave of ["断开", "取消重连"]) {
      if (await page.$(`[data-testid=hero] button:has-text('${leave}')`)) await page.click(`[data-testid=hero] button:has-text('${leave}')`);
    }
    await page.waitForSelector("li.candidate button", { timeout: 15000 });
    await page.click("li.candidate >> nth=0 >> button");
    await waitPill("connected");
  };
  const enter = (suffix) => page.click(`.browse [data-state=directory][data-path$='${suffix}']`);
  /** Into the photo folder from wherever the browse view is. */
  const openFolder = async () => {
    await page.waitForSelector(".browse [data-state=directory], .browse .tile", { timeout: 15000 });
    if (await page.$(tileOf("IMG_0001.JPG"))) return;
    // Another folder (the one the page reopened): from the root.
    if (!(await page.$(".browse [data-state=directory]"))) {
      await page.click(".browse nav.crumbs button.crumbs__root");
      await page.waitForSelector(".browse [data-state=directory]", { timeout: 15000 });
    }
    if (await page.$(".browse [data-state=directory][data-path$='/sd']")) await enter("/sd");
    await enter(`/${FOLDER}`);
    await page.waitForSelector(tileOf("IMG_0001.JPG"), { timeout: 15000 }).catch(async (error) => {
      await page.screenshot({ path: `${shots}/folder-not-shown.png` });
      throw error;
    });
  };
  const clickTile = async (name) => {
    const box = page.locator(`${tileOf(name)} input[type=checkbox]`);
    await box.scrollIntoViewIfNeeded();
    await box.click();
  };
  /** Picks these photos, in this order (the job's order), and exports them into the picked folder. */
  const exportOnPage = async (names) => {
    await page.click("[data-tab=browse]");
    await openFolder();
    if (await page.$(".browse button:has-text('取消选择'):not([disabled])")) await page.click(".browse button:has-text('取消选择')");
    for (const name of names) await clickTile(name);
    await page.click(".browse button:has-text('导出')");
    await page.waitForSelector("[data-testid=export-view]");
  };
  // Every state the progress card and the result rows go through, each once,
  // so a check can tell what the page showed between two files.
  const watchCard = () =>
    page.evaluate(() => {
      window.__card = [];
      if (window.__cardWatched) return;
      window.__cardWatched = true;
      new MutationObserver(() => {
        const count = document.querySelector("[data-testid=progress] .progress-card__count")?.textContent;
        if (count === undefined) return;
        const rows = [...document.querySelectorAll("li.res-row")];
        const entry = {
          count,
          ok: rows.filter((r) => r.dataset.outcome === "Succeeded").length,
          failed: rows.filter((r) => r.dataset.outcome === "Failed").length,
          lost: rows.filter((r) => r.textContent.includes("连接中断")).length,
        };
        const last = window.__card.at(-1);
        if (!last || JSON.stringify(last) !== JSON.stringify(entry)) window.__card.push(entry);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
  const cardLog = () => page.evaluate(() => window.__card);
  /**
   * Waits until the card has counted `count` (a count may show only briefly:
   * a file's end is reported with the next one's start); a card that never
   * does fails with what it showed.
   */
  const waitCount = (count, timeout) =>
    page
      .waitForFunction((c) => window.__card.some((e) => e.count === c), count, { timeout, polling: 100 })
      .catch(async () => {
        throw new Error(`the card never counted ${count}; it showed ${JSON.stringify(await cardLog())}`);
      });
  /**
   * From the first state with `done` of `total` files sent and `left` failed,
   * the card must step through every count up to all of them, each time with
   * as many rows sent as it counts and the rest still failed.
   */
  const followsEachFile = (log, total, done, left) => {
    const from = log.findIndex((e) => e.count === `${done}/${total}` && e.ok === done && e.failed === left);
    if (from < 0) return `no state ${done}/${total} with ${left} failed rows`;
    const counts = [...new Set(log.slice(from).map((e) => e.count))];
    const want = Array.from({ length: total - done + 1 }, (_, i) => `${done + i}/${total}`);
    if (counts.join() !== want.join()) return `the card counted ${counts.join(" ")}`;
    const off = log.slice(from).find((e) => Number(e.count.split("/")[0]) !== e.ok || e.ok + e.failed !== total);
    return off ? `rows and count disagree: ${JSON.stringify(off)}` : null;
  };
  const emptyFolder = (dir) => {
    for (const name of readdirSync(dir)) rmSync(join(dir, name), { recursive: true, force: true });
  };

  try {
    const exportDir = env("KOVA_EXPORT_DIR");
    await check("page: 取消导出 during a slow start stops the new export, not the finished one before it; nothing written", async () => {
      // The new export's precheck waits 4 s for the file's size, and its download would wait 8 s more.
      await bringCamera([
        { method: "GET", path: `*/${FOLDER}/IMG_0002.JPG?kind=info`, action: "stall_head", ms: 4000, count: -1 },
        { method: "GET", path: `*/${FOLDER}/IMG_0002.JPG`, action: "stall_head", ms: 8000, count: -1 },
      ]);
      await connectOnPage();
      await openFolder();
      // An earlier export that finishes.
      await clickTile("IMG_0001.JPG");
      await page.click(".browse button:has-text('导出')");
      await waitJobPill("done");
      expect(existsSync(join(exportDir, "IMG_0001.JPG")), "the earlier export wrote nothing");
      // The new one, cancelled while its start is still being checked.
      await page.click("[data-tab=browse]");
      await page.waitForSelector(tileOf("IMG_0002.JPG"));
      if (await page.$(".browse button:has-text('取消选择'):not([disabled])")) await page.click(".browse button:has-text('取消选择')");
      await clickTile("IMG_0002.JPG");
      const before = toasts.length;
      await page.click(".browse button:has-text('导出')");
      await waitJobPill("exporting", 5000);
      await page.waitForTimeout(1000);
      expect((await page.getAttribute("[data-testid=export-view]", "data-phase")) === "starting", "the start is not being checked");
      await page.click("button:has-text('取消导出')");
      await page.screenshot({ path: `${shots}/cancel-during-start.png` });
      await waitJobPill("done");
      const after = toasts.slice(before);
      expect(after.includes("已取消"), `toasts ${JSON.stringify(after)}`);
      expect(!after.some((t) => t.startsWith("出错了")), `toasts ${JSON.stringify(after)}`);
      const rows = await page.evaluate(() => [...document.querySelectorAll("li.res-row")].map((row) => row.textContent));
      expect(rows.length === 1 && rows[0].includes("IMG_0002"), `result rows ${JSON.stringify(rows)}`);
      // Past the download's stall: still nothing written.
      await page.waitForTimeout(9000);
      const written = readdirSync(exportDir);
      expect(!written.includes("IMG_0002.JPG") && !written.some((n) => n.startsWith(".kova-part-")), `written ${JSON.stringify(written)}`);
      await page.screenshot({ path: `${shots}/cancelled-start.png` });
    });

    await check("page: an automatic reconnection keeps the folder the user was in", async () => {
      await takeCamera();
      await bringCamera();
      await connectOnPage();
      // Up to the root and into another folder than the one the page opened.
      const other = ".tile[data-path$='/100CANON/IMG_0001.JPG']";
      await page.click(".browse nav.crumbs button.crumbs__root");
      await enter("/sd");
      await enter("/100CANON");
      await page.waitForSelector(other, { timeout: 15000 });
      await takeCamera();
      await waitPill("reconnecting");
      await page.screenshot({ path: `${shots}/reconnecting-browse.png` });
      await bringCamera();
      await waitPill("connected");
      await page.waitForSelector(`.browse [data-state=directory], ${other}, ${tileOf("IMG_0001.JPG")}`, { timeout: 15000 });
      await page.waitForTimeout(500);
      const shown = await page.evaluate((tile) => ({
        tile: document.querySelector(tile) !== null,
        dirs: document.querySelectorAll(".browse [data-state=directory]").length,
        crumbs: document.querySelector(".browse nav.crumbs")?.textContent ?? "",
      }), other);
      expect(shown.tile && shown.dirs === 0 && shown.crumbs.includes("100CANON"), `after the reconnection: ${JSON.stringify(shown)}`);
      await page.screenshot({ path: `${shots}/reconnected-browse.png` });
    });

    await check("page: cancelling the reconnection while its connect is slow stays disconnected, with no connect after it", async () => {
      await page.click("[data-tab=device]");
      await takeCamera();
      await waitPill("reconnecting");
      await page.waitForSelector("button:has-text('取消重连')");
      // The camera comes back, but answers the connect only after 4 s.
      const back = Date.now();
      await bringCamera([{ method: "GET", path: API_LIST, action: "stall_head", ms: 4000, count: -1 }]);
      for (let i = 0; i < 200 && connects(back) === 0; i += 1) await page.waitForTimeout(100);
      expect(connects(back) === 1, `${connects(back)} connects reached the camera`);
      await page.screenshot({ path: `${shots}/reconnecting-device.png` });
      await page.click("button:has-text('取消重连')");
      const cancelled = Date.now();
      const seen = new Set();
      while (Date.now() - cancelled < 15000) {
        seen.add(await pill());
        await page.waitForTimeout(250);
      }
      expect(seen.size === 1 && seen.has("disconnected"), `the connection pill showed ${[...seen]}`);
      expect(connects(cancelled) === 0, `${connects(cancelled)} connects after the cancel`);
      expect((await page.textContent("[data-testid=connection-pill]")).includes("未连接"), "the pill does not read 未连接");
      await page.screenshot({ path: `${shots}/cancelled-reconnection.png` });
    });

    await check("page: a camera busy with its storage list at the connect, or without a card on the way back, is connected", async () => {
      const STORAGE = "*/devicestatus/storage";
      await takeCamera();
      await bringCamera([{ method: "GET", path: STORAGE, action: "busy", count: 1 }]);
      const before = toasts.length;
      await connectOnPage();
      const busyAnswered = requests.some((r) => /devicestatus\/storage -> 503/.test(r.line));
      expect(busyAnswered, "the camera never answered the storage read busy");
      // The list comes with the next event poll.
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=storage-list] li").length === 2, null, { timeout: 15000, polling: 100 });
      await page.screenshot({ path: `${shots}/connected-after-busy-storage.png` });
      // The camera comes back answering 404 for its storage list (no card): the heal step reconnects.
      await takeCamera();
      await waitPill("reconnecting");
      const back = Date.now();
      await bringCamera([{ method: "GET", path: STORAGE, action: "status", status: 404, body: { message: "Not found" }, count: -1 }]);
      await waitPill("connected", 30000);
      expect(requests.some((r) => r.at >= back && /devicestatus\/storage -> 404/.test(r.line)), "the camera never answered the storage read with 404");
      await page.screenshot({ path: `${shots}/reconnected-without-card.png` });
      const errors = toasts.slice(before).filter((t) => t.startsWith("出错了"));
      expect(errors.length === 0, `toasts ${JSON.stringify(errors)}`);
    });

    await check("page: a camera that comes back too busy to list its cards leaves the user in the open folder", async () => {
      await takeCamera();
      await bringCamera();
      await connectOnPage();
      await page.click("[data-tab=browse]");
      await openFolder();
      const before = toasts.length;
      await takeCamera();
      await waitPill("reconnecting");
      const back = Date.now();
      await bringCamera([{ method: "GET", path: "*/devicestatus/storage", action: "busy", count: 1 }]);
      await waitPill("connected", 30000);
      expect(requests.some((r) => r.at >= back && /devicestatus\/storage -> 503/.test(r.line)), "the camera never answered the storage read busy");
      // Until an answer that brings the cards: an event poll after the connect.
      const connectedAt = Date.now();
      for (let i = 0; i < 100 && !requests.some((r) => r.at >= connectedAt && /event\/polling\S* -> 200/.test(r.line)); i += 1) await page.waitForTimeout(100);
      await page.screenshot({ path: `${shots}/back-busy-with-cards.png` });
      const shown = await page.evaluate((sel) => ({ tile: document.querySelector(sel) !== null, path: location.hash }), tileOf("IMG_0001.JPG"));
      expect(shown.tile, `the folder's photos are gone: ${JSON.stringify(shown)}`);
      const said = toasts.slice(before);
      expect(!said.some((t) => t.includes("相机上没有这块存储卡")), `toasts ${JSON.stringify(said)}`);
    });

    // Nine photos; the camera drops the fourth one's download, so the round
    // stops with three sent and six lost, and the heal step resumes the six.
    // Each resumed download waits a moment before it answers, so the page
    // has every file's end to show.
    const nine = ["IMG_0004.JPG", "IMG_0005.JPG", "IMG_0006.JPG", "IMG_0007.JPG", "IMG_0008.JPG", "IMG_0009.JPG", "IMG_0010.JPG", "IMG_0011.JPG", "IMG_0012.JPG"];
    const slowDownloads = (names) => names.map((name) => ({ method: "GET", path: `*/${FOLDER}/${name}`, action: "stall_head", ms: 800, count: -1 }));
    await check("page: an export over a dropped connection is resumed, its rows and count following each resumed file", async () => {
      emptyFolder(exportDir);
      await takeCamera();
      await bringCamera([
        { method: "GET", path: `*/${FOLDER}/IMG_0007.JPG`, action: "close_body", after_bytes: 8000, count: 1 },
        ...slowDownloads(nine.slice(3)),
      ]);
      await connectOnPage();
      await watchCard();
      const before = toasts.length;
      await exportOnPage(nine);
      await waitCount("5/9", 60000);
      await page.screenshot({ path: `${shots}/resume-midway.png` });
      await waitJobPill("done", 60000);
      await page.screenshot({ path: `${shots}/resume-done.png` });
      const log = await cardLog();
      const lostState = log.find((e) => e.count === "3/9" && e.failed === 6);
      expect(lostState?.lost === 6, `the six unfinished rows before the resume: ${JSON.stringify(lostState)}`);
      const wrong = followsEachFile(log, 9, 3, 6);
      expect(wrong === null, `${wrong}; card states ${JSON.stringify(log)}`);
      expect(toasts.slice(before).includes("相机回来了，继续传 6 个文件"), `toasts ${JSON.stringify(toasts.slice(before))}`);
      const written = readdirSync(exportDir);
      expect(nine.every((n) => written.includes(n)) && written.length === 9, `written ${JSON.stringify(written)}`);
    });

    // Four photos; the camera refuses three downloads once, with an error
    // another attempt can get past: the user retries them.
    const four = ["IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"];
    await check("page: 重试 sends the failed files again, its rows and count following each one", async () => {
      emptyFolder(exportDir);
      await takeCamera();
      await bringCamera([
        ...four.slice(1).map((name) => ({ method: "GET", path: `*/${FOLDER}/${name}`, action: "status", status: 500, count: 1 })),
        ...slowDownloads(four.slice(1)),
      ]);
      await connectOnPage();
      await exportOnPage(four);
      await page.waitForSelector("[data-testid=export-view] button:has-text('重试 3 个文件')", { timeout: 60000 });
      await page.screenshot({ path: `${shots}/retry-before.png` });
      await watchCard();
      await page.click("[data-testid=export-view] button:has-text('重试 3 个文件')");
      await waitCount("3/4", 30000);
      await page.screenshot({ path: `${shots}/retry-midway.png` });
      await waitJobPill("done", 30000);
      const log = await cardLog();
      const wrong = followsEachFile(log, 4, 1, 3);
      expect(wrong === null, `${wrong}; card states ${JSON.stringify(log)}`);
      expect(readdirSync(exportDir).length === 4, `written ${JSON.stringify(readdirSync(exportDir))}`);
    });

    await check("page: while a same-name question waits, the progress card names the file asked about", async () => {
      // The first file is new; the second one's name is already in the folder.
      emptyFolder(exportDir);
      writeFileSync(join(exportDir, "IMG_0002.JPG"), "kept");
      await exportOnPage(["IMG_0011.JPG", "IMG_0002.JPG"]);
      await page.waitForSelector("dialog[open] button:has-text('跳过')", { timeout: 30000 });
      const shown = await page.evaluate(() => ({
        line: document.querySelector("[data-testid=progress] .progress-card__line")?.textContent,
        title: document.querySelector("dialog[open] h2")?.textContent,
      }));
      await page.screenshot({ path: `${shots}/conflict-card.png` });
      expect(shown.line === "IMG_0002.JPG" && shown.title?.includes("IMG_0002.JPG"), `card and question ${JSON.stringify(shown)}`);
      await page.click("dialog[open] button:has-text('跳过')");
      await waitJobPill("done");
      const line = await page.textContent("[data-testid=progress] .progress-card__line");
      expect(line === "已结束", `after the answer the card reads ${line}`);
    });

    await check("page: on an idle connection a lightbox or a folder opened after 4-6 s of quiet sends its request within 0.3 s", async () => {
      // The page's own clock for both ends: when the click lands and when
      // each command leaves the page (its call to the backend).
      await page.addInitScript(() => {
        window.__sent = [];
        const send = window.fetch.bind(window);
        window.fetch = (input, init) => {
          if (String(input).includes("/__ipc/invoke") && typeof init?.body === "string") {
            window.__sent.push({ cmd: JSON.parse(init.body).cmd, at: performance.now() });
          }
          return send(input, init);
        };
        document.addEventListener("click", () => (window.__clickAt = performance.now()), true);
      });
      await page.reload();
      await takeCamera();
      await bringCamera();
      await connectOnPage();
      // From the root: the page reopens the folder an earlier flow left it in.
      await page.click("[data-tab=browse]");
      await page.waitForSelector(".browse [data-state=directory], .browse .tile", { timeout: 15000 });
      if (await page.$(".browse nav.crumbs button.crumbs__root")) await page.click(".browse nav.crumbs button.crumbs__root");
      await openFolder();
      const events = ["poll_events", "watch_events"];
      /** Waits until no command but the event ticks has left the page for `ms`. */
      const quiet = (ms) =>
        page.waitForFunction(
          ([ms, events]) => {
            const last = window.__sent.filter((s) => !events.includes(s.cmd)).at(-1);
            return performance.now() - (last?.at ?? 0) >= ms;
          },
          [ms, events],
          { polling: 50, timeout: ms + 20000 },
        );
      /** The first command after the click other than the event ticks, and what the ticks last sent. */
      const afterClick = (wanted) =>
        page.waitForFunction(
          ([wanted, events]) => {
            const sent = window.__sent.filter((s) => s.at >= window.__clickAt);
            const first = sent.find((s) => !events.includes(s.cmd));
            if (!first || (wanted && first.cmd !== wanted)) return null;
            const tick = window.__sent.filter((s) => s.at < window.__clickAt && events.includes(s.cmd)).at(-1);
            return { cmd: first.cmd, waited: first.at - window.__clickAt, tick: tick ? `${tick.cmd} ${Math.round(window.__clickAt - tick.at)} ms before` : "none" };
          },
          [wanted, events],
          { polling: 20, timeout: 10000 },
        ).then((handle) => handle.jsonValue());
      /** Resolves as the next event tick leaves the page, so that a click lands while it holds the queue. */
      const nextTick = () =>
        page.evaluate(
          (events) =>
            new Promise((resolve) => {
              const seen = window.__sent.length;
              const look = () => (window.__sent.slice(seen).some((s) => events.includes(s.cmd)) ? resolve() : setTimeout(look, 5));
              look();
            }),
          events,
        );
      const waits = [];
      for (let i = 0; i < 10; i += 1) {
        const ms = 4000 + ((i * 731) % 2000);
        const lightbox = i % 2 === 0;
        await quiet(ms);
        // Every other try clicks as a tick's request leaves: the longest wait there is.
        if (i % 4 < 2) await nextTick();
        if (lightbox) await page.locator(`${tileOf("IMG_0003.JPG")} .tile__media`).click();
        else await enter("/sd");
        const seen = await afterClick(lightbox ? "get_full_image" : null);
        waits.push(seen.waited);
        console.log(`  idle wait ${i + 1}: ${lightbox ? "lightbox" : "folder"} after ${ms} ms of quiet: ${seen.cmd} left ${Math.round(seen.waited)} ms after the click (last tick: ${seen.tick})`);
        if (lightbox) {
          await page.waitForSelector(".lightbox .lightbox__img", { timeout: 10000 });
          if (i === 0) await page.screenshot({ path: `${shots}/idle-lightbox.png` });
          await page.keyboard.press("Escape");
          await page.waitForSelector(".lightbox", { state: "detached" });
          await page.click(".browse nav.crumbs button.crumbs__root");
          await page.waitForSelector(".browse [data-state=directory][data-path$='/sd']");
        } else {
          await page.waitForSelector(`.browse [data-state=directory][data-path$='/${FOLDER}']`, { timeout: 10000 });
          if (i === 1) await page.screenshot({ path: `${shots}/idle-folder.png` });
          await enter(`/${FOLDER}`);
          await page.waitForSelector(tileOf("IMG_0003.JPG"), { timeout: 15000 });
        }
      }
      expect(waits.every((w) => w <= 300), `waits ${JSON.stringify(waits.map(Math.round))} ms`);
    });
  } finally {
    await takeCamera();
  }
}
