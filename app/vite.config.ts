import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The page is loaded from the program's own URL scheme and from a loopback
// test host, so every asset URL stays relative to the page.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
  },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    // Pure modules run in plain Node; a test that needs a DOM says so with
    // a `// @vitest-environment happy-dom` line at its top.
    environment: "node",
  },
});
