// The sticky bar over the feed: the paused note, the breadcrumbs with the
// format filter and reload, and the selection row with its actions.

import { RefreshCw } from "lucide-react";
import { Breadcrumbs } from "./Breadcrumbs";
import { FormatFilter } from "./FormatFilter";
import type { FormatFilterValue, StorageRef } from "./contentView";
import { fillTemplate, formatBytes, strings } from "../../strings";
import { Button } from "../common/Button";

export interface BrowseBarProps {
  pausedNote: boolean;
  directory: string | null;
  storages: readonly StorageRef[];
  filter: FormatFilterValue;
  lost: boolean;
  /** how many paths are selected at all, and how many of them pass the filter */
  selectedAny: number;
  selectedCount: number;
  selectedSize: number | null;
  canClear: boolean;
  canDelete: boolean;
  deleteTitle: string | undefined;
  deleting: { done: number; total: number } | null;
  canExport: boolean;
  exportTitle: string | undefined;
  onEnter(directory: string | null): void;
  onFilter(filter: FormatFilterValue): void;
  onReload(): void;
  onClear(): void;
  onDelete(): void;
  onExport(): void;
  onLostNotice(): void;
}

function countText(p: BrowseBarProps): string {
  const t = strings().browse;
  if (p.selectedAny === 0) return t.noneSelected;
  if (p.selectedCount === 0) return t.selectionOutOfScope;
  if (p.selectedSize === null) return fillTemplate(t.selectedCount, { count: p.selectedCount });
  return fillTemplate(t.selectedCountWithSize, { count: p.selectedCount, size: formatBytes(p.selectedSize) });
}

export function BrowseBar(p: BrowseBarProps) {
  const t = strings().browse;
  // With nothing (in scope) selected, a disabled action says so in its tooltip.
  const idle = p.selectedCount === 0 ? countText(p) : undefined;
  return (
    <div className="browse-bar">
      {p.pausedNote && (
        <p className="browse-bar__paused" role="status">
          {t.pausedBudget}
        </p>
      )}
      <div className="browse-bar__crumbs">
        <Breadcrumbs directory={p.directory} storages={p.storages} onEnter={p.onEnter} />
        <FormatFilter value={p.filter} onChange={p.onFilter} blocked={p.lost} onBlocked={p.onLostNotice} />
        <Button variant="ghost" size="sm" className="btn--icon" aria-label={t.retry} title={t.retry} onClick={p.onReload}>
          <RefreshCw aria-hidden="true" size={18} />
        </Button>
      </div>
      <div className="browse-bar__selection">
        <span className="browse-bar__count" aria-live="polite">
          {countText(p)}
        </span>
        <span className="browse-bar__actions">
          {p.selectedAny > 0 && (
            <Button variant="ghost" size="sm" disabled={!p.canClear} onClick={p.onClear}>
              {t.clearSelection}
            </Button>
          )}
          {p.deleting ? (
            <Button variant="dangerGhost" size="sm" busy>
              {fillTemplate(t.deleteRunning, p.deleting)}
            </Button>
          ) : (
            <Button variant="dangerGhost" size="sm" disabled={!p.canDelete} title={p.deleteTitle ?? (p.canDelete ? undefined : idle)} onClick={p.onDelete}>
              {t.delete}
            </Button>
          )}
          <Button variant="primary" size="sm" disabled={!p.canExport} title={p.exportTitle ?? (p.canExport ? undefined : idle)} onClick={p.onExport}>
            {t.exportSelected}
          </Button>
        </span>
      </div>
    </div>
  );
}
