// Browser scenario: the camera and export managers against the real backend
// and the simulated camera, which this scenario starts, stops and starts
// again on the same port. Run by e2e/browser.mjs (see scripts/tests/managers.sh).
// Needs KOVA_SIM, KOVA_SIM_PORT, KOVA_TEST_CARD, KOVA_SIM_FAULTS, KOVA_EXPORT_DIR.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { startCamera as startSim, stopCamera } from "./sim-process.mjs";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};

/** camera-sim on the fixed port, with the suite's fault rules. */
const startCamera = () =>
  startSim({ program: env("KOVA_SIM"), card: env("KOVA_TEST_CARD"), port: env("KOVA_SIM_PORT"), faults: env("KOVA_SIM_FAULTS") });

const digest = (path) => createHash("sha256").update(readFileSync(path)).digest("hex");

export async function run({ page, check, expect }) {
  let sim = await startCamera();
  const phase = () => page.evaluate(() => window.__kovaDev.managers().camera.phase().kind);
  const waitPhase = (kind, timeout) =>
    page.waitForFunction((k) => window.__kovaDev.managers().camera.phase().kind === k, kind, { timeout, polling: 100 });

  try {
    await check("the camera manager discovers and connects", async () => {
      const udn = await page.evaluate(async () => {
        const { camera } = window.__kovaDev.managers();
        const found = await camera.discover({ timeoutMs: 6000 });
        if (!found.length) throw new Error("no camera found");
        await camera.connectTo(found[0].udn);
        return found[0].udn;
      });
      expect((await phase()) === "connected", `phase ${await phase()}`);
      expect(udn, "no udn");
    });

    await check("the event tick polls the camera while connected", async () => {
      await page.waitForFunction(
        () => window.__kovaDev.managers().calls.some((c) => c.cmd === "watchEvents" || c.cmd === "pollEvents"),
        null,
        { timeout: 8000, polling: 200 },
      );
    });

    await check("the camera going away starts a reconnection; the heal step reconnects once it is back", async () => {
      await stopCamera(sim);
      sim = null;
      await waitPhase("reconnecting", 15000);
      // Let a heal step or two fail against the absent camera.
      await page.waitForTimeout(6000);
      expect((await phase()) === "reconnecting", `phase ${await phase()} while the camera is away`);
      sim = await startCamera();
      await waitPhase("connected", 15000);
      const reconnects = await page.evaluate(() => window.__kovaDev.managers().calls.filter((c) => c.cmd === "connect" && c.error === null).length);
      expect(reconnects >= 2, `${reconnects} successful connects`);
    });

    const folder = "sd/DCIM/100CANON";
    const names = ["IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG", "IMG_0004.JPG"];
    const exportDir = env("KOVA_EXPORT_DIR");

    await check("an export cut by a camera fault is resumed by the heal step and ends byte-identical", async () => {
      const paths = await page.evaluate(async (wanted) => {
        const { queue } = window.__kovaDev.managers();
        let items = await queue.contentsApi.list(null);
        for (let depth = 0; depth < 4; depth += 1) {
          const files = items.filter((i) => !i.isDirectory && wanted.some((w) => i.path.endsWith(`/100CANON/${w}`)));
          if (files.length) return files.map((i) => i.path);
          const dir = items.find((i) => i.isDirectory && /\/(sd|100CANON)$/.test(i.path)) ?? items.find((i) => i.isDirectory);
          if (!dir) break;
          items = await queue.contentsApi.list(dir.path);
        }
        return [];
      }, names);
      expect(paths.length === names.length, `found ${JSON.stringify(paths)}`);

      // The test host answers the folder dialog with the export folder.
      const started = await page.evaluate((list) => window.__kovaDev.managers().exportWithPicker(list), paths);
      expect(started, "the folder picker chose no folder");
      const target = await page.evaluate(() => window.__kovaDev.managers().exports.getState().target);
      expect(target && target.kind === "path" && target.path === exportDir, `target ${JSON.stringify(target)}`);
      // The fault ends the first round with files lost to the connection...
      await page.waitForFunction(() => window.__kovaDev.managers().exports.getState().lastRunState === "Interrupted", null, {
        timeout: 20000,
        polling: 100,
      });
      // ...and the heal step resumes them within a step or two.
      await page.waitForFunction(
        () => {
          const { exports } = window.__kovaDev.managers();
          return exports.phase().kind === "settled" && exports.getState().lastRunState === "Completed";
        },
        null,
        { timeout: 20000, polling: 100 },
      );
      const report = await page.evaluate(() => {
        const { exports, toasts } = window.__kovaDev.managers();
        return { results: exports.results(), toasts: toasts.map((t) => t.text) };
      });
      expect(report.results.length === names.length && report.results.every((r) => r.outcome === "Succeeded"), JSON.stringify(report.results));
      expect(report.toasts.some((t) => t.startsWith("相机回来了，继续传")), `toasts ${JSON.stringify(report.toasts)}`);

      const written = readdirSync(exportDir);
      expect(!written.some((n) => n.startsWith(".kova-part-")), `left-over temporary files: ${written}`);
      for (const name of names) {
        expect(written.includes(name), `${name} missing from ${written}`);
        expect(digest(join(exportDir, name)) === digest(join(env("KOVA_TEST_CARD"), folder, name)), `${name} differs from the card`);
      }
    });

    await check("at most one queued camera command was in flight at any time", async () => {
      const { count, most } = await page.evaluate(() => {
        const m = window.__kovaDev.managers();
        return { count: m.calls.length, most: m.mostInFlight() };
      });
      expect(count > 5, `only ${count} queued commands logged`);
      expect(most === 1, `${most} queued commands in flight at once`);
    });
  } finally {
    if (sim) await stopCamera(sim);
  }
}
