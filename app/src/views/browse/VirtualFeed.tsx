// The feed's mounted band: which blocks meet the viewport (with some margin),
// kept here so that scrolling re-renders only the feed, never the bar, the
// rail or the dialogs around it.

import { startTransition, useCallback, useEffect, useRef, useState } from "react";
import { FeedBlocks, type FeedBlocksProps } from "./FeedBlocks";
import { blocksInBand } from "./feedLayout";

/** How far beyond the viewport blocks stay mounted, in screen heights. */
const OVERSCAN = 0.75;

export type VirtualFeedProps = Omit<FeedBlocksProps, "from" | "to"> & {
  scrollRef: React.RefObject<HTMLElement | null>;
  feedRef: React.RefObject<HTMLElement | null>;
  /** set to this feed's band update, for the view's scroll handler */
  updater: React.RefObject<(() => void) | null>;
};

export function VirtualFeed({ scrollRef, feedRef, updater, ...blocks }: VirtualFeedProps) {
  const [band, setBand] = useState({ from: 0, to: 0 });
  const layout = useRef(blocks.layout);
  layout.current = blocks.layout;

  const update = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    const top = el.scrollTop - (feedRef.current?.offsetTop ?? 0);
    const h = el.clientHeight;
    const next = blocksInBand(layout.current, top - OVERSCAN * h, top + h + OVERSCAN * h);
    // Mounting the next rows is interruptible work: React renders it in
    // slices between frames instead of one long task.
    startTransition(() => setBand((b) => (b.from === next.from && b.to === next.to ? b : next)));
  }, [scrollRef, feedRef]);

  useEffect(() => {
    updater.current = update;
    return () => {
      if (updater.current === update) updater.current = null;
    };
  }, [update, updater]);
  useEffect(update, [blocks.layout, update]);

  return <FeedBlocks {...blocks} from={band.from} to={band.to} />;
}
