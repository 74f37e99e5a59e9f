import { describe, expect, it } from "vitest";
import { file } from "./content.test-support";
import { fullImageSources, isHeifGroup, passesFilter, photoGroups } from "./contentGroups";
import { extensionOf, stemOf } from "./contentPaths";

describe("photo groups", () => {
  it.each([
    { files: ["/x/IMG_0002.CR3", "/x/IMG_0002.HIF"], source: "/x/IMG_0002.HIF", full: [["/x/IMG_0002.HIF", "main"], ["/x/IMG_0002.CR3", "display"]], heif: true },
    { files: ["/x/A.CR3", "/x/A.JPG"], source: "/x/A.JPG", full: [["/x/A.JPG", "main"], ["/x/A.CR3", "display"]], heif: false },
    { files: ["/x/A.CR3"], source: "/x/A.CR3", full: [["/x/A.CR3", "display"]], heif: false },
    { files: ["/x/MVI_1.MP4"], source: "/x/MVI_1.MP4", full: [], heif: false },
  ])("$files → preview $source", ({ files, source, full, heif }) => {
    const [group] = photoGroups(files.map((p) => file(p)));
    expect(group?.previewSource.path).toBe(source);
    expect(fullImageSources(group!).map((s) => [s.path, s.kind])).toEqual(full);
    expect(isHeifGroup(group!)).toBe(heif);
  });

  it("groups keep the order of their first file and leave directories out", () => {
    const groups = photoGroups([
      file("/x/B.JPG"),
      { ...file("/x/SUB"), isDirectory: true },
      file("/x/A.JPG"),
      file("/x/B.CR3"),
    ]);
    expect(groups.map((g) => [g.key, g.files.length])).toEqual([["/x/B", 2], ["/x/A", 1]]);
  });

  it.each([
    { path: "/x/.hidden", stem: "/x/.hidden", ext: null, all: true, raw: false, jpegHeif: false },
    { path: "/x/IMG_1.cr3", stem: "/x/IMG_1", ext: "CR3", all: true, raw: true, jpegHeif: false },
    { path: "/x/a.b.HEIC", stem: "/x/a.b", ext: "HEIC", all: true, raw: false, jpegHeif: true },
    { path: "/x/README", stem: "/x/README", ext: null, all: true, raw: false, jpegHeif: false },
  ])("$path: stem, extension and filters", ({ path, stem, ext, all, raw, jpegHeif }) => {
    expect(stemOf(path)).toBe(stem);
    expect(extensionOf(path)).toBe(ext);
    expect([passesFilter(path, "all"), passesFilter(path, "raw"), passesFilter(path, "jpegHeif")]).toEqual([all, raw, jpegHeif]);
  });
});
