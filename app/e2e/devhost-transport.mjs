// The loopback test host behaves as the window does where the page can tell:
// the code awaiting a reply runs before the channel message sent after that
// reply is handled (the page's own bridge in Chromium, over kova-devhost), and
// quit_app ends the host with status 0 leaving no temporary file mid-export.
// Usage: node e2e/devhost-transport.mjs PAGE_URL CAMERA_DIR_PREFIX ORDERING_OUT EXPORT_OUT
// (the host's pid comes in KOVA_DEVHOST_PID). Prints "devhost-transport: N passed, M failed".
import { createChecks } from "./checks.mjs";
import { launchProfile } from "./chromium.mjs";
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const [pageUrl, cameraDir, orderingOut, exportOut] = process.argv.slice(2);
const hostPid = Number(process.env.KOVA_DEVHOST_PID);
const small = Array.from({ length: 24 }, (_, i) => `S${i + 1}.JPG`);
for (const name of small) writeFileSync(join(orderingOut, name), "already here");
const parts = (dir) => (existsSync(dir) ? readdirSync(dir).filter((n) => n.startsWith(".kova-part-")) : []);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

const checks = createChecks("devhost-transport");
const check = checks.that;

const browser = await launchProfile();
const { context } = browser;
try {
  const page = await context.newPage();
  await page.goto(pageUrl);
  await page.waitForFunction(() => Boolean(window.__kovaDev), null, { timeout: 10000 });
  const connected = await page.evaluate(async () => {
    const cams = await window.__kovaDev.commands.discoverCameras({});
    return Boolean(await window.__kovaDev.commands.connectCamera({ udn: cams[0].udn }));
  });
  check("the page connects to camera-sim", connected);

  const got = await page.evaluate(
    async ([paths, out]) => {
      const api = window.__kovaDev.api.exportsApi;
      const order = [];
      let finished;
      const ended = new Promise((r) => (finished = r));
      await api.start({ target: { kind: "path", path: out }, paths }, async (m) => {
        if (m.event === "conflict") {
          const name = m.cameraFileName;
          const answered = api.resolveConflict(m.jobId, "skip", false);
          for (let i = 0; i < 30; i++) window.__kovaDev.commands.discoveryCapabilities().catch(() => {});
          await answered;
          order.push("answered " + name);
        } else if (m.event === "fileDone") {
          order.push("done " + m.result.path.split("/").pop());
        } else if (m.event === "finished") {
          finished(m.state);
        }
      });
      const state = await Promise.race([ended, new Promise((r) => setTimeout(() => r("timeout"), 15000))]);
      return { order, state };
    },
    [small.map((n) => `${cameraDir}/${n}`), orderingOut],
  );
  const bad = small.filter((n) => !(got.order.indexOf("answered " + n) >= 0 && got.order.indexOf("answered " + n) < got.order.indexOf("done " + n)));
  check("each reply's awaiting code ran before the next channel message", bad.length === 0, got);
  check("the export of skipped files finished", got.state !== "timeout", got.state);

  await page.evaluate(
    async ([path, out]) => {
      window.__progress = [];
      await window.__kovaDev.api.exportsApi.start({ target: { kind: "path", path: out }, paths: [path] }, (m) => window.__progress.push(m));
    },
    [`${cameraDir}/BIG.JPG`, exportOut],
  );
  await page.waitForFunction(() => window.__progress.some((m) => m.event === "progress" && m.bytesTransferred > 0), null, { timeout: 10000 });
  check("an export is mid-file with a temporary file", parts(exportOut).length === 1, readdirSync(exportOut));
  // Not awaited: the host may end before its reply leaves.
  await page.evaluate(() => {
    window.__kovaDev.commands.quitApp().catch(() => {});
  });
  for (let i = 0; i < 100 && alive(hostPid); i++) await sleep(100);
  check("quit_app ends the host", !alive(hostPid));
  check("no .kova-part- file is left", parts(exportOut).length === 0, readdirSync(exportOut));
} finally {
  await browser.close();
}
checks.finish();
process.exit(process.exitCode);
