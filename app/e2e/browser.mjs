// Browser test: the built front end in Debian's Chromium, served by
// kova-devhost, talking to the real backend through the page bridge.
// Usage: node e2e/browser.mjs PAGE_URL
// Prints "browser: N passed, M failed" and exits non-zero on any failure.
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const pageUrl = process.argv[2];
if (!pageUrl) {
  console.error("usage: node e2e/browser.mjs PAGE_URL");
  process.exit(2);
}

function findChromium() {
  if (process.env.KOVA_CHROMIUM) return process.env.KOVA_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("chromium not found on PATH");
}

const profile = mkdtempSync(join(tmpdir(), "kova-chromium-"));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: findChromium(),
  args: [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}: ${error?.stack ?? error}`);
  }
}
function expect(cond, text) {
  if (!cond) throw new Error(text);
}

try {
  const page = await context.newPage();
  await page.goto(pageUrl);
  await page.waitForFunction(() => Boolean(window.__kovaDev), null, { timeout: 10000 });

  await check("a command round-trips through the bridge", async () => {
    const reply = await page.evaluate(() => window.__kovaDev.commands.discoveryCapabilities());
    expect(reply && reply.auto === true, `unexpected reply ${JSON.stringify(reply)}`);
  });

  await check("a backend error arrives with its kind", async () => {
    const err = await page.evaluate(async () => {
      try {
        await window.__kovaDev.commands.openCodecPage({ component: "hevc-oem", channel: "web" });
        return null;
      } catch (e) {
        return window.__kovaDev.normalizeError(e);
      }
    });
    expect(err && err.kind === "BadRequest", `unexpected error ${JSON.stringify(err)}`);
  });

  const scenario = process.env.KOVA_BROWSER_SCENARIO;
  if (scenario) {
    const { run } = await import(scenario);
    await run({ page, check, expect });
  }
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}

console.log(`browser: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
