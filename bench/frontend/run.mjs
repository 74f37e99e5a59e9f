// Runs the front-end bench cases: serves the built pages on a loopback port,
// starts Chromium once, and hands each case its page.
//   node run.mjs BUILT_DIR [CASE...]
import { createServer } from "node:http";
import { readFileSync, readdirSync, existsSync } from "node:fs";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// The browser tests' own launcher (and with it the app's playwright-core).
const { launchProfile } = await import(pathToFileURL(join(here, "../../app/e2e/chromium.mjs")).href);
const [built, ...wanted] = process.argv.slice(2);
const cases = readdirSync(here)
  .filter((f) => f.endsWith(".case.mjs"))
  .map((f) => f.replace(/\.case\.mjs$/, ""))
  .filter((name) => wanted.length === 0 || wanted.includes(name));
if (cases.length === 0) {
  console.error(`bench/frontend: no case named ${wanted.join(", ")}`);
  process.exit(2);
}

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".map": "application/json" };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  const file = join(built, path);
  if (!file.startsWith(built) || !existsSync(file)) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const launched = await launchProfile();
const browser = launched.context;

/** One figure beside its goal; `met` is null when the figure has no goal. */
function print(name, rows) {
  console.log(`\n${name}`);
  for (const { label, value, goal, met } of rows) {
    const mark = met === null || met === undefined ? "" : met ? "  ok" : "  MISSED";
    console.log(`  ${label.padEnd(52)} ${String(value).padStart(12)}   ${goal ?? ""}${mark}`);
  }
}

let missed = 0;
try {
  for (const name of cases) {
    const { run } = await import(pathToFileURL(join(here, `${name}.case.mjs`)).href);
    const page = await browser.newPage();
    const rows = await run({ page, url: `${base}/${name}.html` });
    await page.close();
    print(name, rows);
    missed += rows.filter((r) => r.met === false).length;
  }
} finally {
  await launched.close();
  server.close();
}
process.exit(missed ? 1 : 0);
