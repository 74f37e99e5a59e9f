// The window shell in the real program under Xvfb, driven through
// WebKitWebDriver (kova-window.mjs) and xdotool: the window's name and class,
// editing keys in the page, the origin check, the order in which the page
// sees a reply and the channel message after it, a reload and a killed web
// process during an export, the quit guard ending in a clean exit, SIGTERM
// mid-export, a second start that raises the open window, and a first start
// that cannot listen for later ones telling the user so.
//
// Usage (under an X server): node e2e/window-shell.mjs PROGRAM CAMERA_URL CARD_DIR WORK_DIR
// Prints "window-shell: N passed, M failed"; exits non-zero on any failure.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createChecks } from "./checks.mjs";
import { startWindow } from "./kova-window.mjs";

const [program, cameraUrl, cardDir, work] = process.argv.slice(2);
if (!work) {
  console.error("usage: node e2e/window-shell.mjs PROGRAM CAMERA_URL CARD_DIR WORK_DIR");
  process.exit(2);
}
const home = join(work, "home");
mkdirSync(home, { recursive: true });
const logFile = join(home, ".local/state/com.tebrin.kovaexport/logs/kova.log");
const readLog = () => (existsSync(logFile) ? readFileSync(logFile, "utf8") : "");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const cam = (name) => `/ccapi/ver120/contents/sd/100CANON/${name}`;

const checks = createChecks("window-shell");
const check = checks.that;
async function step(name, fn) {
  try {
    await fn();
  } catch (error) {
    checks.fail(`${name}: ${error?.stack ?? error}`);
  }
}

const xdo = (...args) => execFileSync("xdotool", args, { encoding: "utf8" }).trim();
const windowId = () => xdo("search", "--onlyvisible", "--name", "^KovaExport$").split("\n")[0];
function keys(...combos) {
  const wid = windowId();
  xdo("windowfocus", "--sync", wid);
  for (const combo of combos) xdo("key", "--clearmodifiers", combo);
}

// A small client of the page transport of its own, beside the page's: its
// call and channel numbers start at 1000000, so its replies never meet the
// page's. It records quit requests and any message for one of its numbers
// that it did not ask for (in a page after a reload: addressed to the old one).
const HELPER = `
if (!window.__t) {
  const T = (window.__t = { next: 1000000, nextChannel: 1000000, pending: new Map(), channels: new Map(), quit: [], foreign: [], log: [] });
  const original = window.__kovaIpc;
  window.__kovaIpc = (m) => {
    let msg = m;
    if (typeof m === "string") { try { msg = JSON.parse(m); } catch { msg = null; } }
    if (msg && typeof msg.id === "number" && T.pending.has(msg.id)) {
      const p = T.pending.get(msg.id);
      T.pending.delete(msg.id);
      if ("ok" in msg) p.resolve(msg.ok); else p.reject(msg.error ?? msg.rejected ?? msg);
    } else if (msg && typeof msg.id === "number" && msg.id >= 1000000) {
      T.foreign.push(msg);
    } else if (msg && typeof msg.channel === "number" && T.channels.has(msg.channel)) {
      T.channels.get(msg.channel)(msg.message);
    } else if (msg && typeof msg.channel === "number" && msg.channel >= 1000000) {
      T.foreign.push(msg);
    } else if (msg && msg.event === "quit://requested") {
      T.quit.push(msg.payload);
    }
    if (original) original(m);
  };
  T.invoke = (cmd, args = {}) => new Promise((resolve, reject) => {
    const id = T.next++;
    T.pending.set(id, { resolve, reject });
    window.webkit.messageHandlers.kova.postMessage(JSON.stringify({ id, cmd, args }));
  });
  T.channel = (fn) => { const k = T.nextChannel++; T.channels.set(k, fn); return { __kovaChannel: k }; };
}
return document.readyState;
`;

// Runs an async function body in the page with the helper at hand as T; its
// result (or its error as {error}) comes back.
function inPage(win, body, ...args) {
  return win.executeAsync(
    `const done = arguments[arguments.length - 1]; const T = window.__t;
     (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
       .then(done, (e) => done({ error: e && e.message ? e.message : e }));`,
    ...args,
  );
}

async function pageReady(win, what) {
  await win.waitFor(async () => (await win.execute(HELPER)) === "complete", { what, timeoutMs: 20000 });
}

// In a window of its own: connect to the camera and start exporting the large
// file into `out`; gives the reply (the job id). Its messages land in T.progress.
const busyExport = (w, out) =>
  inPage(
    w,
    `const cams = await T.invoke("discover_cameras", {});
     await T.invoke("connect_camera", { udn: cams[0].udn });
     T.progress = [];
     return await T.invoke("start_export", { request: { target: { kind: "path", path: args[1] }, paths: [args[0]] },
                                             onEvent: T.channel((m) => T.progress.push(m)) });`,
    cam("BIG.JPG"),
    out,
  );

// The card: small files that all exist in the ordering test's target, and a
// large one that keeps an export busy (camera-sim is rate-limited).
const orderingOut = join(work, "out-ordering");
const exportOut = join(work, "out-export");
mkdirSync(orderingOut, { recursive: true });
// Many pairs, so that some reply and its fileDone leave the backend in one batch.
const small = Array.from({ length: 24 }, (_, i) => `S${i + 1}.JPG`);
for (const name of small) writeFileSync(join(orderingOut, name), "already here");
const parts = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => n.startsWith(".kova-part-")) : []);

const win = await startWindow({
  program,
  env: { HOME: home, KOVA_CAMERA_URL: cameraUrl, KOVA_LOG: "debug" },
});
try {
  await pageReady(win, "the first page");

  await step("window name and class", async () => {
    const wid = windowId();
    const props = execFileSync("xprop", ["-id", wid, "WM_NAME", "WM_CLASS"], { encoding: "utf8" });
    check("the system window title is KovaExport", /WM_NAME\(\w+\) = "KovaExport"/.test(props), props);
    check("the window class is KovaExport", /WM_CLASS\(\w+\) = "KovaExport", "KovaExport"/.test(props), props);
  });

  await step("unknown command", async () => {
    const name = "no_such_command_" + "x".repeat(40);
    const got = await inPage(win, `try { await T.invoke(args[0]); return "resolved"; } catch (e) { return e; }`, name);
    check("an unknown command is rejected with its name", got === `Command ${name} not found`, got);
    await sleep(300);
    check("a rejected name is not logged", !readLog().includes(name));
  });

  await step("editing keys", async () => {
    await win.execute(`
      const input = document.createElement("input");
      input.id = "kova-edit-test";
      input.style.cssText = "position:fixed;top:10px;left:10px;z-index:99999";
      document.body.appendChild(input);
      input.focus();`);
    // The page sees the keys: a handler of its own can take one.
    await win.execute(`window.__keysSeen = []; document.addEventListener("keydown", (e) => { if (e.ctrlKey) window.__keysSeen.push(e.key); }, true);`);
    keys("a", "b", "c", "ctrl+a", "ctrl+x");
    await sleep(300);
    const afterCut = await win.execute(`return document.getElementById("kova-edit-test").value`);
    keys("ctrl+v", "ctrl+v");
    await sleep(300);
    const afterPaste = await win.execute(`return document.getElementById("kova-edit-test").value`);
    keys("ctrl+z");
    await sleep(300);
    const afterUndo = await win.execute(`return document.getElementById("kova-edit-test").value`);
    check("Ctrl+A and Ctrl+X edit the text field", afterCut === "", afterCut);
    check("Ctrl+V pastes into the text field", afterPaste === "abcabc", afterPaste);
    check("Ctrl+Z undoes in the text field", afterUndo === "abc", afterUndo);
    const seen = await win.execute("return window.__keysSeen");
    check("the page's own key handler sees the editing keys", JSON.stringify(seen.filter((k) => k !== "Control")) === '["a","x","v","v","z"]', seen);
    await win.execute(`document.getElementById("kova-edit-test").remove()`);
  });

  await step("a second start raises the open window and exits", async () => {
    const wid = windowId();
    // Hidden behind the user's back (as when it is minimised): the second start must bring it back.
    xdo("windowunmap", "--sync", wid);
    const visible = () => {
      try {
        return xdo("search", "--onlyvisible", "--name", "^KovaExport$").split("\n").filter(Boolean);
      } catch {
        return [];
      }
    };
    check("the window is hidden before the second start", visible().length === 0, visible());
    const second = spawnSync(program, [], { env: { ...process.env, HOME: home, KOVA_LOG: "debug" }, timeout: 30000, encoding: "utf8" });
    check("the second start exits with status 0", second.status === 0, { status: second.status, signal: second.signal, stderr: second.stderr?.slice(-800) });
    check("the second start says the program already runs", (second.stderr ?? "").includes("KovaExport 已经在运行"), second.stderr?.slice(-800));
    await win.waitFor(() => visible().includes(wid), { what: "the first window shown again", timeoutMs: 10000 }).catch(() => {});
    check("the first window is shown again, and no other", JSON.stringify(visible()) === JSON.stringify([wid]), visible());
    check("the first program heard the request", readLog().includes("再次启动：把已经打开的窗口提到前面"));
    check("the second start wrote nothing into the first one's log", !readLog().includes("KovaExport 已经在运行"));
  });

  await step("a start with a profile of its own is a program of its own", async () => {
    const otherHome = join(work, "other-home");
    mkdirSync(otherHome, { recursive: true });
    const otherLog = join(otherHome, ".local/state/com.tebrin.kovaexport/logs/kova.log");
    const other = spawn(program, [], { env: { ...process.env, HOME: otherHome, KOVA_CAMERA_URL: cameraUrl, KOVA_LOG: "debug" }, stdio: "ignore" });
    const exited = new Promise((resolve) => other.once("exit", (code, signal) => resolve({ code, signal })));
    const until = Date.now() + 30000;
    while (!(existsSync(otherLog) && readFileSync(otherLog, "utf8").includes("收到前端调用")) && other.exitCode === null && Date.now() < until) await sleep(100);
    check("the other profile's program runs and its page calls it", other.exitCode === null && existsSync(otherLog), other.exitCode);
    other.kill("SIGTERM");
    const end = await Promise.race([exited, sleep(15000).then(() => null)]);
    if (!end) other.kill("SIGKILL");
    check("SIGTERM ends it with status 0", end?.code === 0, end);
  });

  await step("a first start that cannot listen for later starts tells the user in its window", async () => {
    // Another program already listens under the name this profile's program
    // would listen under: the name of the user and of the profile folder.
    const squatHome = join(work, "squat-home");
    const profile = join(squatHome, ".local/share/com.tebrin.kovaexport");
    mkdirSync(profile, { recursive: true });
    let hash = 1469598103934665603n; // the program's 64-bit FNV-1a of the profile folder's real path, its start value included
    for (const byte of Buffer.from(realpathSync(profile))) hash = ((hash ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
    const name = `com.tebrin.kovaexport/${process.getuid()}/${hash.toString(16).padStart(16, "0")}`;
    const squatter = spawn("python3", ["-c", "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind('\\0'+sys.argv[1]); s.listen(); print('ready', flush=True); sys.stdin.read()", name], { stdio: ["pipe", "pipe", "inherit"] });
    await new Promise((resolve, reject) => { squatter.stdout.once("data", resolve); squatter.once("exit", reject); });
    const squatLog = join(squatHome, ".local/state/com.tebrin.kovaexport/logs/kova.log");
    const text = "无法等候再次启动的请求，再次启动 KovaExport 时这个窗口不会被提到前面";
    const started = spawn(program, [], { env: { ...process.env, HOME: squatHome, KOVA_CAMERA_URL: cameraUrl, KOVA_LOG: "debug" }, stdio: "ignore" });
    const exited = new Promise((resolve) => started.once("exit", (code, signal) => resolve({ code, signal })));
    const windows = () => {
      try {
        return xdo("search", "--onlyvisible", "--pid", String(started.pid)).split("\n").filter(Boolean);
      } catch {
        return [];
      }
    };
    try {
      const until = Date.now() + 30000;
      while (windows().length < 2 && started.exitCode === null && Date.now() < until) await sleep(200);
      execFileSync("import", ["-window", "root", join(work, "listen-failure.png")]);
      check("the program runs with its window and a message over it", started.exitCode === null && windows().length === 2, windows());
      const log = existsSync(squatLog) ? readFileSync(squatLog, "utf8") : "";
      check("its log tells the failure as an error", log.split("\n").some((line) => line.includes("ERROR") && line.includes(text)), log.slice(-800));
    } finally {
      started.kill("SIGTERM");
      const end = await Promise.race([exited, sleep(15000).then(() => null)]);
      if (!end) started.kill("SIGKILL");
      squatter.kill();
    }
  });

  await step("origin check", async () => {
    // Every frame below posts a call the page never makes; none may be logged or answered.
    const probe = "get_export_results";
    const before = (readLog().match(/收到前端调用 command="get_export_results"/g) ?? []).length;
    const sender = (id) =>
      `<script>try{webkit.messageHandlers.kova.postMessage(JSON.stringify({id:${id},cmd:"${probe}",args:{jobId:"frame-${id}"}}))}catch(e){}` +
      `try{parent.postMessage("sent-${id}","*")}catch(e){}</script>`;
    const result = await inPage(
      win,
      `
      const [dataHtml, blobHtml, srcdocHtml, openHtml, cameraUrl] = args;
      const frames = [];
      const add = (set) => { const f = document.createElement("iframe"); set(f); document.body.appendChild(f); frames.push(f); };
      add((f) => { f.src = "data:text/html," + encodeURIComponent(dataHtml); });
      add((f) => { f.src = URL.createObjectURL(new Blob([blobHtml], { type: "text/html" })); });
      add((f) => { f.srcdoc = srcdocHtml; });
      add((f) => { f.src = cameraUrl; });
      const opened = window.open("data:text/html," + encodeURIComponent(openHtml));
      await new Promise((r) => setTimeout(r, 1500));
      const srcdocRan = (() => { try { return frames[2].contentDocument?.readyState; } catch { return "cross-origin"; } })();
      frames.forEach((f) => f.remove());
      return { opened: opened === null || opened === undefined ? null : "a window", srcdocRan, foreign: T.foreign.length };
      `,
      sender(2000001),
      sender(2000002),
      sender(2000003),
      sender(2000004),
      cameraUrl,
    );
    // A top-level navigation away from the program's page is refused.
    await win.execute(
      `location.href = "data:text/html," + encodeURIComponent(arguments[0])`,
      sender(2000005),
    );
    await sleep(1000);
    const where = await win.execute("return location.href");
    const after = (readLog().match(/收到前端调用 command="get_export_results"/g) ?? []).length;
    check("window.open opens nothing", result.opened === null, result);
    check("the srcdoc frame ran its script", result.srcdocRan === "complete", result);
    check("no frame's call reached the router or was answered", after === before && result.foreign === 0, { before, after, result });
    check("a top-level navigation away is refused", where === "kova://app/index.html", where);
    // The page's own calls still get through, so the check above is not vacuous.
    const own = await inPage(win, `try { return await T.invoke("get_export_results", { jobId: "nope" }); } catch (e) { return e; }`);
    check("the top frame's own call is answered", own?.kind === "UnknownJob", own);
  });

  await step("connect", async () => {
    const status = await inPage(win, `const cams = await T.invoke("discover_cameras", {}); return await T.invoke("connect_camera", { udn: cams[0].udn });`);
    check("the window connects to camera-sim", status && !status.error && status.camera, status);
  });

  await step("ordering of a reply and the channel message after it", async () => {
    // Every file exists in the target: each conflict is answered "skip"; the
    // code awaiting that reply must run before the file's fileDone arrives.
    const got = await inPage(
      win,
      `
      const [paths, out] = args;
      const order = [];
      let finished;
      const ended = new Promise((r) => (finished = r));
      let job = null;
      const channel = T.channel(async (m) => {
        if (m.event === "conflict") {
          const name = m.data.cameraFileName;
          order.push("ask " + name);
          const answered = T.invoke("resolve_conflict", { jobId: m.data.jobId, decision: "skip", applyToAll: false });
          // More calls right behind it keep the window busy a moment, so the
          // round's fileDone tends to leave in the same batch as the reply.
          for (let i = 0; i < 30; i++) T.invoke("discovery_capabilities").catch(() => {});
          await answered;
          order.push("answered " + name);
        } else if (m.event === "fileDone") {
          order.push("done " + m.data.result.path.split("/").pop());
        } else if (m.event === "finished") {
          finished(m.data);
        }
      });
      const reply = await T.invoke("start_export", { request: { target: { kind: "path", path: out }, paths }, onEvent: channel });
      job = reply.jobId;
      const summary = await Promise.race([ended, new Promise((r) => setTimeout(() => r("timeout"), 15000))]);
      return { order, summary: summary === "timeout" ? summary : summary.state };
      `,
      small.map(cam),
      orderingOut,
    );
    const bad = small.filter((name) => {
      const answered = got.order.indexOf("answered " + name);
      const done = got.order.indexOf("done " + name);
      return answered < 0 || done < 0 || answered > done;
    });
    check("each reply's awaiting code ran before the next channel message", bad.length === 0, got);
    check("the export of skipped files finished", got.summary !== "timeout", got);
  });

  let jobId = null;
  await step("an export that stays busy", async () => {
    const got = await inPage(
      win,
      `
      const [path, out] = args;
      T.progress = [];
      const channel = T.channel((m) => T.progress.push(m));
      return await T.invoke("start_export", { request: { target: { kind: "path", path: out }, paths: [path] }, onEvent: channel });
      `,
      cam("BIG.JPG"),
      exportOut,
    );
    jobId = got?.jobId;
    check("start_export replies a job id", /^job-\d+-\d+$/.test(jobId ?? ""), got);
    await win.waitFor(() => win.execute(`return window.__t.progress.some((m) => m.event === "progress" && m.data.bytesTransferred > 0)`), {
      what: "progress",
    });
    check("the round is mid-file with a temporary file", parts(exportOut).length === 1, readdirSync(exportOut));
  });

  await step("reload during pending calls and an export", async () => {
    await inPage(
      win,
      `T.invoke("watch_events", { holdMs: 2500 }).catch(() => {});
       T.invoke("load_content_info", { paths: [args[0]] }).catch(() => {});
       T.invoke("get_thumbnail", { path: args[0] }).catch(() => {});
       return true;`,
      cam("S1.JPG"),
    );
    await win.execute(`window.__reloadMark = 1; location.reload();`);
    await win.waitFor(async () => (await win.execute("return window.__reloadMark === undefined && document.readyState")) === "complete", {
      what: "the reloaded page",
    });
    await pageReady(win, "the reloaded page");
    await sleep(3500);
    const foreign = await win.execute("return window.__t.foreign");
    check("the new page receives nothing addressed to the old one", foreign.length === 0, foreign);
    const results = await inPage(win, `return await T.invoke("get_export_results", { jobId: args[0] });`, jobId);
    check("the export goes on in the backend: its job is still listed", Array.isArray(results), results);
    keys("ctrl+q");
    await win.waitFor(() => win.execute("return window.__t.quit.length"), { what: "quit://requested" });
    const quit = await win.execute("return window.__t.quit");
    check("after the reload Ctrl+Q asks with the running job", JSON.stringify(quit[0]) === '{"runningJobs":1,"unfinishedFiles":0}', quit);
  });

  await step("web process killed during the export", async () => {
    const before = win.webProcessPids();
    check("the web process is found", before.length > 0, before);
    for (const pid of before) process.kill(pid, "SIGKILL");
    await win.waitFor(() => win.webProcessPids().some((pid) => !before.includes(pid)), { what: "a new web process" });
    // The automation session ends with its web process: a new one drives the page that came back.
    await win.reattach();
    await win.waitFor(async () => (await win.execute(HELPER)) === "complete", { what: "the page back", timeoutMs: 20000 });
    await sleep(500);
    keys("ctrl+q");
    await win.waitFor(() => win.execute("return window.__t.quit.length"), { what: "quit://requested after the crash" });
    const quit = await win.execute("return window.__t.quit");
    check("the page came back and Ctrl+Q asks again", quit[0]?.runningJobs === 1, quit);
    check("the program still runs", win.program.exitCode === null);
    check("the crash is logged", readLog().includes("页面进程已结束"));
  });

  await step("the quit guard refuses close, Ctrl+W and Ctrl+Q during an export", async () => {
    await win.execute("window.__t.quit.length = 0");
    const wid = windowId();
    const geometry = xdo("getwindowgeometry", "--shell", wid);
    const width = Number(/WIDTH=(\d+)/.exec(geometry)[1]);
    await win.screenshot(join(work, "before-close.png"));
    execFileSync("import", ["-window", "root", join(work, "window.png")]);
    // The header bar's close button sits at its right end.
    xdo("mousemove", "--window", wid, String(width - 22), "22", "click", "1");
    await sleep(500);
    keys("ctrl+w");
    await sleep(500);
    keys("ctrl+q");
    await win.waitFor(async () => (await win.execute("return window.__t.quit.length")) >= 3, { what: "three quit requests", timeoutMs: 5000 }).catch(() => {});
    const quit = await win.execute("return window.__t.quit");
    check(
      "close, Ctrl+W and Ctrl+Q each send quit://requested with one running job",
      quit.length === 3 && quit.every((q) => JSON.stringify(q) === '{"runningJobs":1,"unfinishedFiles":0}'),
      quit,
    );
    check("the window is still there", win.program.exitCode === null && windowId() === wid);
  });

  await step("quit_app in the middle of a file", async () => {
    check("a temporary file stands before the quit", parts(exportOut).length === 1, readdirSync(exportOut));
    await inPage(win, `T.invoke("quit_app").catch(() => {}); return true;`).catch(() => {});
    const exited = await Promise.race([win.exited, sleep(15000).then(() => null)]);
    check("quit_app exits with status 0", exited?.code === 0, exited);
    check("no .kova-part- file is left", parts(exportOut).length === 0, existsSync(exportOut) ? readdirSync(exportOut) : []);
    const log = readLog();
    const end = log.slice(log.lastIndexOf("后端已停止"));
    check("the host's destructor ran at the end of shutdown", log.includes("后端已停止，工作线程都已结束"), log.slice(-600));
    check("the temporary files were removed after it", end.includes("程序已退出，未完成的临时文件已清理"), end);
  });
} finally {
  await win.close();
  writeFileSync(join(work, "program.stderr"), win.stderr());
}

// Without a page nobody can answer the quit question: while the web process
// keeps dying, SIGTERM during an export ends the program as a confirmed quit.
await step("a quit passes while no page is loaded", async () => {
  const second = await startWindow({ program, env: { HOME: home, KOVA_CAMERA_URL: cameraUrl, KOVA_LOG: "debug" } });
  const out = join(work, "out-no-page");
  try {
    await pageReady(second, "the second window's page");
    const started = await busyExport(second, out);
    check("the second window's export started", /^job-/.test(started?.jobId ?? ""), started);
    await second.waitFor(() => second.execute(`return window.__t.progress.some((m) => m.event === "progress" && m.data.bytesTransferred > 0)`), {
      what: "progress",
    });
    // SIGTERM goes as soon as the program has seen its web process die, before
    // the page it reloads can be there again.
    const seen = () => second.stderr().includes("页面进程已结束");
    for (const pid of second.webProcessPids()) process.kill(pid, "SIGKILL");
    const until = Date.now() + 5000;
    while (!seen() && Date.now() < until) await sleep(2);
    check("the page's web process was seen dying", seen());
    second.program.kill("SIGTERM");
    const exited = await Promise.race([second.exited, sleep(10000).then(() => null)]);
    writeFileSync(join(work, "second.stderr"), second.stderr());
    check("SIGTERM without a page exits with status 0", exited?.code === 0, exited);
    check("and leaves no .kova-part- file", parts(out).length === 0, existsSync(out) ? readdirSync(out) : []);
  } finally {
    await second.close();
  }
});

// A signal is the system asking the program to end (a session ending sends
// SIGTERM, then SIGKILL): with the page there and an export mid-file it ends
// as a confirmed quit, leaving no temporary file.
await step("SIGTERM during an export ends the program cleanly", async () => {
  const third = await startWindow({ program, env: { HOME: home, KOVA_CAMERA_URL: cameraUrl, KOVA_LOG: "debug" } });
  const out = join(work, "out-sigterm");
  try {
    await pageReady(third, "the third window's page");
    const started = await busyExport(third, out);
    check("the third window's export started", /^job-/.test(started?.jobId ?? ""), started);
    await third.waitFor(() => parts(out).length === 1, { what: "the export's temporary file" });
    third.program.kill("SIGTERM");
    const exited = await Promise.race([third.exited, sleep(15000).then(() => null)]);
    writeFileSync(join(work, "third.stderr"), third.stderr());
    check("SIGTERM mid-export exits with status 0", exited?.code === 0, exited);
    check("and leaves no .kova-part- file", parts(out).length === 0, existsSync(out) ? readdirSync(out) : []);
    check("the signal is logged as a confirmed quit", readLog().includes("收到系统的结束信号，按确认过的退出处理"));
  } finally {
    await third.close();
  }
});

await step("the normal start enables no automation", async () => {
  let session = null;
  let refusal = "";
  try {
    session = await startWindow({ program, env: { HOME: home, KOVA_LOG: "debug" }, automation: false, timeoutMs: 5000 });
  } catch (error) {
    refusal = String(error?.message ?? error);
  }
  if (session) await session.close();
  check("without --automation no WebDriver session can be made", session === null && refusal.includes("no session"), refusal.slice(0, 300));
});

checks.finish();
process.exit(process.exitCode);
