// camera-sim as a child of a browser scenario, so the scenario can take the
// camera away and bring it back on the same port (with other fault rules).
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

/**
 * Starts camera-sim; resolves once it prints its URL. With `onRequest`, it
 * logs every request and each log line is passed on as it comes; `extra`
 * holds further arguments (a latency, say).
 */
export function startCamera({ program, card, port, faults, onRequest, extra = [] }) {
  const args = ["--card", card, "--port", String(port), ...(faults ? ["--faults", faults] : []), ...(onRequest ? ["--log"] : []), ...extra];
  const sim = spawn(program, args, { stdio: ["ignore", "pipe", onRequest ? "pipe" : "inherit"] });
  if (onRequest) {
    let rest = "";
    sim.stderr.on("data", (chunk) => {
      const lines = (rest + chunk).split("\n");
      rest = lines.pop();
      for (const line of lines) onRequest(line);
    });
  }
  return new Promise((resolve, reject) => {
    sim.once("error", reject);
    sim.once("exit", (code) => reject(new Error(`camera-sim ended with ${code}`)));
    sim.stdout.once("data", () => resolve(sim));
  });
}

export function stopCamera(sim) {
  return new Promise((resolve) => {
    sim.removeAllListeners("exit");
    sim.once("exit", resolve);
    sim.kill("SIGTERM");
  });
}

/**
 * camera-sim on one port, which a scenario takes away and brings back, each
 * time with the fault rules it needs (written as WORK/faults-N.json; none:
 * an empty list).
 */
export function cameraOnPort({ program, card, port, work, onRequest, extra = [] }) {
  let sim = null;
  let written = 0;
  return {
    async bring(rules = []) {
      written += 1;
      const faults = join(work, `faults-${written}.json`);
      writeFileSync(faults, JSON.stringify({ rules }));
      sim = await startCamera({ program, card, port, faults, onRequest, extra });
    },
    async take() {
      if (sim) await stopCamera(sim);
      sim = null;
    },
  };
}
