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

const splitPath = (text: string) => text.split(".").map((p) => p.trim()).filter((p) => p !== "");

// `const s = strings().export;` and then `s.summary`: the alias's uses are
// checked too, in files where the name is bound to the table and nothing else.
const ALIAS = /\b(?:const|let|var)\s+([A-Za-z_$][\w$]*)\s*=\s*(?:strings\(\)|STRINGS)((?:\s*\.\s*[A-Za-z_$][\w$]*)*)\s*;/g;

const escapeName = (name: string) => name.replace(/\$/g, "\\$");

function aliasBases(text: string): Map<string, string[][]> {
  const bases = new Map<string, string[][]>();
  for (const match of text.matchAll(ALIAS)) {
    const name = match[1] ?? "";
    bases.set(name, [...(bases.get(name) ?? []), splitPath(match[2] ?? "")]);
  }
  for (const name of [...bases.keys()]) {
    const bindings = text.match(new RegExp(`\\b(?:const|let|var)\\s+${escapeName(name)}\\b|[(,]\\s*${escapeName(name)}\\s*[,):]`, "g")) ?? [];
    if (bindings.length !== (bases.get(name) ?? []).length) bases.delete(name);
  }
  return bases;
}

function missingKeys(text: string): string[] {
  const missing: string[] = [];
  for (const match of text.matchAll(KEY_PATH)) {
    const path = splitPath(match[1] ?? "");
    if (!resolves(path)) missing.push(path.join("."));
  }
  for (const [name, bases] of aliasBases(text)) {
    const use = new RegExp(`(?<![\\w$.])${escapeName(name)}((?:\\s*\\.\\s*[A-Za-z_$][\\w$]*)+)`, "g");
    for (const match of text.matchAll(use)) {
      const rest = splitPath(match[1] ?? "");
      if (!bases.some((base) => resolves([...base, ...rest]))) missing.push([name, ...rest].join("."));
    }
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
    const aliased = `
      function A() { const s = strings().export; return s.summary + s.nosuch; }
      function B() { const s = strings().conflict; return s.title; }
      function C() { const t = strings(); return t.quit.title + t.quit.gone; }`;
    expect(missingKeys(aliased)).toEqual(["s.nosuch", "t.quit.gone"]);
    // A name bound to something else as well is left alone.
    expect(missingKeys("const s = strings().export; const f = (s: X) => s.other;")).toEqual([]);
    expect(Object.keys(sources).length).toBeGreaterThan(5);
  });

  it("every key path in the source exists in the table", () => {
    const missing = Object.entries(sources).flatMap(([file, text]) => missingKeys(text).map((k) => `${file}: ${k}`));
    expect(missing).toEqual([]);
  });
});
