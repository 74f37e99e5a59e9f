import { describe, expect, it } from "vitest";
import { file } from "./content.test-support";
import { currentDaySections, selectedSize } from "./contentDerived";
import { contentReducer, initialContentState, type ContentAction, type ContentState } from "./contentModel";
import { dayCheckState, dayPaths } from "./contentSelection";

function run(actions: ContentAction[], state = initialContentState("/d")): ContentState {
  return actions.reduce(contentReducer, state);
}

const listing = (paths: string[], extra: Partial<Extract<ContentAction, { type: "listingSucceeded" }>> = {}): ContentAction => ({
  type: "listingSucceeded",
  items: paths.map((p) => file(p)),
  observedAt: 1,
  ...extra,
});

const open = (paths: string[]) => run([{ type: "sessionEstablished" }, listing(paths)]);
const names = (n: number) => Array.from({ length: n }, (_, i) => `/d/IMG_${String(i + 1).padStart(4, "0")}.JPG`);

describe("listings and the epoch", () => {
  it("an identical relisting keeps the item list, the previews and the epoch", () => {
    const s1 = run([{ type: "previewReady", path: "/d/A.JPG", url: "blob:a", rotation: 0 }], open(["/d/A.JPG", "/d/B.JPG"]));
    const s2 = run([{ type: "reloadRequested" }, listing(["/d/B.JPG", "/d/A.JPG"], { observedAt: 9 })], s1);
    expect(s2.listing.kind === "ready" && s2.listing.items).toBe(s1.listing.kind === "ready" && s1.listing.items);
    expect(s2.listing.kind === "ready" && s2.listing.observedAt).toBe(9);
    expect(s2.previews).toBe(s1.previews);
    expect(s2.listingEpoch).toBe(s1.listingEpoch);
  });

  it("a complete listing without one earlier file raises the epoch, drops its preview and size, and moves its date", () => {
    const s1 = run(
      [
        { type: "previewReady", path: "/d/A.JPG", url: "blob:a", rotation: 0 },
        { type: "sizesLoaded", entries: [{ path: "/d/A.JPG", size: 10 }] },
        { type: "datesLoaded", entries: [{ path: "/d/A.JPG", lastModified: "Sat, 5 Oct 2024 10:00:00" }] },
      ],
      open(["/d/A.JPG", "/d/A.CR3", "/d/B.JPG"]),
    );
    const s2 = run([listing(["/d/A.CR3", "/d/B.JPG"])], s1);
    expect(s2.listingEpoch).toBe(s1.listingEpoch + 1);
    expect(s2.previews.has("/d/A.JPG")).toBe(false);
    expect(s2.sizes.has("/d/A.JPG")).toBe(false);
    expect(s2.dates.get("/d/A.CR3")).toBe("Sat, 5 Oct 2024 10:00:00");
  });

  it("pages: the first shows at once as partial, appended pages merge, the final complete listing changes nothing", () => {
    const all = names(300);
    const s1 = run([{ type: "sessionEstablished" }, listing(all.slice(200), { complete: false, keepFirstPreviews: true })]);
    expect(s1.listingComplete).toBe(false);
    const s2 = run([{ type: "listingAppended", items: all.slice(100, 200).map((p) => file(p)) }, { type: "listingAppended", items: all.slice(0, 100).map((p) => file(p)) }], s1);
    const final = run([listing(all)], s2);
    expect(final.listing.kind === "ready" && final.listing.items).toBe(s2.listing.kind === "ready" && s2.listing.items);
    expect(final.listingComplete).toBe(true);
    expect(final.listingEpoch).toBe(s2.listingEpoch);
    expect(final.listing.kind === "ready" && final.listing.items[0]?.path).toBe("/d/IMG_0300.JPG");
  });

  it("a known listing shows at once, takes previews, keeps its files while pages of a new one merge in; the complete one removes", () => {
    const known = names(3);
    const s1 = run(
      [{ type: "enteredDirectory", directory: "/d", cached: known.map((p) => file(p)) }, { type: "previewReady", path: known[0] as string, url: "blob:a", rotation: 0 }],
      open(["/e/X.JPG"]),
    );
    expect(s1.listing.kind === "ready" && s1.listing.items.map((i) => i.path)).toEqual([...known].reverse());
    expect(s1.previews.get(known[0] as string)?.kind).toBe("ready");
    // The camera now holds IMG_0002 to IMG_0004: its first page brings the new file only.
    const s2 = run([listing(["/d/IMG_0004.JPG"], { complete: false, keepFirstPreviews: true })], s1);
    expect(s2.listing.kind === "ready" && s2.listing.items.map((i) => i.path)).toEqual(["/d/IMG_0004.JPG", ...[...known].reverse()]);
    expect(s2.listingComplete).toBe(false);
    expect(s2.listingEpoch).toBe(s1.listingEpoch);
    const s3 = run([listing(["/d/IMG_0002.JPG", "/d/IMG_0003.JPG", "/d/IMG_0004.JPG"])], s2);
    expect(s3.listing.kind === "ready" && s3.listing.items.map((i) => i.path)).toEqual(["/d/IMG_0004.JPG", "/d/IMG_0003.JPG", "/d/IMG_0002.JPG"]);
    expect(s3.previews.has(known[0] as string)).toBe(false);
    expect(s3.listingEpoch).toBe(s2.listingEpoch + 1);
  });

  it.each([
    { name: "session begin with items shown", actions: [{ type: "sessionEstablished" }] as ContentAction[], raised: true },
    { name: "a failed listing", actions: [{ type: "listingFailed", reason: "listFailed", message: "x" }] as ContentAction[], raised: true },
    { name: "a reload keeps the shown items", actions: [{ type: "reloadRequested" }] as ContentAction[], raised: false },
    { name: "another directory", actions: [{ type: "enteredDirectory", directory: "/e", cached: null }] as ContentAction[], raised: true },
  ])("epoch after $name", ({ actions, raised }) => {
    const s1 = open(["/d/A.JPG"]);
    expect(run(actions, s1).listingEpoch - s1.listingEpoch).toBe(raised ? 1 : 0);
  });

  it("preview results are taken only for listed paths and only with a session", () => {
    const s1 = run([{ type: "previewReady", path: "/elsewhere/X.JPG", url: "blob:x", rotation: 0 }], open(["/d/A.JPG"]));
    expect(s1.previews.size).toBe(0);
    const s2 = run([{ type: "sessionLost" }, { type: "previewLoading", path: "/d/A.JPG" }], s1);
    expect(s2.previews.size).toBe(0);
    expect(s2.lastDirectory).toBe("/d");
  });

  it("the root lists one directory per storage", () => {
    const storage = (name: string) => ({ name, path: `/ccapi/ver120/contents/${name}`, readWrite: true, maxSize: 0, spaceSize: 0, contentsNumber: 0, isCameraCurrent: false, isViewed: false });
    const s = run([{ type: "sessionEstablished" }, { type: "storagesUpdated", storages: [storage("sd2"), storage("sd")] }, { type: "rootRequested" }], initialContentState(null));
    expect(s.listing.kind === "ready" && s.listing.items.map((i) => [i.path, i.isDirectory])).toEqual([
      ["/ccapi/ver120/contents/sd", true],
      ["/ccapi/ver120/contents/sd2", true],
    ]);
    expect(s.firstPreviewsSettled).toBe(true);
  });
});

describe("selection", () => {
  const paths = ["/d/F.JPG", "/d/E.JPG", "/d/E.CR3", "/d/D.JPG", "/d/C.JPG", "/d/B.JPG"];
  const click = (path: string, shift = false, meta = false): ContentAction => ({ type: "clickPreview", path, modifiers: { shift, meta } });

  it.each([
    { name: "a group click selects the whole group", clicks: [click("/d/E.CR3")], want: ["/d/E.JPG", "/d/E.CR3"], anchor: "/d/E.JPG" },
    { name: "a second click removes it", clicks: [click("/d/E.JPG"), click("/d/E.JPG")], want: [], anchor: "/d/E.JPG" },
    { name: "Shift with no anchor selects just the clicked group", clicks: [click("/d/D.JPG", true)], want: ["/d/D.JPG"], anchor: "/d/D.JPG" },
    {
      name: "Shift replaces the selection with the range",
      clicks: [click("/d/B.JPG"), click("/d/F.JPG"), click("/d/C.JPG", true)],
      want: ["/d/E.JPG", "/d/E.CR3", "/d/D.JPG", "/d/C.JPG", "/d/F.JPG"].sort(),
      anchor: "/d/F.JPG",
    },
    {
      name: "Shift+meta appends the range",
      clicks: [click("/d/B.JPG"), click("/d/D.JPG"), click("/d/E.JPG", true, true)],
      want: ["/d/B.JPG", "/d/D.JPG", "/d/E.JPG", "/d/E.CR3"].sort(),
      anchor: "/d/D.JPG",
    },
    { name: "a path outside the groups changes nothing", clicks: [click("/x/nope.JPG")], want: [], anchor: null },
  ])("$name", ({ clicks, want, anchor }) => {
    const s = run(clicks, open(paths));
    expect([...s.selection.selected].sort()).toEqual([...want].sort());
    expect(s.selection.anchor).toBe(anchor);
  });

  it("a day checkbox adds its filtered files and shows all, some or none", () => {
    const s0 = run(
      [
        { type: "datesLoaded", entries: paths.map((p) => ({ path: p, lastModified: "Sat, 5 Oct 2024 10:00:00" })) },
        { type: "setFormatFilter", filter: "raw" },
      ],
      open(paths),
    );
    const day = currentDaySections(s0).sections[0]!;
    expect(dayPaths(day, "raw")).toEqual(["/d/E.CR3"]);
    expect(dayCheckState(day, "raw", s0.selection)).toBe("none");
    const s1 = run([{ type: "selectMany", paths: dayPaths(day, "raw"), on: true }], s0);
    expect(s1.selection).toEqual({ selected: ["/d/E.CR3"], anchor: "/d/E.CR3" });
    expect(dayCheckState(day, "raw", s1.selection)).toBe("all");
    expect(dayCheckState(day, "all", s1.selection)).toBe("some");
    expect(run([{ type: "selectMany", paths: ["/x/other.CR3"], on: true }], s1)).toBe(s1);
  });

  it("the selected size is known only when every size is, and a complete listing drops gone paths", () => {
    const s1 = run([click("/d/E.JPG"), { type: "sizesLoaded", entries: [{ path: "/d/E.JPG", size: 3 }, { path: "/d/E.CR3", size: null }] }], open(paths));
    expect(selectedSize(s1)).toBeNull();
    const s2 = run([{ type: "sizesLoaded", entries: [{ path: "/d/E.CR3", size: 4 }] }], s1);
    expect(selectedSize(s2)).toBe(7);
    const s3 = run([listing(paths.filter((p) => p !== "/d/E.CR3"))], s2);
    expect(s3.selection.selected).toEqual(["/d/E.JPG"]);
  });
});

describe("deletion run", () => {
  it("follows the frozen list, ignores foreign paths, and settles by removing the deleted files", () => {
    const s0 = open(["/d/A.JPG", "/d/B.JPG", "/d/C.JPG"]);
    const s1 = run(
      [
        { type: "deleteBegan", paths: ["/d/A.JPG", "/d/B.JPG", "/d/C.JPG"] },
        { type: "deleteEvent", event: { event: "started", total: 3 } },
        { type: "deleteEvent", event: { event: "fileDone", done: 1, total: 3, path: "/d/A.JPG", outcome: "Deleted" } },
        { type: "deleteEvent", event: { event: "fileDone", done: 2, total: 3, path: "/elsewhere.JPG", outcome: "Deleted" } },
      ],
      s0,
    );
    expect([s1.delete.done, s1.delete.entries.length, s1.delete.phase]).toEqual([1, 1, "running"]);
    const summary = { total: 3, deleted: 2, alreadyGone: 0, protected: 1, storageUnavailable: 0, busy: 0, interrupted: 0, cancelled: 0, failed: 0 };
    const s2 = run([{ type: "deleteEvent", event: { event: "finished", summary } }, { type: "deleteSettled", paths: ["/d/A.JPG", "/d/C.JPG"] }], s1);
    expect(s2.delete.settled).toBe(true);
    expect(s2.listing.kind === "ready" && s2.listing.items.map((i) => i.path)).toEqual(["/d/B.JPG"]);
    expect(s2.listingEpoch).toBe(s0.listingEpoch + 1);
  });

  it("a camera that drops mid-run: the run keeps its reports across the lost and new session, and the selection follows what is left", () => {
    const paths = names(10);
    const done = (k: number, outcome: "Deleted" | "Interrupted"): ContentAction => ({
      type: "deleteEvent",
      event: { event: "fileDone", done: k, total: 10, path: paths[k - 1]!, outcome },
    });
    const s0 = run([{ type: "selectMany", paths, on: true }], open(paths));
    const s1 = run([{ type: "deleteBegan", paths }, { type: "deleteEvent", event: { event: "started", total: 10 } }, done(1, "Deleted"), done(2, "Deleted")], s0);
    // The page notices the drop before the run ends, and reconnects.
    const s2 = run([{ type: "sessionLost" }, done(3, "Deleted"), done(4, "Interrupted"), { type: "sessionEstablished" }], s1);
    expect(s2.delete.phase).toBe("running");
    expect(s2.delete.entries.map((e) => e.outcome)).toEqual(["Deleted", "Deleted", "Deleted", "Interrupted"]);
    const s3 = run([listing(paths), { type: "selectMany", paths, on: true }, { type: "deleteRejected", errorKind: "ConnectionFailed" }], s2);
    const s4 = run([{ type: "deleteSettled", paths: paths.slice(0, 3) }], s3);
    expect(s4.selection.selected).toEqual(paths.slice(3));
    expect(s4.listing.kind === "ready" && s4.listing.items.length).toBe(7);
  });

  it("settling drops the gone files from the selection while no listing is shown", () => {
    const paths = names(4);
    const s0 = run([{ type: "selectMany", paths, on: true }, { type: "deleteBegan", paths }, { type: "reloadRequested" }], open(paths));
    const s1 = run([{ type: "deleteSettled", paths: paths.slice(0, 2) }], { ...s0, listing: { kind: "loading", previous: null } });
    expect(s1.selection.selected).toEqual(paths.slice(2));
    expect(s1.selection.anchor).toBe(null);
  });

  it("an empty list is done at once", () => {
    const s = run([{ type: "deleteBegan", paths: [] }], open(["/d/A.JPG"]));
    expect([s.delete.phase, s.delete.settled, s.delete.summary?.total]).toEqual(["done", true, 0]);
  });
});
