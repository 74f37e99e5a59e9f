// A scripted stand-in for the content manager, for the browse view's browser
// tests and its scroll benchmark: a generated card (days, JPG+CR3 pairs,
// letterboxed and rotated thumbnails), the selection rules, a deletion run and
// full images with scripted delays and broken sources. Every call the view
// makes is logged so a test can tell what was sent.

import type { ContentItem } from "../../src/bridge/types";
import { fillTemplate, strings } from "../../src/strings";
import type {
  BrowseContent,
  DaySection,
  FormatFilterValue,
  FullPreview,
  PhotoGroup,
  PreviewState,
  ViewportRows,
} from "../../src/views/browse/contentView";
import { extensionOf } from "../../src/domain/contentPaths";

export interface Scenario {
  /** photos per day, newest day first */
  days: number[];
  /** the newest day (YYYY-MM-DD); today when absent */
  firstDay?: string;
  directories?: number;
  /** every n-th photo also has a CR3 beside its JPG */
  pairEvery?: number;
  /** days (by position) whose photos are JPGs only */
  jpegOnlyDays?: number[];
  /** every n-th thumbnail carries baked-in 16:9 bars */
  letterboxEvery?: number;
  /** every n-th thumbnail arrives turned (one counter-clockwise quarter turn) */
  rotateEvery?: number;
  /** milliseconds before the full image of a source arrives */
  fullDelay?: number;
  /** the first full-image source of every photo does not render */
  brokenFirstSource?: boolean;
  /** previews are in memory already (a cached folder) */
  cached?: boolean;
}

export interface CallLog {
  name: string;
  args: unknown[];
  at: number;
}

const DIR = "/ccapi/ver130/contents/sd/100CANON";
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];

function cameraDate(day: Date, seconds: number): string {
  const d = new Date(day.getTime() + seconds * 1000);
  const p2 = (n: number) => String(n).padStart(2, "0");
  return `${WEEKDAYS[d.getUTCDay()]}, ${p2(d.getUTCDate())} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()} ${p2(d.getUTCHours())}:${p2(d.getUTCMinutes())}:${p2(d.getUTCSeconds())}`;
}

// Thumbnails are drawn once per kind and shared by object URL.
async function drawThumb(hue: number, letterbox: boolean): Promise<string> {
  const canvas = new OffscreenCanvas(160, 120);
  const g = canvas.getContext("2d")!;
  g.fillStyle = "#000";
  g.fillRect(0, 0, 160, 120);
  const top = letterbox ? 15 : 0;
  const h = 120 - 2 * top;
  const grad = g.createLinearGradient(0, top, 160, top + h);
  grad.addColorStop(0, `hsl(${hue} 60% 62%)`);
  grad.addColorStop(1, `hsl(${(hue + 50) % 360} 55% 38%)`);
  g.fillStyle = grad;
  g.fillRect(0, top, 160, h);
  // A "horizon" and a "sun", so a turned picture shows which way is up.
  g.fillStyle = "rgba(255,255,255,0.85)";
  g.beginPath();
  g.arc(40, top + h * 0.35, 12, 0, Math.PI * 2);
  g.fill();
  g.fillStyle = "rgba(20,40,30,0.55)";
  g.fillRect(0, top + h * 0.7, 160, h * 0.3);
  const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: 0.9 });
  return URL.createObjectURL(blob);
}

async function drawFull(hue: number): Promise<string> {
  const canvas = new OffscreenCanvas(1200, 800);
  const g = canvas.getContext("2d")!;
  const grad = g.createLinearGradient(0, 0, 1200, 800);
  grad.addColorStop(0, `hsl(${hue} 60% 62%)`);
  grad.addColorStop(1, `hsl(${(hue + 50) % 360} 55% 30%)`);
  g.fillStyle = grad;
  g.fillRect(0, 0, 1200, 800);
  g.fillStyle = "rgba(255,255,255,0.85)";
  g.beginPath();
  g.arc(300, 280, 80, 0, Math.PI * 2);
  g.fill();
  return URL.createObjectURL(await canvas.convertToBlob({ type: "image/jpeg", quality: 0.85 }));
}

const RAW = new Set(["CR3", "CR2", "CRW"]);
const JPEG_HEIF = new Set(["JPG", "JPEG", "HIF", "HEIC", "HEIF", "HDR"]);

export class FakeContent {
  readonly calls: CallLog[] = [];
  notices = 0;
  private listeners = new Set<() => void>();
  private snapshot!: BrowseContent;
  private readonly t0 = performance.now();

  // state
  directory: string | null = DIR;
  items: ContentItem[] = [];
  groups: PhotoGroup[] = [];
  dates = new Map<string, string | null>();
  previews = new Map<string, PreviewState>();
  selected: string[] = [];
  anchor: string | null = null;
  filter: FormatFilterValue = "all";
  deletion = { running: false, done: 0, total: 0 };
  deleteInProgress = false;
  fullPreview: FullPreview | null = null;
  /** a phase other than browsing, for the loading, failure and empty states */
  phase: BrowseContent["phase"] | null = null;
  private fullSource = 0;
  private fullTimer: ReturnType<typeof setTimeout> | null = null;
  wake = 0;
  private lastRowOf: ViewportRows["rowOf"] | null = null;
  private rowTiles = 0;
  private thumbs: string[] = [];
  private letterboxed = "";
  private fulls: string[] = [];
  private broken = "";

  constructor(readonly scenario: Scenario) {}

  async init(): Promise<void> {
    const s = this.scenario;
    this.thumbs = await Promise.all([0, 60, 130, 200, 280].map((h) => drawThumb(h, false)));
    this.letterboxed = await drawThumb(25, true);
    this.fulls = await Promise.all([0, 130].map((h) => drawFull(h)));
    this.broken = URL.createObjectURL(new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3, 4])], { type: "image/jpeg" }));

    const dirs: ContentItem[] = Array.from({ length: s.directories ?? 0 }, (_, i) => ({
      path: `${DIR}/SUB${String(i + 1).padStart(2, "0")}`,
      contentClass: "Other",
      isDirectory: true,
      size: null,
      lastModified: null,
    }));
    const files: ContentItem[] = [];
    const total = s.days.reduce((a, b) => a + b, 0);
    let n = total;
    const today = s.firstDay ? new Date(`${s.firstDay}T00:00:00Z`) : new Date();
    today.setUTCHours(9, 0, 0, 0);
    s.days.forEach((count, day) => {
      const base = new Date(today.getTime() - day * 86_400_000);
      for (let k = 0; k < count; k++, n--) {
        const stem = `${DIR}/IMG_${String(n).padStart(5, "0")}`;
        const date = cameraDate(base, (count - k) * 60);
        files.push({ path: `${stem}.JPG`, contentClass: "Photo", isDirectory: false, size: 6_000_000 + n, lastModified: date });
        if (s.pairEvery && n % s.pairEvery === 0 && !s.jpegOnlyDays?.includes(day)) {
          files.push({ path: `${stem}.CR3`, contentClass: "Photo", isDirectory: false, size: 24_000_000 + n, lastModified: date });
        }
      }
    });
    this.items = [...dirs, ...files];
    const byStem = new Map<string, PhotoGroup>();
    for (const f of files) {
      const key = f.path.replace(/\.[^./]+$/, "");
      let g = byStem.get(key);
      if (!g) {
        g = { key, files: [], previewSource: f };
        byStem.set(key, g);
        this.groups.push(g);
      }
      g.files.push(f);
      this.dates.set(f.path, f.lastModified);
    }
    for (const g of this.groups) if (s.cached !== false) this.previews.set(g.previewSource.path, this.thumbFor(g));
    this.rebuild();
  }

  private thumbFor(g: PhotoGroup): PreviewState {
    const n = Number(/(\d+)$/.exec(g.key)?.[1] ?? 0);
    const s = this.scenario;
    if (s.letterboxEvery && n % s.letterboxEvery === 0) return { kind: "ready", url: this.letterboxed, rotation: 0 };
    const url = this.thumbs[n % this.thumbs.length]!;
    return { kind: "ready", url, rotation: s.rotateEvery && n % s.rotateEvery === 0 ? 1 : 0 };
  }

  // ---------------------------------------------------------- store plumbing
  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  getSnapshot = () => this.snapshot;
  private log(name: string, ...args: unknown[]) {
    this.calls.push({ name, args, at: performance.now() - this.t0 });
  }

  passes(path: string): boolean {
    if (this.filter === "all") return true;
    const ext = extensionOf(path);
    if (ext === null) return false;
    return this.filter === "raw" ? RAW.has(ext) : JPEG_HEIF.has(ext);
  }

  private sections(): DaySection[] {
    const out: DaySection[] = [];
    let key: string | null = null;
    for (const g of this.groups) {
      const date = this.dates.get(g.previewSource.path) ?? null;
      const k = date ? date.slice(5, 16) : null;
      const cur = out[out.length - 1];
      if (date === null) {
        if (cur) cur.unknown++;
        else out.push({ date: null, anchor: g.previewSource.path, photos: [], unknown: 1 });
        out[out.length - 1]!.photos.push(g);
        continue;
      }
      if (!cur || k !== key) {
        out.push({ date, anchor: g.previewSource.path, photos: [g], unknown: 0 });
        key = k;
      } else cur.photos.push(g);
    }
    return out;
  }

  private rebuild() {
    const sel = new Set(this.selected);
    const exportSel = this.selected.filter((p) => this.passes(p));
    const sizes = new Map(this.items.map((i) => [i.path, i.size]));
    const size = exportSel.length === 0 ? null : exportSel.reduce((a, p) => a + (sizes.get(p) ?? 0), 0);
    const sections = this.sections();
    const self = this;
    this.snapshot = {
      phase: this.phase ?? { kind: "browsing", count: this.items.length },
      directory: this.directory,
      storages: [{ name: "SD", path: "/ccapi/ver130/contents/sd" }],
      directories: this.items.filter((i) => i.isDirectory),
      photos: this.groups,
      days: { sections, complete: true, loading: false },
      previews: new Map(this.previews),
      selected: sel,
      formatFilter: this.filter,
      selectedCount: exportSel.length,
      selectedSize: size,
      deletion: { ...this.deletion },
      deleteInProgress: this.deleteInProgress,
      previewsPaused: null,
      listingComplete: true,
      wake: this.wake,
      cacheCounter: 0,
      retryCounter: 0,
      paused: false,
      fullPreview: this.fullPreview,
      passesFilter: (p) => self.passes(p),
      dayLabel: (d) => self.dayLabel(d),
      enter: (d) => self.log("enter", d),
      reload: () => self.log("reload"),
      clickPreview: (path, m) => self.clickPreview(path, m),
      selectMany: (paths, on) => self.selectMany(paths, on),
      clearSelection: () => {
        self.log("clearSelection");
        self.selected = [];
        self.emit();
      },
      setFormatFilter: (f) => {
        self.log("setFormatFilter", f);
        self.filter = f;
        self.emit();
      },
      deleteSelected: () => self.deleteSelected(),
      exportSelection: () => this.selected.filter((p) => this.passes(p)),
      retryPreview: (p) => self.log("retryPreview", p),
      previewRenderFailed: (p, u) => self.log("previewRenderFailed", p, u),
      revealMore: () => self.log("revealMore"),
      endOfFeed: (atEnd) => self.log("endOfFeed", atEnd),
      setScreenful: (n) => self.log("setScreenful", n),
      setPinnedPaths: (paths) => self.log("setPinnedPaths", paths.length),
      setViewportRows: (rows: ViewportRows | null) => {
        if (!rows) return self.log("setViewportRows", null);
        // The tile count is read once per new mapping, not on every scrolled frame.
        if (rows.rowOf !== self.lastRowOf) {
          self.lastRowOf = rows.rowOf;
          self.rowTiles = self.groups.filter((g) => rows.rowOf(g.previewSource.path) !== undefined).length;
        }
        const lastRow = self.groups.length ? rows.rowOf(self.groups[self.groups.length - 1]!.previewSource.path) : undefined;
        self.log("setViewportRows", { currentRow: rows.currentRow, screenfulRows: rows.screenfulRows, tiles: self.rowTiles, lastRow });
      },
      holdDayLoads: (h) => self.log("holdDayLoads", h),
      openFullPreview: (key) => self.openFull(key),
      closeFullPreview: () => self.closeFull(),
      fullPreviewDecodeFailed: () => self.decodeFailed(),
    };
  }

  /** Shows another directory's path in the bar (the feed stays). */
  setDirectory(directory: string) {
    this.directory = directory;
    this.emit();
  }

  setPhase(phase: BrowseContent["phase"] | null) {
    this.phase = phase;
    this.emit();
  }

  private emit() {
    this.rebuild();
    for (const fn of this.listeners) fn();
  }

  dayLabel(date: string | null): string {
    const t = strings().day;
    const m = date && /^\w{3}, (\d{1,2}) (\w{3}) (\d{4})/.exec(date);
    if (!m) return t.unknown;
    const day = Number(m[1]);
    const month = MONTHS.indexOf(m[2]!) + 1;
    const year = Number(m[3]);
    const now = new Date();
    const same = (d: Date) => d.getFullYear() === year && d.getMonth() + 1 === month && d.getDate() === day;
    if (same(now)) return t.today;
    if (same(new Date(now.getTime() - 86_400_000))) return t.yesterday;
    return year === now.getFullYear() ? fillTemplate(t.monthDay, { month, day }) : fillTemplate(t.yearMonthDay, { year, month, day });
  }

  // ------------------------------------------------------------- selection
  private groupOf(path: string): number {
    return this.groups.findIndex((g) => g.files.some((f) => f.path === path));
  }

  private clickPreview(path: string, m: { shift: boolean; meta: boolean }) {
    this.log("clickPreview", path, m);
    const gi = this.groupOf(path);
    if (gi < 0) return;
    const g = this.groups[gi]!;
    const paths = g.files.map((f) => f.path);
    const ai = this.anchor === null ? -1 : this.groupOf(this.anchor);
    if (!m.shift) {
      const all = paths.every((p) => this.selected.includes(p));
      this.selected = all ? this.selected.filter((p) => !paths.includes(p)) : [...this.selected, ...paths.filter((p) => !this.selected.includes(p))];
      this.anchor = paths[0]!;
    } else if (ai < 0) {
      this.selected = paths;
      this.anchor = paths[0]!;
    } else {
      const [a, b] = ai <= gi ? [ai, gi] : [gi, ai];
      const range = this.groups.slice(a, b + 1).flatMap((x) => x.files.map((f) => f.path));
      this.selected = m.meta ? [...this.selected, ...range.filter((p) => !this.selected.includes(p))] : range;
    }
    this.emit();
  }

  private selectMany(paths: string[], on: boolean) {
    this.log("selectMany", paths.length, on);
    if (paths.length === 0) return;
    if (on) {
      this.selected = [...this.selected, ...paths.filter((p) => !this.selected.includes(p))];
      this.anchor = paths[0]!;
    } else this.selected = this.selected.filter((p) => !paths.includes(p));
    this.emit();
  }

  // --------------------------------------------------------------- deletion
  private deleteSelected() {
    this.log("deleteSelected");
    const paths = this.selected.filter((p) => this.passes(p));
    if (paths.length === 0) return;
    this.deletion = { running: true, done: 0, total: paths.length };
    this.deleteInProgress = true;
    this.emit();
    const step = () => {
      if (this.deletion.done < this.deletion.total) {
        this.deletion = { ...this.deletion, done: this.deletion.done + 1 };
        this.emit();
        setTimeout(step, 600);
        return;
      }
      const gone = new Set(paths);
      this.items = this.items.filter((i) => !gone.has(i.path));
      this.groups = this.groups.map((g) => ({ ...g, files: g.files.filter((f) => !gone.has(f.path)) })).filter((g) => g.files.length > 0);
      for (const g of this.groups) if (gone.has(g.previewSource.path)) g.previewSource = g.files[0]!;
      this.selected = [];
      this.deletion = { running: false, done: paths.length, total: paths.length };
      this.deleteInProgress = false;
      this.emit();
    };
    setTimeout(step, 600);
  }

  // ------------------------------------------------------------ full images
  private openFull(key: string) {
    this.log("openFullPreview", key);
    const g = this.groups.find((x) => x.key === key);
    if (!g) return;
    const thumb = this.previews.get(g.previewSource.path);
    this.fullPreview = { photoKey: key, url: null, source: null, thumbUrl: thumb?.kind === "ready" ? thumb.url : null };
    this.fullSource = 0;
    this.emit();
    this.trySource(g);
  }

  private sourcesOf(g: PhotoGroup) {
    const main = g.files.find((f) => /\.(JPG|JPEG)$/i.test(f.path));
    const raw = g.files.find((f) => /\.CR3$/i.test(f.path));
    return [
      ...(main ? [{ path: main.path, kind: "main" as const }] : []),
      ...(raw ? [{ path: raw.path, kind: "display" as const }] : []),
    ];
  }

  private trySource(g: PhotoGroup) {
    const sources = this.sourcesOf(g);
    const i = this.fullSource;
    if (i >= sources.length) {
      this.log("noFullImage", g.key);
      this.fullPreview = null;
      this.emit();
      return;
    }
    if (this.fullTimer) clearTimeout(this.fullTimer);
    this.fullTimer = setTimeout(() => {
      this.fullTimer = null;
      if (!this.fullPreview || this.fullPreview.photoKey !== g.key) return;
      const broken = this.scenario.brokenFirstSource && i === 0;
      this.fullPreview = { ...this.fullPreview, url: broken ? this.broken : this.fulls[i % 2]!, source: sources[i]! };
      this.emit();
    }, this.scenario.fullDelay ?? 200);
  }

  private decodeFailed() {
    this.log("fullPreviewDecodeFailed");
    const g = this.groups.find((x) => x.key === this.fullPreview?.photoKey);
    if (!g) return;
    this.fullSource += 1;
    this.trySource(g);
  }

  private closeFull() {
    this.log("closeFullPreview");
    if (this.fullTimer) clearTimeout(this.fullTimer);
    this.fullPreview = null;
    this.emit();
  }
}
