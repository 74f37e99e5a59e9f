// Builds every bench page (bench/frontend/*.html) against the app's sources.
// Plain object: this folder has no node_modules of its own.
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const pages = Object.fromEntries(
  readdirSync(here)
    .filter((f) => f.endsWith(".html"))
    .map((f) => [f.replace(/\.html$/, ""), join(here, f)]),
);

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  build: { rollupOptions: { input: pages }, target: "es2022" },
};
