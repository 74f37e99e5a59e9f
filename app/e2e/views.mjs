// Views in Debian's Chromium: the shell over the in-page fake backend (the
// test page built from e2e/harness) for scripted cases, and the real backend
// through kova-devhost with the simulated camera. Screenshots of both themes
// at four widths go to SHOTS_DIR.
// Usage: node e2e/views.mjs HARNESS_DIR SHOTS_DIR [DEVHOST_URL]
// Prints "views: N passed, M failed" and exits non-zero on any failure.
import { createChecks } from "./checks.mjs";
import { launchBrowser } from "./chromium.mjs";
import { mkdirSync } from "node:fs";
import { serve } from "./browse/serve.mjs";
import { runFakeCases } from "./views-fake.mjs";
import { runRealCases } from "./views-real.mjs";

const [harnessDir, shotsDir, devhostUrl] = process.argv.slice(2);
if (!harnessDir || !shotsDir) {
  console.error("usage: node e2e/views.mjs HARNESS_DIR SHOTS_DIR [DEVHOST_URL]");
  process.exit(2);
}
mkdirSync(shotsDir, { recursive: true });


// The test page over loopback: module scripts do not load from file URLs.
const server = await serve(harnessDir);
const harnessUrl = server.url;

const browser = await launchBrowser();

const { check, expect, fail, finish } = createChecks("views");

/** A fresh page; errors on the page fail the case that is running. */
async function openPage(url, { width = 1000, height = 700, colorScheme = "light" } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && !/Failed to load resource/.test(message.text())) problems.push(`console: ${message.text()}`);
  });
  await page.goto(url);
  return { page, context, problems };
}

const WIDTHS = [1000, 839, 599, 400];

try {
  await runFakeCases({ harnessUrl, openPage, check, expect, shotsDir, widths: WIDTHS });
  if (devhostUrl) await runRealCases({ devhostUrl, openPage, check, expect, shotsDir, widths: WIDTHS });
  else {
    fail("the real backend cases need kova-devhost's URL");
  }
} finally {
  await browser.close();
  server.close();
}

finish();
process.exit(process.exitCode);
