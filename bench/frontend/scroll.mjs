// Scrolling a 10,000-photo folder in the browse view (Chromium, the view's
// test page over a scripted content manager whose previews are all cached):
// frame times while scrolling, the longest main-thread task, and on-screen
// tiles still blank 500 ms after the scrolling stops.
// Usage: node bench/frontend/scroll.mjs HARNESS_DIR
import { loadavg, cpus } from "node:os";
import { launch, serve } from "../../app/e2e/browse/serve.mjs";

const harnessDir = process.argv[2];
if (!harnessDir) {
  console.error("usage: node bench/frontend/scroll.mjs HARNESS_DIR");
  process.exit(2);
}

const server = await serve(harnessDir);
const browser = await launch();
let ok = true;
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(`${server.url}?scenario=big`);
  await page.waitForSelector("html[data-ready] .tile img");
  await page.waitForTimeout(500);

  // The longest task comes from the browser's own trace of the page's main
  // thread; the long-task API only names tasks over 50 ms.
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Tracing.start", { categories: "toplevel,devtools.timeline,disabled-by-default-devtools.timeline", transferMode: "ReturnAsStream" });

  const result = await page.evaluate(async () => {
    const el = document.querySelector(".browse__scroll");
    const longTasks = [];
    const po = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) longTasks.push(e.duration);
    });
    po.observe({ type: "longtask", buffered: false });
    // The longest stretch the main thread gave no turn to a queued message:
    // an upper bound of the longest task, down to a millisecond.
    let stall = 0;
    let pinging = true;
    const mc = new MessageChannel();
    let lastPing = performance.now();
    mc.port1.onmessage = () => {
      const now = performance.now();
      stall = Math.max(stall, now - lastPing);
      lastPing = now;
      if (pinging) setTimeout(() => mc.port2.postMessage(0), 0);
    };
    mc.port2.postMessage(0);
    const frames = [];
    // A frame's main-thread time: from its animation-frame callback to a
    // message posted there, which runs once the frame's style, layout and
    // paint are done.
    const work = [];
    const after = new MessageChannel();
    let frameStart = 0;
    after.port1.onmessage = () => work.push(performance.now() - frameStart);
    const blanks = [];
    const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

    // On-screen tiles whose picture is not drawn yet.
    const blankOnScreen = () => {
      const view = el.getBoundingClientRect();
      let blank = 0;
      let seen = 0;
      for (const tile of document.querySelectorAll(".day-section .tile")) {
        const r = tile.getBoundingClientRect();
        if (r.bottom <= view.top || r.top >= view.bottom) continue;
        seen++;
        const img = tile.querySelector("img");
        if (!img || !img.complete || img.naturalWidth === 0) blank++;
      }
      return { blank, seen };
    };

    // A scroll run: `pxPerFrame` each frame for `ms`, then a stop.
    const run = async (pxPerFrame, ms) => {
      let last = await nextFrame();
      const end = last + ms;
      while (last < end) {
        frameStart = performance.now();
        el.scrollTop += pxPerFrame;
        after.port2.postMessage(0);
        const now = await nextFrame();
        frames.push(now - last);
        last = now;
      }
      await sleep(500);
      blanks.push(blankOnScreen());
    };

    await run(40, 3000); // a steady read-through
    await run(160, 2000); // a fast flick
    await run(-120, 1500); // back up
    // Jumps, as when the scroll bar is dragged far.
    for (const f of [0.25, 0.8, 0.5, 0.999]) {
      el.scrollTop = f * (el.scrollHeight - el.clientHeight);
      await run(30, 400);
    }
    po.disconnect();
    pinging = false;
    const pick = (list) => {
      const sorted = [...list].sort((a, b) => a - b);
      return (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    };
    const w = pick(work);
    const f = pick(frames);
    return {
      frames: frames.length,
      p50: w(0.5),
      p95: w(0.95),
      max: w(1),
      intervalP95: f(0.95),
      dropped: frames.filter((d) => d > 1.5 * (1000 / 60)).length,
      longest: longTasks.length ? Math.max(...longTasks) : 0,
      longTasks: longTasks.length,
      stall,
      blank: blanks.reduce((n, b) => n + b.blank, 0),
      seen: blanks.reduce((n, b) => n + b.seen, 0),
      mounted: document.querySelectorAll(".tile").length,
      photos: document.querySelector(".browse") ? 10000 : 0,
    };
  });

  const traced = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  const { stream } = await traced;
  let text = "";
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream });
    text += chunk.data;
    if (chunk.eof) break;
  }
  const trace = JSON.parse(text);
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const main = events.find((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const tasks = events.filter((e) => e.ph === "X" && e.name === "RunTask" && main && e.pid === main.pid && e.tid === main.tid);
  const longestTask = tasks.reduce((m, e) => Math.max(m, (e.dur ?? 0) / 1000), 0);

  const row = (name, value, goal, pass) => {
    ok &&= pass;
    console.log(`${name.padEnd(40)} ${value.padStart(12)}   goal ${goal.padEnd(12)} ${pass ? "ok" : "MISSED"}`);
  };
  console.log(`scroll: ${result.photos} photos, ${result.frames} frames, ${result.mounted} tiles mounted at the end`);
  // Timings on a shared machine move with its load; say what it was.
  console.log(`machine load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
  row("frame time p95 (main thread per frame)", `${result.p95.toFixed(1)} ms`, "< 16.7 ms", result.p95 < 16.7);
  console.log(`${"frame time p50 / max".padEnd(40)} ${`${result.p50.toFixed(1)} / ${result.max.toFixed(1)} ms`.padStart(12)}`);
  console.log(`${"frame interval p95 at 60 Hz".padEnd(40)} ${`${result.intervalP95.toFixed(1)} ms`.padStart(12)}`);
  console.log(`${"frames late by half a period or more".padEnd(40)} ${`${result.dropped} of ${result.frames}`.padStart(12)}`);
  row("longest main-thread task", `${longestTask.toFixed(1)} ms`, "< 50 ms", longestTask < 50 && result.longTasks === 0);
  console.log(`${"tasks over 50 ms (long-task API)".padEnd(40)} ${String(result.longTasks).padStart(12)}`);
  console.log(`${"longest wait of a queued timer".padEnd(40)} ${`${result.stall.toFixed(1)} ms`.padStart(12)}`);
  row("on-screen tiles blank 500 ms after a stop", `${result.blank} of ${result.seen}`, "0", result.blank === 0);
} finally {
  await browser.close();
  server.close();
}
process.exit(ok ? 0 : 1);
