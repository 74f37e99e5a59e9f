import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// main.tsx loads the interface (start.tsx) by a dynamic import once the
// channel to the program is open; the page's head names that chunk too, so it
// is fetched beside the first module instead of after it has run.
function preloadInterface(): Plugin {
  return {
    name: "kova-preload-interface",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const bundle = ctx.bundle ?? {};
        const chunk = Object.values(bundle).find(
          (c) => c.type === "chunk" && (c.facadeModuleId ?? "").endsWith("/src/start.tsx"),
        );
        if (!chunk || chunk.type !== "chunk") throw new Error("the interface's chunk (src/start.tsx) is not in the bundle");
        // With the chunks it imports, except the first module, which the page loads anyway.
        const files = [chunk.fileName, ...chunk.imports.filter((f) => {
          const c = bundle[f];
          return !(c?.type === "chunk" && c.isEntry);
        })];
        return files.map((file) => ({
          tag: "link",
          attrs: { rel: "modulepreload", crossorigin: true, href: `./${file}` },
          injectTo: "head" as const,
        }));
      },
    },
  };
}

// The page is loaded from the program's own URL scheme and from a loopback
// test host, so every asset URL stays relative to the page.
export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss(), preloadInterface()],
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
