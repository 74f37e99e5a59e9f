import { describe, expect, it } from "vitest";
import { dir, file } from "./content.test-support";
import { mergeSortedItems, sortItems } from "./contentSort";

const paths = (items: { path: string }[]) => items.map((i) => i.path);

describe("listing order", () => {
  it.each([
    {
      name: "directories first, then files in descending natural order",
      input: [file("/x/IMG_0002.JPG"), file("/x/IMG_0002.CR3"), file("/x/IMG_0001.JPG"), dir("/x/SUB")],
      want: ["/x/SUB", "/x/IMG_0002.JPG", "/x/IMG_0002.CR3", "/x/IMG_0001.JPG"],
    },
    { name: "numbers by value: IMG_10 before IMG_9", input: [file("/x/IMG_9.JPG"), file("/x/IMG_10.JPG")], want: ["/x/IMG_10.JPG", "/x/IMG_9.JPG"] },
    { name: "directories ascend by value", input: [dir("/x/10A"), dir("/x/9A"), dir("/x/100A")], want: ["/x/9A", "/x/10A", "/x/100A"] },
    { name: "case is ignored", input: [file("/x/b.jpg"), file("/x/A.JPG"), file("/x/c.JPG")], want: ["/x/c.JPG", "/x/b.jpg", "/x/A.JPG"] },
    { name: "accents are ignored", input: [file("/x/é2.jpg"), file("/x/e1.jpg"), file("/x/e3.jpg")], want: ["/x/e3.jpg", "/x/é2.jpg", "/x/e1.jpg"] },
    {
      name: "equal under the collation: code units ascending in both halves",
      input: [file("/x/img_1.jpg"), file("/x/IMG_1.JPG"), dir("/x/b"), dir("/x/B")],
      want: ["/x/B", "/x/b", "/x/IMG_1.JPG", "/x/img_1.jpg"],
    },
    { name: "leading zeros compare by value", input: [file("/x/IMG_002.JPG"), file("/x/IMG_10.JPG"), file("/x/IMG_1.JPG")], want: ["/x/IMG_10.JPG", "/x/IMG_002.JPG", "/x/IMG_1.JPG"] },
    { name: "punctuation before digits and letters", input: [dir("/x/a1"), dir("/x/a_"), dir("/x/ab")], want: ["/x/a_", "/x/a1", "/x/ab"] },
  ])("$name", ({ input, want }) => {
    expect(paths(sortItems(input))).toEqual(want);
  });

  const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  it.each([
    ["Вa", "бb"],
    ["Øb", "øa"],
    ["Ωb", "ωa"],
    ["ÉTÉ2", "été10"],
    ["Straße", "STRASSE1"],
  ])("letter case is ignored beyond ASCII as the collator ignores it: %s, %s", (a, b) => {
    const want = [a, b].sort(collator.compare).map((n) => `/x/${n}`);
    expect(paths(sortItems([dir(`/x/${a}`), dir(`/x/${b}`)]))).toEqual(want);
    expect(paths(sortItems([dir(`/x/${b}`), dir(`/x/${a}`)]))).toEqual(want);
  });

  it("merging a page gives the order of a full sort and replaces items by path", () => {
    const all = Array.from({ length: 250 }, (_, i) => file(`/d/IMG_${String(i + 1).padStart(4, "0")}.${i % 2 ? "CR3" : "JPG"}`));
    const first = sortItems(all.slice(200));
    const second = mergeSortedItems(first, all.slice(100, 200));
    const replaced = file("/d/IMG_0201.JPG", { size: 5 });
    const third = mergeSortedItems(second, [...all.slice(0, 100), replaced]);
    expect(paths(third)).toEqual(paths(sortItems(all)));
    expect(third.find((i) => i.path === "/d/IMG_0201.JPG")?.size).toBe(5);
  });
});
