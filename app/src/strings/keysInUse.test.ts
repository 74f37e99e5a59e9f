// Every `strings().a.b` (or `STRINGS.a.b`) path written anywhere in the page's
// source must name a member of the table; a typo would otherwise render
// "undefined" only when that view shows up.
import { describe, expect, it } from "vitest";
import { STRINGS } from "./table";

const sources = import.meta.glob(["../**/*.ts", "../**/*.tsx", "!../**/*.test.ts", "!../**/*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

const KEY_PATH = /\b(?:strings\(\)|STRINGS)((?:\s*\.\s*[A-Za-z_$][\w$]*)+)/g;

function resolves(path: string[]): boolean {
  let node: unknown = STRINGS;
  for (const part of path) {
    // Past a text come the string's own methods (`.replace(...)`).
    if (typeof node === "string") return true;
    if (typeof node !== "object" || node === null || !Object.prototype.hasOwnProperty.call(node, part)) return false;
    node = (node as Record<string, unknown>)[part];
  }
  return true;
}

function missingKeys(text: string): string[] {
  const missing: string[] = [];
  for (const match of text.matchAll(KEY_PATH)) {
    const path = (match[1] ?? "").split(".").map((p) => p.trim()).filter((p) => p !== "");
    if (!resolves(path)) missing.push(path.join("."));
  }
  return missing;
}

describe("keys in use", () => {
  it("the scanner finds wrong paths and accepts right ones", () => {
    const sample = `
      const a = strings().browse.pausedBudget;
      const b = strings().error.kind[kind];
      const c = STRINGS.browse.formatTag.replace("x", "y");
      const d = strings()
        .browse.noSuchText;
      const e = strings().settings.theme.toString;`;
    expect(missingKeys(sample)).toEqual(["browse.noSuchText", "settings.theme.toString"]);
    expect(Object.keys(sources).length).toBeGreaterThan(5);
  });

  it("every key path in the source exists in the table", () => {
    const missing = Object.entries(sources).flatMap(([file, text]) => missingKeys(text).map((k) => `${file}: ${k}`));
    expect(missing).toEqual([]);
  });
});
