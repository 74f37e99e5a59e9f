import { describe, expect, it } from "vitest";
import { crumbsOf } from "./Breadcrumbs";
import { baseName, formatTagOf } from "./contentView";
import { fileNameOf } from "../../strings";

const dir = "/ccapi/ver120/contents/sd/100CANON";

describe("names from the camera as the page shows them", () => {
  it.each([
    ["a photo", `${dir}/IMG_0001.JPG`, "IMG_0001", "JPG", "IMG_0001.JPG"],
    ["a name made of two dots", `${dir}/..`, "..", "..", ".."],
    ["a name made of one dot", `${dir}/.`, ".", ".", "."],
    ["a hidden name", `${dir}/.hidden`, ".hidden", ".hidden", ".hidden"],
    ["no extension", `${dir}/README`, "README", "README", "README"],
    ["escapes", `${dir}/caf%C3%A9.JPG`, "café", "JPG", "café.JPG"],
    ["escapes that are not UTF-8", `${dir}/caf%E9.JPG`, "caf%E9", "JPG", "caf%E9.JPG"],
    ["a lone percent sign", `${dir}/100%.JPG`, "100%", "JPG", "100%.JPG"],
  ])("%s", (_what, path, shown, tag, file) => {
    expect(baseName(path)).toBe(shown);
    expect(formatTagOf(path)).toBe(tag);
    expect(formatTagOf(path)).not.toContain("/");
    expect(fileNameOf(path)).toBe(file);
  });
});

describe("breadcrumbs", () => {
  const storages = [{ name: "sd", path: "/ccapi/ver120/contents/sd" }];

  it("a shallow folder shows every level", () => {
    expect(crumbsOf(`${dir}/a/b/c`, storages).map((c) => c.label)).toEqual(["sd", "100CANON", "a", "b", "c"]);
  });

  it("a deep folder shows the storage, a gap and its last levels, each entering its own folder", () => {
    const crumbs = crumbsOf(`${dir}/a/b/c/d%20e`, storages);
    expect(crumbs.map((c) => c.label)).toEqual(["sd", "…", "b", "c", "d e"]);
    expect(crumbs.map((c) => c.path)).toEqual(["/ccapi/ver120/contents/sd", "", `${dir}/a/b`, `${dir}/a/b/c`, `${dir}/a/b/c/d%20e`]);
  });

  it("20,000 levels cost a handful of crumbs", () => {
    const deep = `/ccapi/ver120/contents/sd${"/x".repeat(20_000)}`;
    const crumbs = crumbsOf(deep, storages);
    expect(crumbs.length).toBe(5);
    expect(crumbs.at(-1)!.path).toBe(deep);
  });
});
