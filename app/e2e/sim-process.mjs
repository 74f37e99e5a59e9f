// camera-sim as a child of a browser scenario, so the scenario can take the
// camera away and bring it back on the same port (with other fault rules).
import { spawn } from "node:child_process";

/**
 * Starts camera-sim; resolves once it prints its URL. With `onRequest`, it
 * logs every request and each log line is passed on as it comes.
 */
export function startCamera({ program, card, port, faults, onRequest }) {
  const args = ["--card", card, "--port", String(port), ...(faults ? ["--faults", faults] : []), ...(onRequest ? ["--log"] : [])];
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
