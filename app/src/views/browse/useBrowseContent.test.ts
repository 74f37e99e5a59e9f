import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { folderOf, managerHarness } from "../../managers/contentManager.test-support";
import { browseContentOf, browseDerivations } from "./useBrowseContent";
import { railOf, shownSections } from "./shownSections";

const D = "/ccapi/ver120/contents/sd/100CANON";
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

async function loaded(count: number) {
  const files = folderOf(D, count);
  const h = managerHarness({ files: { [D]: files }, lastDirectory: D });
  // Two days: the newer half of the files on the 6th, the rest on the 5th.
  files.forEach((f, i) => h.camera.dates.set(f.path, i >= count / 2 ? "Sun, 06 Oct 2024 09:00:00" : "Sat, 05 Oct 2024 09:00:00"));
  h.manager.sessionEstablished("uuid:1");
  h.manager.setScreenful(24);
  await advance(3000);
  const d = browseDerivations(h.manager);
  const view = () => browseContentOf(h.manager, h.manager.getSnapshot(), d);
  return { h, view };
}

describe("the browse view's reading of the content manager", () => {
  it("shows the manager's sections with their labels and a rail over them", async () => {
    const { view } = await loaded(40);
    const c = view();
    expect(c.phase.kind).toBe("browsing");
    expect(c.photos).toHaveLength(40);
    expect(c.days.sections.length).toBeGreaterThan(0);
    const first = c.days.sections[0]!;
    expect(c.dayLabel(first.date)).toBe(first.date?.includes("06 Oct") ? "2024年10月6日" : "2024年10月5日");
    const held = c.days.sections.reduce((n, s) => n + s.photos.length, 0);
    const rail = railOf(shownSections(c.days.sections, c.passesFilter, c.selected, c.dayLabel), c.photos, c.passesFilter);
    expect(rail.filter((e) => e.kind === "day")).toHaveLength(c.days.sections.length);
    const earlier = rail.find((e) => e.kind === "earlier");
    expect(earlier?.count ?? 0).toBe(40 - held);
  });

  it("keeps the feed's inputs the same objects while only previews change", async () => {
    const { h, view } = await loaded(40);
    const a = view();
    const path = a.photos[0]!.previewSource.path;
    h.manager.previewRenderFailed(path, "blob:gone"); // a preview state change, nothing else
    await advance(50);
    const b = view();
    expect(b.previews).not.toBe(a.previews);
    expect(b.days.sections).toBe(a.days.sections);
    // The view's rail is derived from these, so it keeps its identity too.
    expect(b.photos).toBe(a.photos);
    expect(b.passesFilter).toBe(a.passesFilter);
    expect(b.dayLabel).toBe(a.dayLabel);
    expect(b.selected).toBe(a.selected);
    expect(b.directories).toBe(a.directories);
  });

  it("sends the view's actions to the manager", async () => {
    const { view } = await loaded(10);
    const c = view();
    const [first, , third] = c.photos;
    c.clickPreview(first!.previewSource.path, { shift: false, meta: false });
    c.clickPreview(third!.previewSource.path, { shift: true, meta: false });
    const after = view();
    expect(after.selectedCount).toBe(3);
    expect(after.selected.has(third!.previewSource.path)).toBe(true);
    expect(after.exportSelection()).toHaveLength(3);
    after.setFormatFilter("raw");
    const raw = view();
    expect(raw.selectedCount).toBe(0);
    expect(raw.selected.size).toBe(3);
    expect(raw.passesFilter(first!.previewSource.path)).toBe(false);
  });
});
