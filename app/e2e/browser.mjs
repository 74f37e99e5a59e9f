// Browser test: the built front end in Debian's Chromium, served by
// kova-devhost, talking to the real backend through the page bridge.
// Usage: node e2e/browser.mjs PAGE_URL
// Prints "browser: N passed, M failed" and exits non-zero on any failure.
import { createChecks } from "./checks.mjs";
import { launchProfile } from "./chromium.mjs";

const pageUrl = process.argv[2];
if (!pageUrl) {
  console.error("usage: node e2e/browser.mjs PAGE_URL");
  process.exit(2);
}


const browser = await launchProfile();
const { context } = browser;

const { check, expect, finish } = createChecks("browser");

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
  await browser.close();
}

finish();
process.exit(process.exitCode);
