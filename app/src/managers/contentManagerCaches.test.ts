// The content manager over the real caches and an indexed database: what the
// store keeps across visits and runs, and how the feed reads it back.
import { IDBFactory, IDBKeyRange } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ContentItem } from "../bridge";
import { idbStoreBackend, type PreviewStoreBackend } from "../caches";
import { putRawRecords } from "../caches/caches.test-support";
import { currentItems } from "../domain/contentModel";
import { folder, folderOf, managerHarness, realCaches } from "./contentManager.test-support";

const UDN = "uuid:1";
const SD = "/ccapi/ver120/contents/sd";
const D = `${SD}/100CANON`;
const P = (n: number) => `${D}/IMG_${String(n).padStart(4, "0")}.JPG`;
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);
/** The database's callbacks run on the faked timers too, so a store call is awaited while time moves. */
async function moving<T>(work: Promise<T>): Promise<T> {
  await advance(1000);
  return work;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const database = () => idbStoreBackend(new IDBFactory(), IDBKeyRange);

/** A run of the program: a session on the camera with the walker free and a screenful of 24. */
async function run(backend: PreviewStoreBackend, files: Record<string, ContentItem[]>, setUp?: (h: Harness) => void) {
  const h = managerHarness({ files, lastDirectory: D, caches: realCaches(backend) });
  setUp?.(h);
  h.manager.setScreenful(24);
  h.manager.sessionEstablished(UDN);
  await advance(10_000);
  return h;
}
type Harness = ReturnType<typeof managerHarness<ReturnType<ReturnType<typeof realCaches>>>>;

const thumbnails = (h: Harness) => h.camera.calls("get_thumbnail").length;
const infoAsked = (h: Harness, path: string) => h.camera.calls("load_content_info").filter((r) => (r.arg as string[]).includes(path)).length;
const storedKinds = async (backend: PreviewStoreBackend) => (await moving(backend.scan(UDN))).map((r) => r.kind).sort();

async function enter(h: Harness, directory: string) {
  h.manager.enter(directory);
  await advance(10_000);
}

describe("stored previews and facts across visits", () => {
  it("going up to the storage and back in keeps every stored preview and fact of the folder", async () => {
    const backend = database();
    const files = { [SD]: [folder(D)], [D]: folderOf(D, 24) };
    const h = await run(backend, files);
    expect(thumbnails(h)).toBe(24);
    await moving(h.caches.store.drain());
    expect(await storedKinds(backend)).toEqual([...Array(24).fill("bytes"), ...Array(24).fill("meta")]);

    await enter(h, SD);
    expect(currentItems(h.manager.getState()).map((i) => i.path)).toEqual([D]);
    await moving(h.caches.store.drain());
    expect(await storedKinds(backend)).toHaveLength(48);

    await enter(h, D);
    expect(thumbnails(h)).toBe(24);
    expect(Array.from({ length: 24 }, (_, i) => h.caches.previewCache.lookup(P(i + 1)) !== null)).not.toContain(false);

    // The next run finds them all in the store.
    const next = await run(backend, files);
    expect(thumbnails(next)).toBe(0);
    expect(next.camera.calls("load_content_info")).toHaveLength(0);
  });
});

describe("dates the store gives back", () => {
  it("a photo the camera has no date for is a loaded date on the next run, and is not asked again", async () => {
    const backend = database();
    const files = { [D]: folderOf(D, 24) };
    const first = await run(backend, files, (h) => h.camera.dates.set(P(5), null));
    const days = () => first.manager.getSnapshot();
    expect(days().asked).toBe(24);
    await moving(first.caches.store.drain());

    const next = await run(backend, files, (h) => h.camera.dates.set(P(5), null));
    expect(next.manager.getSnapshot().asked).toBe(24);
    expect(next.manager.getSnapshot().days.complete).toBe(true);
    expect(next.manager.getState().dates.get(P(5))).toBeNull();
    expect(infoAsked(next, P(5))).toBe(0);
  });

  it("a photo whose information failed does not stall the feed and is asked again on the next visit and run", async () => {
    const backend = database();
    const files = { [SD]: [folder(D)], [D]: folderOf(D, 24) };
    const h = await run(backend, files, (h) => h.camera.unreadableInfo.add(P(5)));
    expect(h.manager.getSnapshot().asked).toBe(24);
    expect(h.manager.getState().dates.get(P(5))).toBeNull();

    h.camera.unreadableInfo.delete(P(5));
    const askedOnFirstVisit = infoAsked(h, P(5));
    await enter(h, SD);
    await enter(h, D);
    expect(infoAsked(h, P(5))).toBe(askedOnFirstVisit + 1);
    expect(h.manager.getState().dates.get(P(5))).toBe("Sat, 05 Oct 2024 10:00:00");
    expect(h.manager.getSnapshot().asked).toBe(24);
    await moving(h.caches.store.drain());

    // A failure in one run is not remembered as a fact in the next.
    const failedBackend = database();
    const failing = await run(failedBackend, files, (h) => h.camera.unreadableInfo.add(P(5)));
    await moving(failing.caches.store.drain());
    const next = await run(failedBackend, files);
    expect(infoAsked(next, P(5))).toBe(1);
    expect(next.manager.getState().dates.get(P(5))).toBe("Sat, 05 Oct 2024 10:00:00");
  });

  it("a thumbnail stored before its date was asked still gets its date", async () => {
    const backend = database();
    const files = { [D]: folderOf(D, 3) };
    const seed = realCaches(backend)(() => undefined).store;
    seed.put(UDN, { path: P(2), blob: new Blob(["x"], { type: "image/jpeg" }), rotation: 0, size: null, lastModified: null });
    await moving(seed.drain());
    const h = await run(backend, files);
    expect(infoAsked(h, P(2))).toBe(1);
    expect(h.manager.getState().dates.get(P(2))).toBe("Sat, 05 Oct 2024 10:00:00");
    expect(h.manager.getSnapshot().asked).toBe(3);
  });
});

describe("records of the store this program did not write", () => {
  it("a stored date that is not a text is asked for again and the feed shows", async () => {
    const factory = new IDBFactory();
    await moving(putRawRecords(factory, [{ key: `${UDN}|m|${P(2)}`, udn: UDN, kind: "meta", path: P(2), rotation: 0, size: 1000, lastModified: 42, usedAt: 1 }]));
    const h = await run(idbStoreBackend(factory, IDBKeyRange), { [D]: folderOf(D, 3) });
    expect(h.manager.getSnapshot().asked).toBe(3);
    expect(h.manager.getState().dates.get(P(2))).toBe("Sat, 05 Oct 2024 10:00:00");
    expect(infoAsked(h, P(2))).toBe(1);
  });
});

describe("a stored thumbnail that does not decode", () => {
  it("is dropped and asked of the camera once more in this run; a second failure is final", async () => {
    const backend = database();
    const files = { [D]: folderOf(D, 3) };
    const seed = realCaches(backend)(() => undefined).store;
    seed.put(UDN, { path: P(2), blob: new Blob(["not a picture"], { type: "image/jpeg" }), rotation: 0, size: 1000, lastModified: "Sat, 05 Oct 2024 10:00:00", usedAt: 1 });
    await moving(seed.drain());
    const h = await run(backend, files);
    const shown = () => h.manager.getState().previews.get(P(2));
    const stored = shown();
    expect(stored?.kind).toBe("ready");
    expect(h.camera.calls("get_thumbnail").map((r) => r.arg)).not.toContain(P(2));

    // The tile reports that its image did not decode.
    h.manager.previewRenderFailed(P(2), stored?.kind === "ready" ? stored.url : "");
    await advance(1000);
    expect(h.camera.calls("get_thumbnail").filter((r) => r.arg === P(2))).toHaveLength(1);
    const fresh = shown();
    expect(fresh?.kind === "ready" && fresh.url !== (stored?.kind === "ready" ? stored.url : "")).toBe(true);
    await moving(h.caches.store.drain());
    const kept = await moving(backend.readOne(UDN, P(2)));
    expect(await kept?.blob?.text()).toBe(P(2)); // the camera's image replaced the damaged one

    h.manager.previewRenderFailed(P(2), fresh?.kind === "ready" ? fresh.url : "");
    await advance(1000);
    expect(shown()).toEqual({ kind: "unavailable", reason: "unreadable" });
    expect(h.camera.calls("get_thumbnail").filter((r) => r.arg === P(2))).toHaveLength(1);
  });
});

describe("the thumbnail budget", () => {
  it("once 250 thumbnails ran, only previews pause: dates keep loading and the feed grows to its end", async () => {
    const h = managerHarness({ files: { [D]: folderOf(D, 300) }, lastDirectory: D });
    h.manager.setScreenful(24);
    h.manager.sessionEstablished(UDN);
    for (let i = 0; i < 12; i += 1) {
      await advance(5_000);
      if (h.manager.getSnapshot().days.complete) break;
      h.manager.askMore(1);
    }
    await advance(5_000);
    const snapshot = h.manager.getSnapshot();
    expect(snapshot.previewsPaused).toBe("budget");
    expect(h.camera.calls("get_thumbnail")).toHaveLength(250);
    expect(snapshot.asked).toBe(300);
    expect(snapshot.days.complete).toBe(true);
    const photos = currentItems(h.manager.getState()).map((i) => i.path);
    // The later photos are there, with their placeholder tiles.
    expect(h.manager.getState().previews.get(photos[299] as string)?.kind ?? "loading").toBe("loading");
  });
});
