// The tiles on screen over the page's real caches and queue: a tile whose
// preview is not known is asked for (from memory, the store or the camera)
// until it shows or fails, whatever happened to the listing meanwhile, and
// what was shown before comes back without the camera.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { folder, folderOf, sessionAtRoot, type FeedHarness } from "./contentManager.test-support";

const SD = "/ccapi/ver120/contents/sd";
const D = `${SD}/101CANON`;
const P = (n: number) => `${D}/IMG_${String(n).padStart(4, "0")}.JPG`;
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
/** The thumbnails of these paths asked for since the camera's log held `since` calls. */
const thumbnailsOf = (h: FeedHarness, paths: string[], since: number) =>
  h.camera.log.slice(since).filter((r) => r.cmd === "get_thumbnail" && paths.includes(String(r.arg))).length;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** A session in D (COUNT photos of one day, 30 ms a request) with its first screen on show. */
async function inFolder(count: number) {
  const files = { [SD]: [folder(D)], [D]: folderOf(D, count) };
  const h = sessionAtRoot(files, { latency: 30 });
  h.manager.enter(D);
  h.manager.setPinnedPaths(Array.from({ length: 12 }, (_, i) => P(count - i)));
  await advance(10_000);
  return { h, files };
}

describe("a tile on screen", () => {
  it.each([
    {
      case: "whose thumbnail waits behind a relist that drops another photo",
      count: 30,
      act: async ({ h, files }: Awaited<ReturnType<typeof inFolder>>) => {
        const shown = h.manager.getState().previews.get(P(30));
        // The tile's image was evicted, and the camera reports a deletion
        // whose relist goes before the tile's thumbnail in the queue.
        files[D] = (files[D] ?? []).filter((i) => i.path !== P(1));
        h.manager.applyEventChanges({ added: [], deleted: [P(1)], updated: [] });
        h.caches.previewCache.forget(P(30));
        const since = h.camera.log.length;
        h.manager.previewRenderFailed(P(30), shown?.kind === "ready" ? shown.url : "");
        // Asked once for nothing (its result came under the old listing), and once more.
        return { screen: [P(30)], since, cameraMay: 2 };
      },
    },
    {
      case: "further down a day on a visit back, beyond the walker's reach",
      count: 200,
      act: async ({ h }: Awaited<ReturnType<typeof inFolder>>) => {
        // The first visit went down the whole day.
        for (let i = 0; i < 10; i += 1) {
          h.manager.askMore(1);
          await advance(3000);
        }
        expect(h.manager.getState().previews.get(P(1))?.kind).toBe("ready");
        h.manager.enter(SD);
        await advance(1500);
        const since = h.camera.log.length;
        h.manager.enter(D);
        await advance(3000);
        const screen = Array.from({ length: 12 }, (_, i) => P(100 - i));
        h.manager.setPinnedPaths(screen);
        return { screen, since, cameraMay: 0 };
      },
    },
    {
      case: "whose path the pipeline holds as settled without a result in the model",
      count: 200,
      act: async ({ h }: Awaited<ReturnType<typeof inFolder>>) => {
        const screen = [P(150)];
        expect(h.manager.getState().previews.get(P(150))).toBeUndefined();
        h.manager.internals.pipeline.settled.add(P(150));
        const since = h.camera.log.length;
        // The user goes down to it.
        h.manager.askMore(3);
        h.manager.setPinnedPaths(screen);
        return { screen, since, cameraMay: 1 };
      },
    },
  ])("$case shows its preview, with nothing left pending", async ({ count, act }) => {
    const folderState = await inFolder(count);
    const { h } = folderState;
    const { screen, since, cameraMay } = await act(folderState);
    await advance(5000);
    const s = h.manager.getState();
    expect(screen.map((p) => s.previews.get(p)?.kind)).toEqual(screen.map(() => "ready"));
    expect(screen.filter((p) => h.manager.internals.pipeline.inFlight.has(p))).toEqual([]);
    expect(thumbnailsOf(h, screen, since)).toBe(cameraMay);
  });
});
