// A session that comes back, over the page's real caches and queue: the
// camera drops away for a while (its requests fail as a lost connection's
// do) and the shell's reconnection establishes the session again, without
// it having been lost. The same camera keeps what the user had; another
// camera starts clean.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { contentPhase } from "../domain/contentDerived";
import { currentItems } from "../domain/contentModel";
import { feedHarness, folder, folderOf, sessionAtRoot, storage, type FeedHarness } from "./contentManager.test-support";

const SD = "/ccapi/ver120/contents/sd";
const D = `${SD}/101CANON`;
const P = (n: number) => `${D}/IMG_${String(n).padStart(4, "0")}.JPG`;
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const paths = (h: FeedHarness) => currentItems(h.manager.getState()).map((i) => i.path);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** The camera's requests fail with a lost connection while `down` holds. */
function dropping(h: FeedHarness) {
  const link = { down: false };
  h.camera.fail(() => (link.down ? { kind: "ConnectionFailed", message: "connection refused" } : null));
  return link;
}

/** A drop of `ms` as the shell goes through it: the views' lost mode, then the reconnection to `udn`. */
async function drop(h: FeedHarness, link: { down: boolean }, ms: number, udn: string, meanwhile = () => undefined) {
  link.down = true;
  h.manager.setReconnecting(true);
  h.manager.setDayLoadsPaused(true);
  await advance(ms);
  meanwhile();
  link.down = false;
  h.manager.sessionEstablished(udn);
  h.manager.setReconnecting(false);
  h.manager.setDayLoadsPaused(false);
}

describe("a session that comes back", () => {
  it.each([
    { camera: "the same camera", udn: "uuid:1", keeps: true },
    { camera: "another camera", udn: "uuid:2", keeps: false },
  ])("$camera after a drop: the selection, the feed and its previews stay only for the same camera", async ({ udn, keeps }) => {
    const files = { [SD]: [folder(D)], [D]: folderOf(D, 300) };
    const h = sessionAtRoot(files);
    const link = dropping(h);
    h.manager.enter(D);
    await advance(3000);
    h.manager.askMore(2);
    await advance(3000);
    h.manager.selectMany([P(300), P(200), P(2)], true);
    const shown = h.manager.getSnapshot().days.shown;
    const thumbnails = h.camera.calls("get_thumbnail").length;
    const phases = new Set<string>();
    const unsubscribe = h.manager.subscribe(() => phases.add(contentPhase(h.manager.getState()).kind));

    // One of the ticked photos leaves the card while the camera is away.
    await drop(h, link, 10_000, udn, () => void (files[D] = (files[D] ?? []).filter((i) => i.path !== P(2))));
    await advance(5000);
    unsubscribe();
    const s = h.manager.getState();
    expect(s.directory).toBe(D);
    expect(paths(h)).toHaveLength(299);
    if (keeps) {
      // The feed never left the screen, so it keeps its place; only the file that left is no longer ticked.
      expect([...phases]).toEqual(["browsing"]);
      expect(h.manager.getSnapshot().days.shown).toBeGreaterThanOrEqual(shown);
      expect(s.selection.selected).toEqual([P(300), P(200)]);
      expect(h.camera.calls("get_thumbnail")).toHaveLength(thumbnails);
    } else {
      expect(s.selection.selected).toEqual([]);
    }
  });

  it("a drop while a reopened folder pages leaves the user in it with what was shown, and the listing completes after", async () => {
    const files = { [SD]: [folder(D)], [D]: folderOf(D, 2900) };
    const h = feedHarness({ files, lastDirectory: D, latency: 30 });
    const link = dropping(h);
    h.manager.syncStorages([storage("sd")]);
    h.manager.setScreenful(24);
    h.manager.sessionEstablished("uuid:1");
    await advance(400); // the count and a few of the 29 pages
    const listed = paths(h).length;
    expect(listed).toBeGreaterThan(0);
    expect(h.manager.getState().listingComplete).toBe(false);
    h.manager.selectMany([P(2900)], true);

    await drop(h, link, 2000, "uuid:1", () => {
      const during = h.manager.getState();
      expect(during.directory).toBe(D);
      expect(during.listing.kind).toBe("ready");
      expect(paths(h)).toHaveLength(listed);
      expect(h.reports).toEqual([]);
    });
    let fewest = Number.POSITIVE_INFINITY;
    for (let t = 0; t < 5000; t += 50) {
      await advance(50);
      fewest = Math.min(fewest, paths(h).length);
    }
    const s = h.manager.getState();
    expect(fewest).toBeGreaterThanOrEqual(listed);
    expect(s.listingComplete).toBe(true);
    expect(paths(h)).toHaveLength(2900);
    expect(s.selection.selected).toEqual([P(2900)]);
    expect(h.remembered).not.toContain(null);
  });
});
