import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentItems } from "../domain/contentModel";
import { folderOf, managerHarness, photo } from "./contentManager.test-support";

const D = "/ccapi/ver120/contents/sd/100CANON";
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
const P = (n: number) => `${D}/IMG_${String(n).padStart(4, "0")}.JPG`;

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** A session with the directory listed and the walker held, so each test drives the pipeline itself. */
async function opened(count: number, files?: Record<string, ReturnType<typeof folderOf>>) {
  const h = managerHarness({ files: files ?? { [D]: folderOf(D, count) }, lastDirectory: D });
  h.manager.setDayLoadsPaused(true);
  h.manager.sessionEstablished("uuid:1");
  await advance(100);
  return h;
}

const thumbStarts = (h: Awaited<ReturnType<typeof opened>>, path: string) =>
  h.camera.calls("get_thumbnail").filter((r) => r.arg === path).map((r) => r.start);

describe("preview pipeline", () => {
  it.each([
    { kind: "ThumbnailFailed", tries: 3, reason: "gaveUp" },
    { kind: "NoThumbnail", tries: 1, reason: "cameraHasNone" },
  ])("$kind: $tries request(s), 400 ms apart, then $reason", async ({ kind, tries, reason }) => {
    const h = await opened(3);
    h.camera.fail((cmd) => (cmd === "get_thumbnail" ? { kind, message: "x" } : null));
    const t = Date.now();
    void h.manager.ensurePreviews([P(1)]);
    await advance(2000);
    const starts = thumbStarts(h, P(1)).map((s) => s - t);
    expect(starts).toHaveLength(tries);
    starts.forEach((s, i) => expect(s).toBeGreaterThanOrEqual(i * 410));
    starts.forEach((s, i) => expect(s).toBeLessThan(i * 410 + 20));
    expect(h.manager.getState().previews.get(P(1))).toEqual({ kind: "unavailable", reason });
  });

  it("the 250th thumbnail pauses previews; stored ones still show; a new session resets the count", async () => {
    const h = await opened(260);
    const paths = currentItems(h.manager.getState()).map((i) => i.path);
    void h.manager.ensurePreviews(paths.slice(0, 249));
    await advance(249 * 10 + 50);
    expect(h.manager.getSnapshot().previewsPaused).toBeNull();
    void h.manager.ensurePreviews(paths.slice(249, 255));
    await advance(200);
    expect(h.manager.getSnapshot().previewsPaused).toBe("budget");
    expect(h.camera.calls("get_thumbnail")).toHaveLength(250);
    // Beyond the budget nothing more is asked of the camera, but stored previews still come.
    void h.manager.ensurePreviews(paths.slice(250, 260));
    await advance(200);
    expect(h.camera.calls("get_thumbnail")).toHaveLength(250);
    h.manager.sessionLost();
    h.manager.sessionEstablished("uuid:1");
    await advance(100);
    expect(h.manager.getSnapshot().previewsPaused).toBeNull();
    void h.manager.ensurePreviews([paths[0] as string, paths[255] as string]);
    await advance(100);
    expect(h.manager.getState().previews.get(paths[0] as string)?.kind).toBe("ready");
    expect(h.camera.calls("get_thumbnail")).toHaveLength(251);
  });

  it("a tile whose object URL was evicted is fetched again; after two re-fetches it is unreadable", async () => {
    const h = await opened(2);
    void h.manager.ensurePreviews([P(1)]);
    await advance(50);
    for (let round = 0; round < 3; round += 1) {
      const shown = h.manager.getState().previews.get(P(1));
      expect(shown?.kind).toBe("ready");
      const url = shown?.kind === "ready" ? shown.url : "";
      h.caches.previewCache.memory.delete(P(1)); // evicted: the URL is no longer the cache's
      h.caches.previewCache.disk.clear();
      h.manager.previewRenderFailed(P(1), url);
      await advance(50);
    }
    expect(h.camera.calls("get_thumbnail")).toHaveLength(3);
    expect(h.manager.getState().previews.get(P(1))).toEqual({ kind: "unavailable", reason: "unreadable" });
  });

  it("a JPG+CR3 photo opens its JPG as main, then the CR3's display image, then reports none", async () => {
    const files = { [D]: [photo(`${D}/IMG_0001.JPG`), photo(`${D}/IMG_0001.CR3`)] };
    const h = await opened(0, files);
    h.camera.fail((cmd) => (cmd === "get_full_image" ? { kind: "PreviewFailed", message: "x" } : null));
    h.manager.openFullPreview(`${D}/IMG_0001`);
    expect(h.manager.getSnapshot().fullPreview?.photoKey).toBe(`${D}/IMG_0001`);
    await advance(100);
    expect(h.camera.calls("get_full_image").map((r) => r.arg)).toEqual([
      { path: `${D}/IMG_0001.JPG`, kind: "main" },
      { path: `${D}/IMG_0001.CR3`, kind: "display" },
    ]);
    expect(h.manager.getSnapshot().fullPreview).toBeNull();
    expect(h.reports).toEqual(["noFullImage"]);
  });
});

describe("walker window", () => {
  it("a screenful of 24 starts hintEnd at 48; the first revealMore raises it to 96, capped by the photos", async () => {
    const h = await opened(200);
    h.manager.setScreenful(24);
    expect(h.manager.getSnapshot().hintEnd).toBe(48);
    h.manager.revealMore();
    expect(h.manager.getSnapshot().hintEnd).toBe(96);
    const small = await opened(60);
    small.manager.setScreenful(24);
    small.manager.revealMore();
    expect(small.manager.getSnapshot().hintEnd).toBe(60);
  });

  it("walks no further than hintEnd without scrolling, one photo at a time", async () => {
    const h = await opened(300);
    h.manager.setScreenful(24);
    h.manager.setDayLoadsPaused(false);
    await advance(30_000);
    const thumbs = h.camera.calls("get_thumbnail").length;
    expect(thumbs).toBe(48);
    const overlaps = h.camera.log.filter((a, i) => h.camera.log.some((b, j) => j !== i && b.start < a.end && a.start < b.end));
    expect(overlaps).toEqual([]);
    expect(h.manager.getSnapshot().days.shown).toBeGreaterThan(0);
    expect(h.manager.getState().firstPreviewsSettled).toBe(true);
  });
});

describe("mends", () => {
  it("a reconnection to the same camera fills the open directory's tiles again", async () => {
    const h = await opened(3);
    void h.manager.ensurePreviews([P(3)]);
    await advance(50); // P(3) is shown and settled
    void h.manager.ensurePreviews([P(1), P(2)]);
    await advance(5); // P(1) is being fetched when the connection goes
    h.manager.sessionLost();
    h.manager.sessionEstablished("uuid:1");
    await advance(200);
    expect(h.manager.getState().previews.size).toBe(0);
    void h.manager.ensurePreviews([P(1), P(2), P(3)]);
    await advance(200);
    const previews = h.manager.getState().previews;
    expect([P(1), P(2), P(3)].map((p) => previews.get(p)?.kind)).toEqual(["ready", "ready", "ready"]);
  });

  it("while the budget pause holds the walker asks for no thumbnail and stops after a pass without progress", async () => {
    const h = await opened(400);
    h.manager.setScreenful(24);
    const paths = currentItems(h.manager.getState()).map((i) => i.path);
    void h.manager.ensurePreviews(paths.slice(100, 360));
    await advance(5000);
    expect(h.manager.getSnapshot().previewsPaused).toBe("budget");
    const calls = h.camera.log.length;
    h.manager.setDayLoadsPaused(false);
    await advance(60_000);
    expect(h.camera.calls("get_thumbnail")).toHaveLength(250);
    // Dates may still be asked for; thumbnails never, and nothing spins.
    expect(h.camera.log.length - calls).toBeLessThanOrEqual(48);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("the walker skips photos in flight", async () => {
    const h = await opened(5);
    h.manager.setScreenful(24);
    void h.manager.ensurePreviews([P(5)]);
    h.manager.setDayLoadsPaused(false);
    await advance(1000);
    expect(thumbStarts(h, P(5))).toHaveLength(1);
    expect(h.camera.calls("get_thumbnail")).toHaveLength(5);
  });

  it("thumbnails dropped because the listing changed still count, and a batch is capped at what is left", async () => {
    const files = { [D]: folderOf(D, 300) };
    const h = await opened(0, files);
    const paths = currentItems(h.manager.getState()).map((i) => i.path);
    void h.manager.ensurePreviews(paths.slice(0, 240));
    await advance(5);
    // The listing loses a file while the batch runs: its results are dropped, its cost is not.
    files[D] = (files[D] ?? []).filter((i) => i.path !== P(1));
    h.manager.reload();
    await advance(5000);
    expect(h.manager.getSnapshot().thumbnailCount).toBe(h.camera.calls("get_thumbnail").length);
    const before = h.camera.calls("get_thumbnail").length;
    void h.manager.ensurePreviews(currentItems(h.manager.getState()).map((i) => i.path).slice(0, 30));
    await advance(5000);
    expect(h.camera.calls("get_thumbnail").length - before).toBe(Math.min(30, 250 - before));
    expect(h.manager.getSnapshot().thumbnailCount).toBe(250);
    expect(h.revoked.length).toBeGreaterThan(0);
  });

  it("closing the full preview while its image is on the way revokes the late image and stays closed", async () => {
    const files = { [D]: [photo(`${D}/IMG_0001.JPG`)] };
    const h = await opened(0, files);
    h.manager.openFullPreview(`${D}/IMG_0001`);
    await advance(5);
    h.manager.closeFullPreview();
    await advance(100);
    expect(h.manager.getSnapshot().fullPreview).toBeNull();
    expect(h.camera.calls("get_full_image")).toHaveLength(1);
    expect(h.camera.urls.live.size).toBe(0);
  });
});
