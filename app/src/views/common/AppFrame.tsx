// The window's frame: brand, app bar with the two status pills, the rail with
// three tabs and the settings button, and the content area.
import { ArrowDownToLine, Camera, Images, Settings, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { CONNECTION_DOT, JOB_DOT, type ConnectionPill, type JobPill, type TabId } from "../../domain/shellModel";
import { strings } from "../../strings";

export interface TabEntry {
  id: TabId;
  enabled: boolean;
}

export interface AppFrameProps {
  tab: TabId;
  tabs: readonly TabEntry[];
  settingsOpen: boolean;
  connection: ConnectionPill;
  job: JobPill;
  customWindowControls: ReactNode | null;
  onTab: (tab: TabId) => void;
  onSettings: () => void;
  children: ReactNode;
}

const TAB_ICON: Record<TabId, LucideIcon> = { device: Camera, browse: Images, tasks: ArrowDownToLine };

function tabLabel(id: TabId): string {
  const s = strings();
  return id === "device" ? s.connect.heading : id === "browse" ? s.browse.heading : s.export.heading;
}

function disabledTitle(id: TabId): string | undefined {
  if (id === "browse") return strings().nav.locked;
  if (id === "tasks") return strings().nav.noJob;
  return undefined;
}

function connectionText(pill: ConnectionPill): string {
  const s = strings().app.connection;
  if (pill === "connected") return s.connected;
  if (pill === "reconnecting") return s.reconnecting;
  if (pill === "connecting") return strings().connect.connecting;
  return s.disconnected;
}

function jobText(pill: JobPill): string {
  const s = strings().jobs.chip;
  return pill === "exporting" ? s.exporting : pill === "failed" ? s.failed : pill === "done" ? s.done : s.none;
}

export function AppFrame(props: AppFrameProps) {
  const title = props.settingsOpen ? strings().settings.title : tabLabel(props.tab);
  return (
    <div className="shell" data-window-controls={props.customWindowControls ? "custom" : "native"}>
      <div className="brand" data-drag-region="">
        <img src="./icon.svg" alt="" draggable={false} />
        <span>{strings().app.title}</span>
      </div>
      <header className="appbar" data-drag-region="">
        <h1 className="appbar__title">{title}</h1>
        <div className="appbar__pills">
          <span className="pill" data-testid="connection-pill" data-state={props.connection}>
            <span className={CONNECTION_DOT[props.connection]} aria-hidden="true" />
            {connectionText(props.connection)}
          </span>
          <span className="pill" data-testid="job-pill" data-state={props.job}>
            <span className={JOB_DOT[props.job]} aria-hidden="true" />
            {jobText(props.job)}
          </span>
        </div>
      </header>
      <nav className="rail">
        {props.tabs.map(({ id, enabled }) => {
          const Icon = TAB_ICON[id];
          const current = !props.settingsOpen && props.tab === id;
          return (
            <button
              key={id}
              type="button"
              className={current ? "rail__item is-current" : "rail__item"}
              aria-current={current ? "page" : undefined}
              disabled={!enabled}
              title={enabled ? undefined : disabledTitle(id)}
              data-tab={id}
              onClick={() => props.onTab(id)}
            >
              <Icon aria-hidden="true" />
              <span>{tabLabel(id)}</span>
            </button>
          );
        })}
        <div className="rail__spacer" />
        <button
          type="button"
          className={props.settingsOpen ? "rail__item is-current" : "rail__item"}
          aria-current={props.settingsOpen ? "page" : undefined}
          data-tab="settings"
          onClick={props.onSettings}
        >
          <Settings aria-hidden="true" />
          <span>{strings().settings.title}</span>
        </button>
      </nav>
      <main className="content">{props.children}</main>
      {props.customWindowControls}
    </div>
  );
}
