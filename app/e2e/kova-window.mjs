// Drives the real KovaExport window in tests. The program is started here
// with its test option `--automation` (and WebKit's remote-inspector address
// in WEBKIT_INSPECTOR_SERVER); WebKitWebDriver (Debian's webkit2gtk-driver)
// attaches to it with --target and is spoken to in W3C WebDriver JSON over
// HTTP. Starting the program ourselves keeps it our child, so a test reads
// its exit status and standard error. No npm package, no downloaded browser.
//
// Run the test under an X server (for example `xvfb-run -a node my-test.mjs`),
// then:
//
//   import { startWindow } from "./kova-window.mjs";
//   const win = await startWindow({ program: ".../kovaexport", env: { HOME: home, KOVA_CAMERA_URL: url } });
//   await win.waitFor(() => win.execute("return document.readyState === 'complete'"));
//   const button = await win.find("button[data-testid=connect]");   // CSS selector; throws when absent
//   await win.click(button);
//   const text = await win.text(button);
//   const all = await win.findAll("li");                           // [] when none
//   const value = await win.execute("return arguments[0] + 1", 41); // a function body run in the page
//   const later = await win.executeAsync("const done = arguments[arguments.length - 1]; setTimeout(() => done(7), 10)");
//   await win.screenshot("/some/dir/shot.png");                     // PNG of the page; look at it
//   win.program.pid, win.webProcessPids()                           // for killing them
//   const { code, signal } = await win.exited;                      // once the program has ended
//   win.stderr()                                                    // its standard error so far
//   await win.close();                                              // ends the session, the driver and (killed) the program
//
// Scripts run in the page itself, so they see its globals (`window.__kovaIpc`,
// `window.webkit.messageHandlers.kova`). Keyboard and pointer input that must
// pass through the window's own key handling (accelerators) is better sent
// with xdotool to the window named "KovaExport".

import { spawn, execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";

// The W3C web element identifier.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function childrenOf(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
}

export class KovaWindow {
  constructor(base, session, driver, program, exited, stderr, binary) {
    this.binary = binary;
    this.base = base;
    this.session = session;
    this.driver = driver;
    this.program = program;
    this.exited = exited;
    this.stderr = stderr;
  }

  async request(method, path, body) {
    const response = await fetch(`${this.base}/session/${this.session}${path}`, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${reply.value?.error ?? response.status}: ${reply.value?.message ?? ""}`);
    return reply.value;
  }

  /** Runs `script` (a function body; arguments in `arguments`) in the page and returns its result. */
  execute(script, ...args) {
    return this.request("POST", "/execute/sync", { script, args });
  }

  /** As execute, but the result is what the script passes to its last argument, a callback. */
  executeAsync(script, ...args) {
    return this.request("POST", "/execute/async", { script, args });
  }

  async find(css) {
    const found = await this.request("POST", "/element", { using: "css selector", value: css });
    return found[ELEMENT];
  }

  async findAll(css) {
    const found = await this.request("POST", "/elements", { using: "css selector", value: css });
    return found.map((e) => e[ELEMENT]);
  }

  click(element) {
    return this.request("POST", `/element/${element}/click`, {});
  }

  text(element) {
    return this.request("GET", `/element/${element}/text`);
  }

  async screenshot(path) {
    const png = await this.request("GET", "/screenshot");
    writeFileSync(path, Buffer.from(png, "base64"));
    return path;
  }

  /** Waits until `probe()` gives a truthy value (exceptions count as not yet) and returns it. */
  async waitFor(probe, { timeoutMs = 10000, everyMs = 50, what = "condition" } = {}) {
    const until = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        const value = await probe();
        if (value) return value;
      } catch (error) {
        last = error;
      }
      if (Date.now() > until) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
      await sleep(everyMs);
    }
  }

  /**
   * A new session on the same program, for when the old one ended with its
   * web process (a killed or crashed page ends the automation session).
   */
  async reattach({ timeoutMs = 20000 } = {}) {
    // The driver keeps the dead session until it is deleted.
    await fetch(`${this.base}/session/${this.session}`, { method: "DELETE" }).catch(() => {});
    this.session = await newSession(this.base, this.program, this.binary, timeoutMs, () => "");
  }

  /** The program's web content processes. */
  webProcessPids() {
    return childrenOf(this.program.pid).filter((pid) => commandOf(pid).startsWith("WebKitWebProces"));
  }

  /** Ends the driver; a program still running then is killed. */
  async close() {
    this.driver.kill("SIGTERM");
    if (this.program.exitCode === null && this.program.signalCode === null) this.program.kill("SIGKILL");
    await this.exited;
  }
}

/**
 * Starts the program with `--automation` and WebKitWebDriver attached to it.
 * `env` is added to this process's environment for the program.
 */
export async function startWindow({
  program,
  env = {},
  args = [],
  driver = "WebKitWebDriver",
  timeoutMs = 20000,
  automation = true, // false: start without the test option (a session must then fail)
}) {
  const [inspectorPort, driverPort] = [await freePort(), await freePort()];
  const child = spawn(program, [...(automation ? ["--automation"] : []), ...args], {
    env: { ...process.env, ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let programError = "";
  child.stderr.on("data", (d) => {
    programError += d;
  });
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  const stopAll = (d) => {
    d?.kill();
    child.kill("SIGKILL");
  };

  const drv = spawn(driver, [`--port=${driverPort}`, `--target=127.0.0.1:${inspectorPort}`], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let driverError = "";
  drv.stderr.on("data", (d) => {
    driverError += d;
  });
  await new Promise((resolve, reject) => {
    drv.once("spawn", resolve);
    drv.once("error", (e) => reject(new Error(`${driver} could not be started: ${e.message}`)));
  }).catch((e) => {
    stopAll(null);
    throw e;
  });

  const base = `http://127.0.0.1:${driverPort}`;
  try {
    const session = await newSession(base, child, program, timeoutMs, () => driverError);
    return new KovaWindow(base, session, drv, child, exited, () => programError, program);
  } catch (e) {
    stopAll(drv);
    throw new Error(`${e.message} ${programError.slice(-2000)}`);
  }
}

// The session is made once the program listens for its inspector.
async function newSession(base, child, program, timeoutMs, driverError) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    let reply = null;
    try {
      const response = await fetch(`${base}/session`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: program } } } }),
        // A program that does not take automation leaves the request unanswered.
        signal: AbortSignal.timeout(Math.max(500, until - Date.now())),
      });
      reply = await response.json();
      if (response.ok) return reply.value.sessionId;
    } catch {
      // the driver is not listening yet
    }
    if (Date.now() > until || child.exitCode !== null) {
      throw new Error(`no session: ${reply?.value?.message ?? ""} ${driverError()}`);
    }
    await sleep(100);
  }
}
