// The shell's own state: the tab, the settings overlay and the layers that
// open over everything (quit, replace, cancel-reconnect, codec notice), with
// the back button's order and the status pills' rules.

export type TabId = "device" | "browse" | "tasks";

export interface HeldExport<Target> {
  paths: string[];
  target: Target;
}

export interface QuitAsk {
  runningJobs: number;
  unfinishedFiles: number;
}

export interface ShellLayers<Target = unknown> {
  tab: TabId;
  settingsOpen: boolean;
  pendingReplace: HeldExport<Target> | null;
  cancelReconnectOpen: boolean;
  quitRequest: QuitAsk | null;
  codecNoticeOpen: boolean;
  webviewOldOpen: boolean;
}

export const initialLayers: ShellLayers<never> = {
  tab: "device",
  settingsOpen: false,
  pendingReplace: null,
  cancelReconnectOpen: false,
  quitRequest: null,
  codecNoticeOpen: false,
  webviewOldOpen: false,
};

export type ShellAction<Target = unknown> =
  | { type: "tabSelected"; tab: TabId }
  | { type: "tabFellBack"; tab: TabId }
  | { type: "settingsOpened" }
  | { type: "settingsClosed" }
  | { type: "replaceAsked"; held: HeldExport<Target> }
  | { type: "replaceClosed" }
  | { type: "cancelReconnectAsked" }
  | { type: "cancelReconnectClosed" }
  | { type: "quitAsked"; request: QuitAsk }
  | { type: "quitClosed" }
  | { type: "codecNoticeShown" }
  | { type: "codecNoticeClosed" }
  | { type: "webviewOldShown" }
  | { type: "webviewOldClosed" };

export function shellReducer<T>(state: ShellLayers<T>, action: ShellAction<T>): ShellLayers<T> {
  switch (action.type) {
    case "tabSelected":
      return { ...state, tab: action.tab, settingsOpen: false };
    case "tabFellBack":
      return state.tab === action.tab ? state : { ...state, tab: action.tab };
    case "settingsOpened":
      return state.settingsOpen ? state : { ...state, settingsOpen: true };
    case "settingsClosed":
      return state.settingsOpen ? { ...state, settingsOpen: false } : state;
    case "replaceAsked":
      return { ...state, pendingReplace: action.held };
    case "replaceClosed":
      return { ...state, pendingReplace: null };
    case "cancelReconnectAsked":
      return { ...state, cancelReconnectOpen: true };
    case "cancelReconnectClosed":
      return { ...state, cancelReconnectOpen: false };
    case "quitAsked":
      // A request with nothing running and nothing unfinished asks nothing.
      if (action.request.runningJobs <= 0 && action.request.unfinishedFiles <= 0) return state;
      return { ...state, quitRequest: { ...action.request } };
    case "quitClosed":
      return { ...state, quitRequest: null };
    case "codecNoticeShown":
      return { ...state, codecNoticeOpen: true };
    case "codecNoticeClosed":
      return { ...state, codecNoticeOpen: false };
    case "webviewOldShown":
      return { ...state, webviewOldOpen: true };
    case "webviewOldClosed":
      return { ...state, webviewOldOpen: false };
  }
}

/** The action that closes the top-most layer for the back button, or null when none is open. */
export function backAction<T>(state: ShellLayers<T>): ShellAction<T> | null {
  if (state.quitRequest) return { type: "quitClosed" };
  if (state.pendingReplace) return { type: "replaceClosed" };
  if (state.cancelReconnectOpen) return { type: "cancelReconnectClosed" };
  if (state.codecNoticeOpen) return { type: "codecNoticeClosed" };
  if (state.settingsOpen) return { type: "settingsClosed" };
  return null;
}

/** The tab shown: browse needs a connected camera, tasks an export job; otherwise the device tab. */
export function shownTab(tab: TabId, connected: boolean, hasJob: boolean): TabId {
  if (tab === "browse" && !connected) return "device";
  if (tab === "tasks" && !hasJob) return "device";
  return tab;
}

export type DotClass = "dot" | "dot dot--run" | "dot dot--off" | "dot dot--idle";

export type ConnectionPill = "connected" | "connecting" | "reconnecting" | "disconnected";

export function connectionPill(phaseKind: string, listedOnce: boolean): ConnectionPill {
  if (phaseKind === "reconnecting") return "reconnecting";
  if (phaseKind === "connecting") return "connecting";
  if (phaseKind === "connected") return listedOnce ? "connected" : "connecting";
  return "disconnected";
}

export const CONNECTION_DOT: Record<ConnectionPill, DotClass> = {
  connected: "dot",
  connecting: "dot dot--run",
  reconnecting: "dot dot--run",
  disconnected: "dot dot--off",
};

export type JobPill = "exporting" | "failed" | "done" | "none";

export function jobPill(exportPhase: string): JobPill {
  switch (exportPhase) {
    case "starting":
    case "exporting":
    case "awaitingDecision":
      return "exporting";
    case "stopped":
      return "failed";
    case "settled":
      return "done";
    default:
      return "none";
  }
}

export const JOB_DOT: Record<JobPill, DotClass> = {
  exporting: "dot dot--run",
  failed: "dot dot--off",
  done: "dot",
  none: "dot dot--idle",
};
