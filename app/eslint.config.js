// The front end's lint: the layer rules of app/src (who may import whom) and
// the rules of React's hooks. The compiler checks the types; this checks the
// shape of the code that the types cannot see. domain/ is fenced by its own
// tsconfig (no DOM, no React), so it needs no import rule here.
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";

// Paths as they are written in an import of a file one or more levels down.
const under = (folder) => [`**/${folder}`, `**/${folder}/**`];

const dev = { group: under("dev"), message: "Only main.tsx installs the browser tests' hooks." };
const bridgeCalls = {
  group: under("bridge"),
  allowTypeImports: true,
  message: "Views take only types from the bridge; the calls go through a manager.",
};
const queue = { group: under("queue"), message: "Views do not use the camera queue; a manager does." };
const caches = { group: under("caches"), message: "Views do not use the caches; a manager does." };
const views = { group: under("views"), message: "Managers do not import views." };

// One entry per folder, since a later entry's list of restricted imports
// replaces an earlier one's. Tests and their support may cross the layers.
const layers = (folder, patterns) => ({
  files: [`src/${folder}/**/*.{ts,tsx}`],
  ignores: ["src/**/*.test.{ts,tsx}", "src/**/*.test-support.{ts,tsx}"],
  rules: { "no-restricted-imports": ["error", { patterns }] },
});

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**", "e2e/**"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { parser: tseslint.parser },
    plugins: { "react-hooks": reactHooks },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  // Views get state and callbacks: the bridge's types, never its calls, and
  // nothing of the queue or the caches.
  layers("views", [dev, bridgeCalls, queue, caches]),
  // Managers run the work the views show; they never reach back into a view.
  layers("managers", [dev, views]),
  // The browser tests' hooks are installed by main.tsx alone.
  ...["adapters", "bridge", "caches", "domain", "queue", "strings", "styles"].map((folder) => layers(folder, [dev])),
);
