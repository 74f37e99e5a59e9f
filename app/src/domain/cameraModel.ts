// The front end's view of the camera connection as a reducer: discovery, the
// camera being connected, the session with its last status sample, and the
// reconnection after a loss; plus the pure decisions of the three timers.

import type { CameraInfo, CameraStatus, StatusChanges } from "./cameraRecords";
import type { AppErrorKind } from "./errorKinds";

export type DiscoveryState =
  | { kind: "idle"; searchId: number }
  | { kind: "searching"; searchId: number }
  | { kind: "result"; searchId: number; candidates: CameraInfo[]; observedAt: number; refreshing: boolean }
  | { kind: "failed"; searchId: number; message: string; observedAt: number };

export interface CameraSessionState {
  camera: CameraInfo;
  status: CameraStatus;
}

export interface CameraManagerState {
  discovery: DiscoveryState;
  session: CameraSessionState | null;
  connecting: { target: CameraInfo } | null;
  reconnect: { attemptInFlight: boolean } | null;
  lastConnectedUdn: string | null;
  viewedStorage: string | null;
}

export type CameraPhase =
  | { kind: "reconnecting"; attemptInFlight: boolean }
  | { kind: "connecting"; target: CameraInfo }
  | { kind: "connected" }
  | { kind: "discovering" }
  | { kind: "unavailable"; reason: "noneFound" }
  | { kind: "unavailable"; reason: "discoveryFailed"; message: string }
  | { kind: "candidates"; count: number }
  | { kind: "disconnected" };

export type CameraAction =
  | { type: "discoveryStarted"; searchId: number }
  | { type: "discoveryRefreshing"; searchId: number }
  | { type: "discoverySucceeded"; searchId: number; candidates: CameraInfo[]; observedAt: number }
  | { type: "discoveryFailed"; searchId: number; message: string; observedAt: number }
  | { type: "discoveryTimedOut"; observedAt: number }
  | { type: "connectStarted"; target: CameraInfo }
  | { type: "connected"; camera: CameraInfo; status: CameraStatus }
  | { type: "connectFailed"; reason: "notFound" | "other" }
  | { type: "disconnectRequested" }
  | { type: "operationFailed"; connectionKind: boolean }
  | { type: "reconnectAttemptStarted" }
  | { type: "reconnectAttemptFailed" }
  | { type: "statusSampled"; status: CameraStatus }
  | ({ type: "eventsPolled" } & StatusChanges)
  | { type: "storageSelected"; name: string; status: CameraStatus };

export const CAMERA_TIMING = {
  eventTickMs: 3000,
  idleBeforeLongPollMs: 3000,
  /**
   * How long an idle tick lets the camera hold its long poll (the backend's
   * shortest). The poll holds the single-flight queue, so this bounds how
   * long a click on an idle connection waits before its request goes out.
   */
  longPollHoldMs: 200,
  watchdogMs: 7000,
  /** The discovery window sent to the backend, one second inside the watchdog. */
  discoveryWindowMs: Math.max(7000 - 1000, 1),
  healStepMs: 5000,
} as const;

export function initialCameraState(lastConnectedUdn: string | null): CameraManagerState {
  return {
    discovery: { kind: "idle", searchId: 0 },
    session: null,
    connecting: null,
    reconnect: null,
    lastConnectedUdn: lastConnectedUdn || null,
    viewedStorage: null,
  };
}

/** Whether a discovery answer for `searchId` may still land. */
function awaitsAnswer(discovery: DiscoveryState, searchId: number): boolean {
  if (discovery.searchId !== searchId) return false;
  return discovery.kind === "searching" || (discovery.kind === "result" && discovery.refreshing);
}

const sameCamera = (status: CameraStatus, camera: CameraInfo) => status.camera.udn === camera.udn;

/**
 * A camera that comes back too busy to list its cards has not said its cards
 * are gone: the cards it had before stay until an answer brings the list, so
 * the user stays in the open folder. A first connection has none to keep.
 */
function withKnownStorages(status: CameraStatus, before: CameraSessionState | null): CameraStatus {
  if (!status.storagesUnread || !before || !sameCamera(status, before.camera)) return status;
  return { ...status, storages: before.status.storages };
}

/**
 * The reducer. An action that does not apply to the state it meets (an old
 * search's answer, a status of another camera, a reconnect step without a
 * reconnection) returns the state unchanged.
 */
export function cameraReducer(state: CameraManagerState, action: CameraAction): CameraManagerState {
  switch (action.type) {
    case "discoveryStarted":
      // A session pairs with a running search only while it is being healed.
      if (state.session && !state.reconnect) return state;
      return { ...state, discovery: { kind: "searching", searchId: action.searchId } };

    case "discoveryRefreshing":
      if (state.discovery.kind === "result") {
        return { ...state, discovery: { ...state.discovery, searchId: action.searchId, refreshing: true } };
      }
      if (state.session && !state.reconnect) return state;
      return { ...state, discovery: { kind: "searching", searchId: action.searchId } };

    case "discoverySucceeded":
      if (!awaitsAnswer(state.discovery, action.searchId)) return state;
      return {
        ...state,
        discovery: {
          kind: "result",
          searchId: action.searchId,
          candidates: [...action.candidates],
          observedAt: action.observedAt,
          refreshing: false,
        },
      };

    case "discoveryFailed":
      if (!awaitsAnswer(state.discovery, action.searchId)) return state;
      return {
        ...state,
        discovery: { kind: "failed", searchId: action.searchId, message: action.message, observedAt: action.observedAt },
      };

    case "discoveryTimedOut":
      if (state.discovery.kind !== "searching") return state;
      return {
        ...state,
        discovery: {
          kind: "result",
          searchId: state.discovery.searchId,
          candidates: [],
          observedAt: action.observedAt,
          refreshing: false,
        },
      };

    case "connectStarted":
      // The backend replaces its session on a new connect; so does the model.
      return { ...state, session: null, reconnect: null, viewedStorage: null, connecting: { target: action.target } };

    case "connected": {
      if (!sameCamera(action.status, action.camera)) return state;
      // Only an answer someone still waits for lands: a connect of this very
      // camera, or a reconnection (which may find another camera). After a
      // disconnect or a cancelled reconnection a late answer changes nothing.
      const awaited = state.connecting ? state.connecting.target.udn === action.camera.udn : state.reconnect !== null;
      if (!awaited) return state;
      const discovery: DiscoveryState =
        state.discovery.kind === "searching" ? { kind: "idle", searchId: state.discovery.searchId } : state.discovery;
      return {
        ...state,
        discovery,
        session: { camera: action.camera, status: withKnownStorages(action.status, state.session) },
        connecting: null,
        reconnect: null,
        viewedStorage: null,
        lastConnectedUdn: action.camera.udn,
      };
    }

    case "connectFailed": {
      if (action.reason !== "notFound") return { ...state, connecting: null };
      // No new search: the watchdog turns this one into "none found".
      return { ...state, connecting: null, discovery: { kind: "searching", searchId: state.discovery.searchId } };
    }

    case "disconnectRequested":
      return { ...state, session: null, connecting: null, reconnect: null, viewedStorage: null };

    case "operationFailed":
      if (!action.connectionKind || !state.session) return state;
      return { ...state, reconnect: { attemptInFlight: false } };

    case "reconnectAttemptStarted":
    case "reconnectAttemptFailed":
      if (!state.reconnect) return state;
      return { ...state, reconnect: { attemptInFlight: action.type === "reconnectAttemptStarted" } };

    case "statusSampled":
      if (!state.session || !sameCamera(action.status, state.session.camera)) return state;
      return { ...state, session: { ...state.session, status: action.status } };

    case "eventsPolled": {
      if (!state.session) return state;
      const old = state.session.status;
      const status: CameraStatus = {
        ...old,
        battery: action.battery !== undefined ? action.battery : old.battery,
        storages: action.storages !== undefined ? [...action.storages] : old.storages,
        currentStorage: action.currentStorage !== undefined ? action.currentStorage : old.currentStorage,
      };
      return { ...state, session: { ...state.session, status } };
    }

    case "storageSelected":
      if (!state.session || !sameCamera(action.status, state.session.camera)) return state;
      return { ...state, session: { ...state.session, status: action.status }, viewedStorage: action.name };

    default:
      return state;
  }
}

/** The phase, by the first rule that matches. */
export function cameraPhase(state: CameraManagerState): CameraPhase {
  if (state.reconnect) return { kind: "reconnecting", attemptInFlight: state.reconnect.attemptInFlight };
  if (state.connecting) return { kind: "connecting", target: state.connecting.target };
  if (state.session) return { kind: "connected" };
  const d = state.discovery;
  switch (d.kind) {
    case "searching":
      return { kind: "discovering" };
    case "result":
      return d.candidates.length === 0 ? { kind: "unavailable", reason: "noneFound" } : { kind: "candidates", count: d.candidates.length };
    case "failed":
      return { kind: "unavailable", reason: "discoveryFailed", message: d.message };
    default:
      return { kind: "disconnected" };
  }
}

/** The broken invariants of a state, empty when it is sound (for tests and debugging). */
export function cameraInvariantFaults(state: CameraManagerState): string[] {
  const faults: string[] = [];
  if (state.session && state.discovery.kind === "searching" && !state.reconnect) faults.push("A2: session with a running search");
  if (state.reconnect && (!state.session || state.connecting)) faults.push("A3: reconnect without a session, or while connecting");
  if (state.connecting && state.session) faults.push("A4: connecting while a session exists");
  if (state.viewedStorage !== null && !state.session) faults.push("A5: viewed storage without a session");
  if (state.session && state.session.status.camera.udn !== state.session.camera.udn) faults.push("A3': status of another camera");
  return faults;
}

// ------------------------------------------------------------ failure streak

export const FAILURE_STREAK_THRESHOLD = 2;

/** One queue outcome applied to the streak: the new count and whether it reached the threshold. */
export function failureStreakStep(count: number, outcome: "failure" | "success" | "neutral"): { count: number; tripped: boolean } {
  if (outcome === "success") return { count: 0, tripped: false };
  if (outcome === "neutral") return { count, tripped: false };
  const next = count + 1;
  return next >= FAILURE_STREAK_THRESHOLD ? { count: 0, tripped: true } : { count: next, tripped: false };
}

/** A connection kind: the camera or its session is gone, not merely this request. */
export const isConnectionKind = (kind: AppErrorKind) => kind === "ConnectionFailed" || kind === "NotConnected";

// ------------------------------------------------------------ timer decisions

export type TickAction = "none" | "watch" | "poll";

/**
 * What one event tick sends. Nothing unless connected; nothing during an
 * export round; nothing while the previous tick's request is unfinished or
 * a deletion holds the queue, so ticks never pile up behind a long request.
 * Else a long poll once the queue has been idle long enough, a short one
 * otherwise.
 */
export function nextTickAction(
  state: CameraManagerState,
  idleMs: number,
  exportActive: boolean,
  busy: { tickInFlight: boolean; gateClosed: boolean } = { tickInFlight: false, gateClosed: false },
): TickAction {
  if (cameraPhase(state).kind !== "connected") return "none";
  if (exportActive || busy.tickInFlight || busy.gateClosed) return "none";
  return idleMs >= CAMERA_TIMING.idleBeforeLongPollMs ? "watch" : "poll";
}

/** The search the discovery watchdog guards, or null when none should run. */
export function watchdogSearch(state: CameraManagerState): number | null {
  return cameraPhase(state).kind === "discovering" ? state.discovery.searchId : null;
}

/** Whether the event tick runs: connected and not reconnecting. */
export const eventTickWanted = (state: CameraManagerState) => cameraPhase(state).kind === "connected";

/**
 * Whether a job of the camera `jobUdn` (null: not known) may be resumed over
 * the session: only on the camera its files came from, since another camera
 * can hold files under the same paths.
 */
export const resumesOnSession = (state: CameraManagerState, jobUdn: string | null) =>
  state.session !== null && (jobUdn === null || state.session.camera.udn === jobUdn);

/**
 * Whether the heal step runs: a reconnection, or a job the heal step may
 * resume over the session. Without a session (the user disconnected) there is
 * nothing to sample and nothing to resume on.
 */
export const healStepWanted = (state: CameraManagerState, autoResumable: number, jobUdn: string | null = null) =>
  state.reconnect !== null || (autoResumable > 0 && resumesOnSession(state, jobUdn));

/** The camera a reconnection goes back to: the last connected one when found, else the first. */
export function reconnectCandidate(candidates: readonly CameraInfo[], lastConnectedUdn: string | null): CameraInfo | null {
  return candidates.find((c) => c.udn === lastConnectedUdn) ?? candidates[0] ?? null;
}

/** The candidates currently shown, empty when there is no result. */
export const currentCandidates = (state: CameraManagerState): CameraInfo[] =>
  state.discovery.kind === "result" ? state.discovery.candidates : [];
