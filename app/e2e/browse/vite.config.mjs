// Builds the browse view's test page (never part of the product's bundle)
// into the build folder: `npx vite build --config e2e/browse/vite.config.mjs`.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const here = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  root: here,
  base: "./",
  // The application's public files (its icon, drawn by the shell's frame).
  publicDir: fileURLToPath(new URL("../../public", import.meta.url)),
  logLevel: "warn",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: process.env.KOVA_BROWSE_HARNESS_OUT ?? fileURLToPath(new URL("../../../build/browse-harness", import.meta.url)),
    emptyOutDir: true,
  },
});
