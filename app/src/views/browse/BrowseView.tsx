// The browse tab: the open camera directory as a feed of sub-directories and
// day sections, with its sticky bar, day rail, lightbox and delete
// confirmation. It measures its own geometry and tells the content manager
// the screenful, the visible tiles and the scroll position.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { BrowseBar } from "./BrowseBar";
import { DayRail } from "./DayRail";
import { DeleteConfirm } from "./DeleteConfirm";
import { railOf, shownSections, type ShownSection } from "./shownSections";
import { VirtualFeed } from "./VirtualFeed";
import { Lightbox } from "./Lightbox";
import type { CropStore } from "./TileImage";
import type { MeasuredCrop } from "./letterboxCrop";
import { isHeifGroup } from "../../domain/contentGroups";
import type { BrowseContent, RailEntry } from "./contentView";
import { NARROW_QUERY, drawnRowHeight, geometryFor, type Geometry } from "./geometry";
import { layoutFeed, sectionAt } from "./feedLayout";
import { strings } from "../../strings";
import { useVisibleTiles } from "./useVisibleTiles";
import "./browse.css";

export interface BrowseViewProps {
  content: BrowseContent;
  /** receives the export selection */
  onExport(paths: string[]): void;
  /** a reconnection runs */
  lost: boolean;
  /** shows "相机重连中，请稍候" */
  onLostNotice(): void;
  /** an export round is active */
  exportDisabled: boolean;
  exportDisabledReason?: string;
  heifUnavailable: boolean;
  onHdrNotice(): void;
  /** registers a back-button handler asked before the shell's; returns its removal */
  registerBack?(handler: () => boolean): () => void;
}

const SKELETON_TILES = 12;
const HOLD_MS = 200;
const RAIL_OFFSET = 6;

function useSize(ref: React.RefObject<HTMLElement | null>, box: "content" | "client"): { width: number; height: number } {
  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const read = () => {
      const width = box === "client" ? el.clientWidth : el.getBoundingClientRect().width - padX(el);
      const height = box === "client" ? el.clientHeight : el.getBoundingClientRect().height;
      setSize((s) => (s.width === width && s.height === height ? s : { width, height }));
    };
    read();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref, box]);
  return size;
}

function useMedia(query: string): boolean {
  const [on, setOn] = useState(() => typeof matchMedia === "function" && matchMedia(query).matches);
  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const list = matchMedia(query);
    const change = () => setOn(list.matches);
    change();
    list.addEventListener("change", change);
    return () => list.removeEventListener("change", change);
  }, [query]);
  return on;
}

function padX(el: HTMLElement): number {
  const cs = getComputedStyle(el);
  return (parseFloat(cs.paddingLeft) || 0) + (parseFloat(cs.paddingRight) || 0);
}

export function BrowseView(props: BrowseViewProps) {
  const { content: c, lost } = props;
  const t = strings().browse;
  const scrollRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const barRef = useRef<HTMLDivElement>(null);
  const feedRef = useRef<HTMLDivElement>(null);
  const [confirming, setConfirming] = useState(false);
  const [railCurrent, setRailCurrent] = useState(0);
  const bandUpdate = useRef<(() => void) | null>(null);

  // Latest props for the event handlers that live across renders.
  const live = useRef(props);
  live.current = props;

  const view = useSize(scrollRef, "client");
  const body = useSize(bodyRef, "content");
  const narrow = useMedia(NARROW_QUERY);
  const geometry: Geometry | null = useMemo(
    () => geometryFor(body.width, view.height, narrow ? 2 : undefined),
    [body.width, view.height, narrow],
  );

  // ---------------------------------------------------------------- model
  const phase = c.phase.kind;
  const browsing = phase === "browsing";
  // The content's functions are free of `this`, so they stand alone as dependencies.
  const { passesFilter, dayLabel } = c;
  const sections: ShownSection[] = useMemo(
    () => shownSections(c.days.sections, passesFilter, c.selected, dayLabel),
    [c.days.sections, passesFilter, c.selected, dayLabel],
  );
  // The rail follows the filter: its entries are the shown sections.
  const rail = useMemo(() => railOf(sections, c.photos, passesFilter), [sections, c.photos, passesFilter]);
  const loading =
    phase === "entering" || phase === "preparing" || phase === "reloading" || (browsing && c.photos.length > 0 && c.days.sections.length === 0);
  const endState: "end" | "loading" | "more" = c.days.complete
    ? "end"
    : !c.listingComplete || sections.some((s) => s.photos.some((g) => needsWork(c.previews.get(g.previewSource.path))))
      ? "loading"
      : "more";
  const showFeed = !loading && browsing;
  const columns = geometry?.columns ?? 1;
  const rowHeight = geometry ? drawnRowHeight(body.width, columns) : 0;
  const layout = useMemo(
    () =>
      layoutFeed({
        columns,
        rowHeight,
        directories: c.directories.length,
        sections: sections.map((s) => s.photos.length),
        endMarker: c.photos.length > 0,
      }),
    [columns, rowHeight, c.directories.length, sections, c.photos.length],
  );
  const layoutRef = useRef(layout);
  layoutRef.current = layout;

  // Tile paths in document order, for the manager's eviction bands.
  const tilePaths = useMemo(
    () => [...c.directories.map((d) => d.path), ...sections.flatMap((s) => s.photos.map((g) => g.previewSource.path))],
    [c.directories, sections],
  );

  // ------------------------------------------------------------- geometry
  const feedOffset = () => {
    // The feed's top in scroll coordinates, less the sticky bar that covers it.
    const feed = feedRef.current;
    const bar = barRef.current;
    return (feed?.offsetTop ?? 0) - (bar?.offsetHeight ?? 0);
  };

  const viewportReport = useRef<{ rowHeight: number; rowOf: (path: string) => number | undefined } | null>(null);
  useEffect(() => {
    if (!geometry) return;
    c.setScreenful(geometry.screenful);
  }, [geometry?.screenful]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    const el = scrollRef.current;
    if (!geometry || !el || tilePaths.length === 0 || view.height === 0) {
      viewportReport.current = null;
      live.current.content.setViewportRows(null);
      return;
    }
    const rows = new Map<string, number>();
    tilePaths.forEach((p, i) => rows.set(p, Math.floor(i / geometry.columns)));
    const rowOf = (path: string) => rows.get(path);
    viewportReport.current = { rowHeight: geometry.rowHeight, rowOf };
    live.current.content.setViewportRows({
      currentRow: el.scrollTop / geometry.rowHeight,
      screenfulRows: Math.max(1, view.height / geometry.rowHeight),
      rowOf,
    });
  }, [geometry, tilePaths, view.height]);

  // --------------------------------------------------------------- scroll
  const updateBand = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    bandUpdate.current?.();
    const s = sectionAt(layoutRef.current, el.scrollTop - feedOffset() + RAIL_OFFSET);
    setRailCurrent(Math.max(0, s));
  }, []);
  useEffect(updateBand, [layout, view.height, showFeed, updateBand]);

  const atEnd = (tolerance: number) => {
    const el = scrollRef.current;
    return Boolean(el) && el!.scrollTop + el!.clientHeight >= el!.scrollHeight - tolerance;
  };

  // End of feed: the manager grows the shown days when the user reaches the
  // bottom (it waits for a running walker and refuses while reconnecting).
  const endOfFeed = useCallback((tolerance: number) => {
    live.current.content.endOfFeed(atEnd(tolerance));
  }, []);
  useEffect(() => {
    scrollRef.current?.scrollTo({ top: 0 });
  }, [c.directory]);
  useEffect(() => {
    if (atEnd(2)) endOfFeed(2);
  }, [sections.length, c.days.complete, c.listingComplete, c.photos.length, endOfFeed]);

  const frame = useRef(0);
  const held = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const onScroll = () => {
      const m = live.current.content;
      if (held.current === null) m.holdDayLoads(true);
      else clearTimeout(held.current);
      held.current = setTimeout(() => {
        held.current = null;
        live.current.content.holdDayLoads(false);
      }, HOLD_MS);
      if (frame.current) return;
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        updateBand();
        const report = viewportReport.current;
        if (report && el.clientHeight > 0) {
          live.current.content.setViewportRows({
            currentRow: el.scrollTop / report.rowHeight,
            screenfulRows: Math.max(1, el.clientHeight / report.rowHeight),
            rowOf: report.rowOf,
          });
        }
        if (atEnd(1)) endOfFeed(1);
      });
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    return () => {
      el.removeEventListener("scroll", onScroll);
      cancelAnimationFrame(frame.current);
      frame.current = 0;
      if (held.current !== null) {
        clearTimeout(held.current);
        held.current = null;
        live.current.content.holdDayLoads(false);
      }
    };
  }, [updateBand, endOfFeed]);

  // The end marker coming into view asks for more as well.
  const endObserver = useRef<IntersectionObserver | null>(null);
  const endRef = useCallback(
    (el: HTMLElement | null) => {
      endObserver.current?.disconnect();
      endObserver.current = null;
      if (!el || typeof IntersectionObserver === "undefined") return;
      const io = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && endOfFeed(2), { root: scrollRef.current });
      io.observe(el);
      endObserver.current = io;
    },
    [endOfFeed],
  );

  // ------------------------------------------------------- visible tiles
  // A change of the visible set pins those tiles (which wakes the manager's
  // walker); no render of the view is needed for it.
  const tileRef = useVisibleTiles(scrollRef, (paths) => live.current.content.setPinnedPaths(paths));
  useEffect(() => {
    if (typeof IntersectionObserver === "undefined") c.setPinnedPaths(tilePaths);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  // -------------------------------------------------------- HDR notice
  const hdrShown = useRef(false);
  useEffect(() => {
    if (hdrShown.current || !props.heifUnavailable || !c.photos.some(isHeifGroup)) return;
    hdrShown.current = true;
    live.current.onHdrNotice();
  }, [props.heifUnavailable, c.photos]);

  // ------------------------------------------------------------ actions
  const guarded =
    <A extends unknown[]>(act: (...args: A) => void) =>
    (...args: A) => {
      if (live.current.lost) live.current.onLostNotice();
      else act(...args);
    };

  const crops = useRef<CropStore | null>(null);
  if (!crops.current) {
    const map = new Map<string, MeasuredCrop | null>();
    crops.current = { get: (p) => map.get(p), set: (p, v) => void map.set(p, v) };
  }

  const onEnter = useMemo(() => guarded((dir: string | null) => live.current.content.enter(dir)), []);
  const onOpen = useMemo(() => guarded((key: string) => live.current.content.openFullPreview(key)), []);
  const onRetry = useMemo(() => guarded((path: string) => live.current.content.retryPreview(path)), []);
  const onPick = useCallback((path: string, shift: boolean, meta: boolean) => live.current.content.clickPreview(path, { shift, meta }), []);
  const onRenderFailed = useCallback((path: string, url: string) => live.current.content.previewRenderFailed(path, url), []);
  const onLostNotice = useCallback(() => live.current.onLostNotice(), []);
  const onDay = useMemo(
    () =>
      guarded((index: number, on: boolean) => {
        const m = live.current.content;
        const s = sectionsRef.current[index];
        if (!s) return;
        const paths = s.photos.flatMap((g) => g.files.filter((f) => m.passesFilter(f.path)).map((f) => f.path));
        if (paths.length > 0) m.selectMany(paths, on);
      }),
    [],
  );
  const sectionsRef = useRef(sections);
  sectionsRef.current = sections;

  const railAction = useRef<(index: number) => void>(() => {});
  const onRail = useCallback((index: number) => railAction.current(index), []);
  railAction.current = guarded((index: number) => {
    const entry = rail[index];
    const el = scrollRef.current;
    if (!entry || !el) return;
    if (entry.kind === "earlier") {
      c.revealMore();
      const end = layout.blocks[layout.blocks.length - 1];
      if (end?.kind === "end") el.scrollTo({ top: end.top + (feedRef.current?.offsetTop ?? 0) - el.clientHeight + end.height, behavior: "smooth" });
      return;
    }
    const s = sections.findIndex((x) => x.section.anchor === entry.anchor);
    const box = layout.sections[s];
    if (!box) return;
    el.scrollTo({ top: box.top + feedOffset(), behavior: "smooth" });
  });

  // --------------------------------------------------------- back button
  useEffect(() => {
    if (!props.registerBack) return;
    return props.registerBack(() => {
      if (confirmingRef.current) return true;
      if (live.current.content.fullPreview) {
        live.current.content.closeFullPreview();
        return true;
      }
      return false;
    });
  }, [props.registerBack]); // eslint-disable-line react-hooks/exhaustive-deps
  const confirmingRef = useRef(confirming);
  confirmingRef.current = confirming;

  // -------------------------------------------------------- bar states
  const deleting = c.deletion.running ? { done: c.deletion.done, total: c.deletion.total } : null;
  const count = c.selectedCount;
  // Clearing takes every selected file, also those the filter hides now.
  const canClear = browsing && c.selected.size > 0 && !c.deleteInProgress;
  const canDelete = browsing && count > 0 && !props.exportDisabled;
  const canExport = browsing && count > 0 && !props.exportDisabled && !c.deleteInProgress;
  const exportTitle = c.deleteInProgress ? t.deleteBusy : props.exportDisabled ? (props.exportDisabledReason ?? t.exportBusy) : undefined;
  const frozen = c.deleteInProgress;
  const showRail = showFeed && rail.length >= 2;

  return (
    <div className="browse" data-columns={columns} data-screenful={geometry?.screenful ?? 0}>
      <div ref={scrollRef} className="browse__scroll">
        <div ref={barRef} className="browse__bar">
          <BrowseBar
            pausedNote={c.previewsPaused !== null}
            directory={c.directory}
            storages={c.storages}
            filter={c.formatFilter}
            lost={lost}
            selectedAny={c.selected.size}
            selectedCount={count}
            selectedSize={c.selectedSize}
            canClear={canClear}
            canDelete={canDelete}
            deleteTitle={props.exportDisabled ? strings().nav.readOnly : undefined}
            deleting={deleting}
            canExport={canExport}
            exportTitle={exportTitle}
            onEnter={onEnter}
            onFilter={(f) => c.setFormatFilter(f)}
            onReload={guarded(() => c.reload())}
            onClear={guarded(() => c.clearSelection())}
            onDelete={guarded(() => setConfirming(true))}
            onExport={guarded(() => props.onExport(c.exportSelection()))}
            onLostNotice={onLostNotice}
          />
        </div>
        <div ref={bodyRef} className="browse__body">
          {loading ? (
            <div className="feed-loading">
              <span className="sr-only" role="status">
                {t.loading}
              </span>
              <div className="day-head day-head--skeleton" aria-hidden="true">
                <span className="skeleton skeleton--line" />
              </div>
              <div className="browse-grid browse-grid--static" aria-hidden="true">
                {Array.from({ length: SKELETON_TILES }, (_, i) => (
                  <div key={i} className="tile tile--skeleton">
                    <span className="tile__media skeleton" />
                    <span className="tile__caption">
                      <span className="skeleton skeleton--line" />
                    </span>
                  </div>
                ))}
              </div>
            </div>
          ) : c.phase.kind === "unavailable" ? (
            <div className="feed-message">
              <p>{c.phase.reason === "storageMissing" ? t.storageMissing : t.failed}</p>
              {c.phase.reason === "storageMissing" ? (
                <button type="button" className="btn btn--secondary" onClick={() => onEnter(null)}>
                  {t.backToRoot}
                </button>
              ) : (
                <button type="button" className="btn btn--secondary" onClick={guarded(() => c.reload())}>
                  {t.retry}
                </button>
              )}
            </div>
          ) : c.phase.kind === "empty" ? (
            <div className="feed-message">
              <p>{c.phase.reason === "noStorages" ? t.noStorages : t.empty}</p>
            </div>
          ) : showFeed ? (
            <div
              ref={feedRef}
              className={`feed${lost || frozen ? " is-lost" : ""}`}
              data-frozen={frozen ? "true" : undefined}
              style={{ height: layout.height }}
            >
              {geometry && (
                <VirtualFeed
                  scrollRef={scrollRef}
                  feedRef={feedRef}
                  updater={bandUpdate}
                  layout={layout}
                  directories={c.directories}
                  sections={sections}
                  previews={c.previews}
                  selected={c.selected}
                  passesFilter={c.passesFilter}
                  endState={endState}
                  heifUnavailable={props.heifUnavailable}
                  lost={lost}
                  crops={crops.current}
                  tileRef={tileRef}
                  endRef={endRef}
                  onEnter={onEnter}
                  onOpen={onOpen}
                  onPick={onPick}
                  onRetry={onRetry}
                  onRenderFailed={onRenderFailed}
                  onDay={onDay}
                  onLostNotice={onLostNotice}
                />
              )}
            </div>
          ) : null}
        </div>
      </div>
      {showRail && <DayRail entries={rail} current={railIndex(rail, sections, railCurrent)} dayLabel={c.dayLabel} onPick={onRail} />}
      <Lightbox view={c.fullPreview} onClose={() => c.closeFullPreview()} onDecodeFailed={() => c.fullPreviewDecodeFailed()} />
      <DeleteConfirm
        open={confirming}
        count={count}
        onConfirm={() => {
          setConfirming(false);
          c.deleteSelected();
        }}
        onCancel={() => setConfirming(false)}
      />
    </div>
  );
}

function needsWork(p: ReturnType<BrowseContent["previews"]["get"]>): boolean {
  return !p || p.kind === "loading" || (p.kind === "unavailable" && p.reason === "gaveUp");
}

/** The rail entry of the shown section at the top of the view. */
function railIndex(rail: readonly RailEntry[], sections: readonly ShownSection[], shown: number): number {
  const anchor = sections[shown]?.section.anchor;
  const i = rail.findIndex((e) => e.kind === "day" && e.anchor === anchor);
  return Math.max(0, i);
}
