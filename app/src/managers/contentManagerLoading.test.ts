// Directory loading over the page's real caches: timelines of what the user
// does (into a folder, up and back in, another camera, a card pulled) while
// the camera answers through the real queue, with faults of a busy card
// (files shot or deleted while a folder pages).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentDaySections, currentGroups, selectedPaths } from "../domain/contentDerived";
import { currentItems } from "../domain/contentModel";
import { sortItems } from "../domain/contentSort";
import type { ContentItem } from "../domain/contentTypes";
import { feedHarness, folder, folderOf, photo, sessionAtRoot, storage, type FeedHarness } from "./contentManager.test-support";

const SD = "/ccapi/ver120/contents/sd";
const SD2 = "/ccapi/ver120/contents/sd2";
const D = `${SD}/101CANON`;
const E = `${SD}/102CANON`;
const P = (n: number, dir = D) => `${dir}/IMG_${String(n).padStart(4, "0")}.JPG`;
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

const paths = (h: FeedHarness) => currentItems(h.manager.getState()).map((i) => i.path);
const thumbnailsOf = (h: FeedHarness, dir: string) => h.camera.calls("get_thumbnail").filter((r) => String(r.arg).startsWith(`${dir}/`));
const infoOf = (h: FeedHarness, dir: string) => h.camera.calls("load_content_info").filter((r) => (r.arg as string[]).some((p) => p.startsWith(`${dir}/`)));

/** A session at the root of one card holding D and E. */
function atRoot(files: Record<string, ContentItem[]>, options: { pageSize?: number } = {}) {
  files[SD] ??= [folder(D), folder(E)];
  return sessionAtRoot(files, options);
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("a folder opened again", () => {
  it.each([
    { route: "up to the storage and back in", away: SD },
    { route: "through another folder", away: E },
  ])("$route: its days and previews come back from the caches, nothing is asked twice", async ({ away }) => {
    const h = atRoot({ [D]: folderOf(D, 5), [E]: folderOf(E, 30) });
    h.camera.dates.set(P(3), null); // the camera has no date for this one
    h.manager.enter(SD);
    await advance(100);
    h.manager.enter(D);
    await advance(3000);
    expect(h.manager.getSnapshot().days.shown).toBe(1);
    const thumbnails = thumbnailsOf(h, D).length;
    const infos = infoOf(h, D).length;
    expect(thumbnails).toBe(5);

    h.manager.enter(away);
    await advance(3000);
    h.manager.enter(D);
    await advance(10_000);

    const s = h.manager.getState();
    expect(h.manager.getSnapshot().days.shown).toBe(1);
    expect(currentDaySections(s).asked).toBe(5);
    expect(currentGroups(s).map((g) => s.previews.get(g.previewSource.path)?.kind)).toEqual(Array(5).fill("ready"));
    expect(thumbnailsOf(h, D)).toHaveLength(thumbnails);
    expect(infoOf(h, D)).toHaveLength(infos);
  });
});

describe("a known folder listed again", () => {
  it.each([
    { route: "up to the storage and back in", again: (h: FeedHarness) => (h.manager.enter(SD), h.manager.enter(D)) },
    { route: "a reload", again: (h: FeedHarness) => h.manager.reload() },
  ])("$route: the feed keeps every file it knew while the pages come; the new listing wins once complete", async ({ again }) => {
    const files = { [D]: folderOf(D, 2900) };
    const h = atRoot(files);
    h.manager.enter(D);
    await advance(3000);
    const thumbnails = thumbnailsOf(h, D).length;
    // Meanwhile on the camera: a photo shot, one deleted.
    files[D] = [...(files[D] ?? []).filter((i) => i.path !== P(2)), photo(P(2901))];
    again(h);
    await advance(50);
    // A tick on the deleted photo, still shown from the known listing.
    h.manager.selectMany([P(2), P(5)], true);
    let fewest = Number.POSITIVE_INFINITY;
    for (let t = 0; t < 1000; t += 5) {
      await advance(5);
      fewest = Math.min(fewest, paths(h).length);
    }
    expect(fewest).toBeGreaterThanOrEqual(2900);
    const s = h.manager.getState();
    expect(s.listingComplete).toBe(true);
    expect(paths(h)).toEqual(sortItems(files[D] ?? []).map((i) => i.path));
    expect(s.selection.selected).toEqual([P(5)]);
    // What was shown comes back from the caches; only the new photo is asked for.
    expect(thumbnailsOf(h, D).slice(thumbnails).map((r) => r.arg)).toEqual([P(2901)]);
  });
});

describe("the newest listing wins", () => {
  it.each([
    {
      change: "a photo shot while the folder pages is listed",
      apply: (files: Record<string, ContentItem[]>) => {
        files[D]?.push(photo(P(2901)));
        return { added: [P(2901)], deleted: [], updated: [] };
      },
      has: P(2901),
      lacks: null,
    },
    {
      change: "a photo deleted while the folder pages does not come back",
      apply: (files: Record<string, ContentItem[]>) => {
        files[D] = (files[D] ?? []).filter((i) => i.path !== P(2850));
        return { added: [], deleted: [P(2850)], updated: [] };
      },
      has: null,
      lacks: P(2850),
    },
  ])("$change", async ({ apply, has, lacks }) => {
    const files = { [D]: folderOf(D, 2900) };
    const h = atRoot(files);
    h.manager.enter(D);
    await advance(80); // the count and a few of the 29 pages
    expect(h.manager.getState().listingComplete).toBe(false);
    h.manager.applyEventChanges(apply(files));
    await advance(2000);

    const s = h.manager.getState();
    expect(s.listingComplete).toBe(true);
    expect(paths(h)).toEqual(sortItems(files[D] ?? []).map((i) => i.path));
    if (has) expect(paths(h)).toContain(has);
    if (lacks) expect(paths(h)).not.toContain(lacks);
    // The list cache keeps the newest listing too: the next visit starts from it.
    const cached = h.caches.listCache.get(`uuid:1\u0000\u0000${D}`) ?? [];
    expect(cached.map((i) => i.path).sort()).toEqual((files[D] ?? []).map((i) => i.path).sort());
  });

  it("a file removed on the camera while pages are read leaves every other file listed once", async () => {
    const files = { [D]: folderOf(D, 300) };
    const h = atRoot(files);
    h.manager.enter(D);
    // The count and page 3 are in; page 2 is on its way when a file of page 1 goes,
    // so page 2 now starts with what was page 3's first file.
    await advance(25);
    files[D] = (files[D] ?? []).filter((i) => i.path !== P(10));
    await advance(500);
    const listed = paths(h);
    expect(h.manager.getState().listingComplete).toBe(true);
    expect(new Set(listed).size).toBe(listed.length);
    expect(listed).toHaveLength(299);
  });

  it("a paged reload leaves no file that left the camera selected", async () => {
    const files = { [D]: folderOf(D, 300) };
    const h = atRoot(files);
    h.manager.setDayLoadsPaused(true);
    h.manager.enter(D);
    await advance(500);
    h.manager.selectMany([P(150), P(151)], true);
    files[D] = (files[D] ?? []).filter((i) => i.path !== P(150));
    h.manager.reload();
    await advance(500);
    const s = h.manager.getState();
    expect(s.listingComplete).toBe(true);
    expect(paths(h)).not.toContain(P(150));
    expect(s.selection.selected).toEqual([P(151)]);
    expect(selectedPaths(s)).toEqual([P(151)]);
  });
});

describe("a load that is no longer current", () => {
  it("a restore that fails after the user entered another folder leaves the user there", async () => {
    const gone = `${SD}/999GONE`;
    const h = feedHarness({ files: { [SD]: [folder(E)], [E]: folderOf(E, 3) }, lastDirectory: gone });
    // No paging on this card: the whole listing is what fails, late.
    h.camera.fail((cmd) => (cmd === "contents_number" ? { kind: "ListFailed", message: "x" } : null));
    h.manager.syncStorages([storage("sd")]);
    h.manager.sessionEstablished("uuid:1");
    await advance(15); // the count failed; the whole listing of the gone folder is under way
    h.manager.enter(E);
    await advance(500);
    const s = h.manager.getState();
    expect(s.directory).toBe(E);
    expect(s.listing.kind).toBe("ready");
    expect(paths(h)).toHaveLength(3);
    expect(h.remembered.at(-1)).toBe(E);
  });

  it("another camera with the same folder path never gets the previous camera's stored dates", async () => {
    const h = atRoot({ [D]: folderOf(D, 5) });
    for (let n = 1; n <= 5; n += 1) h.camera.dates.set(P(n), "Mon, 01 Jan 2024 08:00:00");
    h.manager.enter(D);
    await advance(3000);
    expect([...h.manager.getState().dates.values()]).toContain("Mon, 01 Jan 2024 08:00:00");
    await advance(5000); // the store has written the first camera's facts
    h.manager.reload(); // and the manager has read them back for this folder
    await advance(1000);

    // The second camera has the same folder; its own store read is slow.
    h.camera.dates.clear();
    const read = h.caches.previewCache.diskMetadata.bind(h.caches.previewCache);
    h.caches.previewCache.diskMetadata = async (udn, directory) => {
      await new Promise((resolve) => setTimeout(resolve, 800));
      return read(udn, directory);
    };
    h.manager.sessionLost();
    h.manager.sessionEstablished("uuid:2");
    await advance(4000);
    const s = h.manager.getState();
    expect(s.directory).toBe(D);
    expect(s.dates.size).toBe(5);
    expect(new Set(s.dates.values())).toEqual(new Set(["Sat, 05 Oct 2024 10:00:00"]));
  });
});

describe("the open directory's card leaves", () => {
  it.each([
    { case: "another card remains", remaining: [storage("sd2")], root: [SD2] },
    { case: "no card remains", remaining: [], root: [] },
  ])("$case: the view goes to the root and says why", async ({ remaining, root }) => {
    const h = atRoot({ [D]: folderOf(D, 2900) });
    h.manager.enter(D);
    await advance(60); // paging
    h.manager.selectMany([P(2900)], true);
    h.manager.syncStorages(remaining);
    await advance(2000);
    const s = h.manager.getState();
    expect(s.directory).toBeNull();
    expect(s.listing.kind).toBe("ready");
    expect(paths(h)).toEqual(root);
    expect(s.selection.selected).toEqual([]);
    expect(h.reports).toContain("storageGone");
    expect(h.remembered.at(-1)).toBeNull();
  });

  it("a storage list that still holds the open directory's card keeps the view where it is", async () => {
    const h = atRoot({ [D]: folderOf(D, 5) });
    h.manager.enter(D);
    await advance(500);
    h.manager.syncStorages([storage("sd2"), storage("sd")]);
    expect(h.manager.getState().directory).toBe(D);
    expect(paths(h)).toHaveLength(5);
    expect(h.reports).not.toContain("storageGone");
  });
});

describe("a large folder", () => {
  it.each([
    { asker: "the screen's own head batch", grid: true },
    { asker: "the walker alone", grid: false },
  ])("$asker: the first screen's thumbnails go before the last listing page; the listing completes sorted; nothing is asked twice", async ({ grid }) => {
    const files = { [D]: folderOf(D, 6000) };
    const h = atRoot(files);
    const screen = Array.from({ length: 24 }, (_, i) => P(6000 - i));
    // The grid's stand-in: the first screen is asked for (head) as soon as any photo is listed.
    let asked = false;
    const unsubscribe = h.manager.subscribe(() => {
      if (!grid || asked || currentGroups(h.manager.getState()).length === 0) return;
      asked = true;
      h.manager.setPinnedPaths(screen);
      void h.manager.ensurePreviews(screen, { head: true });
    });
    h.manager.enter(D);
    await advance(60 * 10 + 48 * 10 + 3000);
    unsubscribe();

    const pages = h.camera.calls("list_contents_page");
    expect(pages).toHaveLength(60);
    const lastPage = Math.max(...pages.map((r) => r.start));
    const screenThumbs = h.camera.calls("get_thumbnail").filter((r) => screen.includes(String(r.arg)));
    expect(screenThumbs).toHaveLength(24);
    for (const r of screenThumbs) expect(r.end).toBeLessThanOrEqual(lastPage);

    const s = h.manager.getState();
    expect(s.listingComplete).toBe(true);
    expect(paths(h)).toEqual(sortItems(files[D] ?? []).map((i) => i.path));
    expect(paths(h)[0]).toBe(P(6000));
    const thumbnails = h.camera.calls("get_thumbnail").map((r) => String(r.arg));
    expect(new Set(thumbnails).size).toBe(thumbnails.length);
    expect(new Set(pages.map((r) => (r.arg as { page: number }).page)).size).toBe(60);
  });
});
