import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { currentItems } from "../domain/contentModel";
import { folderOf, managerHarness } from "./contentManager.test-support";

const D = "/ccapi/ver120/contents/sd/100CANON";
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("directory loading", () => {
  it("pages are fetched from the last down, the last shows at once, the complete listing changes nothing", async () => {
    const h = managerHarness({ files: { [D]: folderOf(D, 300) }, lastDirectory: D });
    h.manager.sessionEstablished("uuid:1");
    await advance(21); // contents_number, then page 3; page 2 is under way
    const s1 = h.manager.getState();
    expect(h.camera.log.slice(0, 2).map((r) => r.cmd)).toEqual(["contents_number", "list_contents_page"]);
    expect(h.camera.log[2]?.end).toBe(-1);
    expect(currentItems(s1).length).toBe(100);
    expect(currentItems(s1)[0]?.path).toBe(`${D}/IMG_0300.JPG`);
    expect(s1.listingComplete).toBe(false);
    await advance(100);
    expect(h.camera.calls("list_contents_page").map((r) => (r.arg as { page: number }).page)).toEqual([3, 2, 1]);
    const done = h.manager.getState();
    expect(done.listingComplete).toBe(true);
    expect(currentItems(done).length).toBe(300);
    expect(h.camera.calls("list_contents")).toHaveLength(0);
  });

  it("a failed count falls back to one whole listing", async () => {
    const h = managerHarness({ files: { [D]: folderOf(D, 5) }, lastDirectory: D });
    h.camera.fail((cmd) => (cmd === "contents_number" ? { kind: "ListFailed", message: "x" } : null));
    h.manager.sessionEstablished("uuid:1");
    await advance(100);
    expect(h.camera.log.map((r) => r.cmd).filter((c) => c.startsWith("list") || c === "contents_number")).toEqual(["contents_number", "list_contents"]);
    expect(currentItems(h.manager.getState()).length).toBe(5);
  });

  it("a remembered directory that is gone leads to the root and is forgotten", async () => {
    const h = managerHarness({ files: {}, lastDirectory: `${D}/GONE` });
    h.manager.syncStorages([]);
    h.manager.sessionEstablished("uuid:1");
    await advance(100);
    const s = h.manager.getState();
    expect(s.directory).toBeNull();
    expect(h.remembered).toEqual([null]);
    expect(h.reports).toEqual([]);
  });

  it("a failed listing outside a restore is reported with the kind's text", async () => {
    const h = managerHarness({ files: {} });
    h.manager.sessionEstablished("uuid:1");
    h.manager.enter(`${D}/NOPE`);
    await advance(100);
    const s = h.manager.getState();
    expect(s.listing.kind).toBe("failed");
    expect(h.reports).toHaveLength(1);
    expect(h.reports[0]).toMatch(/^failed /);
  });

  it("selecting 30 files of unknown size sends information requests of 24 and 6", async () => {
    const h = managerHarness({ files: { [D]: folderOf(D, 30) }, lastDirectory: D });
    h.manager.sessionEstablished("uuid:1");
    h.manager.setDayLoadsPaused(true);
    await advance(200);
    const before = h.camera.calls("load_content_info").length;
    h.manager.selectMany(currentItems(h.manager.getState()).map((i) => i.path), true);
    await advance(200);
    const batches = h.camera.calls("load_content_info").slice(before).map((r) => (r.arg as string[]).length);
    expect(batches).toEqual([24, 6]);
    expect(h.manager.getState().sizes.size).toBe(30);
  });

  it("a deletion whose session is lost on the way keeps the reports of its files", async () => {
    const h = managerHarness({ files: { [D]: folderOf(D, 3) }, lastDirectory: D });
    h.manager.sessionEstablished("uuid:1");
    h.manager.setDayLoadsPaused(true);
    await advance(200);
    h.manager.selectMany(currentItems(h.manager.getState()).map((i) => i.path), true);
    const deleting = h.manager.deleteSelected();
    h.manager.sessionLost(); // the camera drops while the request is out
    await advance(100);
    await deleting;
    const s = h.manager.getState();
    expect(s.delete.entries.filter((e) => e.outcome === "Deleted")).toHaveLength(3);
    expect(s.delete.settled).toBe(true);
    expect(h.reports).toContain("deleted true");
  });

  it("a reload reports the relisted directory; deleted files leave the listing", async () => {
    const h = managerHarness({ files: { [D]: folderOf(D, 3) }, lastDirectory: D });
    h.manager.sessionEstablished("uuid:1");
    h.manager.setDayLoadsPaused(true);
    await advance(200);
    h.manager.reload();
    await advance(200);
    expect(h.reports).toContain(`relisted ${D}`);
    h.manager.clickPreview(`${D}/IMG_0001.JPG`, { shift: false, meta: false });
    const deleting = h.manager.deleteSelected();
    await advance(100);
    await deleting;
    expect(h.manager.getState().delete.settled).toBe(true);
    expect(currentItems(h.manager.getState()).map((i) => i.path)).not.toContain(`${D}/IMG_0001.JPG`);
  });
});

describe("session", () => {
  const E = `${D.replace(/100CANON$/, "")}101CANON`;
  it.each([
    { name: "an automatic reconnection reopens the folder the user was in", lose: false, opens: E },
    { name: "a new session after a disconnect reopens the folder the user left", lose: true, opens: E },
  ])("$name", async ({ lose, opens }) => {
    const h = managerHarness({ files: { [D]: folderOf(D, 3), [E]: folderOf(E, 2) }, lastDirectory: D });
    h.manager.sessionEstablished("uuid:1");
    h.manager.setDayLoadsPaused(true);
    await advance(200);
    h.manager.enter(E);
    await advance(200);
    if (lose) h.manager.sessionLost();
    const before = h.camera.log.length;
    h.manager.sessionEstablished("uuid:1");
    await advance(200);
    expect(h.manager.getState().directory).toBe(opens);
    const listed = h.camera.log.slice(before).filter((r) => r.cmd.startsWith("list") || r.cmd === "contents_number");
    expect(listed.map((r) => r.arg)).toContainEqual(opens);
    expect(listed.map((r) => r.arg)).not.toContainEqual(D);
    expect(currentItems(h.manager.getState())).toHaveLength(2);
  });
});
