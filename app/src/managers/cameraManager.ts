// Runs the camera connection: discovery, connect, status and events through
// the queued camera facade, outcome noting for loss detection, and the three
// timers (discovery watchdog, event tick, heal step) on injected timers.

import { normalizeError } from "../bridge/errors";
import type { Clock } from "../domain/clock";
import {
  CAMERA_TIMING,
  cameraPhase,
  cameraReducer,
  currentCandidates,
  eventTickWanted,
  failureStreakStep,
  healStepWanted,
  initialCameraState,
  isConnectionKind,
  nextTickAction,
  reconnectCandidate,
  resumesOnSession,
  watchdogSearch,
  type CameraAction,
  type CameraManagerState,
  type CameraPhase,
} from "../domain/cameraModel";
import type { CameraInfo, CameraStatus } from "../domain/cameraRecords";
import type { CameraChanges } from "../bridge/types";

/** The camera commands as the queue sends them. */
export interface CameraCommands {
  discover(options?: { timeoutMs?: number; address?: string }): Promise<CameraInfo[]>;
  canAutoDiscover(): Promise<boolean>;
  connect(udn: string, address?: string): Promise<CameraStatus>;
  status(): Promise<CameraStatus>;
  selectStorage(name: string): Promise<CameraStatus>;
  disconnect(): Promise<void>;
  pollEvents(): Promise<CameraChanges | null>;
  watchEvents(hold?: number): Promise<CameraChanges | null>;
}

/** The two remembered camera facts in local memory; failures are the store's to swallow. */
export interface CameraMemory {
  lastConnectedUdn(): string | null;
  setLastConnectedUdn(udn: string): void;
  lastCameraAddress(): string | null;
  setLastCameraAddress(address: string): void;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

/** What the heal step and the event tick need to know of the export job. */
export interface ExportLink {
  /** An export round is starting, running or waiting for a decision. */
  isRoundActive(): boolean;
  /** Files the heal step may resume (none for a job whose last round was cancelled). */
  autoResumableCount(): number;
  resume(): Promise<void>;
  /** The camera the job's files come from, or null when it is not known. */
  jobCameraUdn?(): string | null;
  /** Called whenever the two answers above may have changed; returns its unsubscribe. */
  subscribe(listener: () => void): () => void;
}

/** What the content manager is told of the session. */
export interface ContentLink {
  sessionEstablished(): void;
  sessionLost(): void;
  applyEventChanges(changes: CameraChanges): void;
}

export interface CameraManagerDeps {
  api: CameraCommands;
  /** The queue's idle time and whether a deletion holds it. */
  queue: { idleMs(): number };
  gate: { isClosed(): boolean };
  memory: CameraMemory;
  clock: Clock;
  timers: Timers;
  exportLink?: ExportLink;
  content?: ContentLink;
}

/**
 * `refused`: the job's resume was refused for a reason other than the
 * connection (the camera answers). `stopped`: the user disconnected or
 * cancelled the reconnection while the step ran, so it ended without
 * connecting or resuming.
 */
export type HealResult = "skipped" | "waiting" | "reconnected" | "resumed" | "refused" | "idle" | "lost" | "busy" | "stopped";

export const NOT_A_CANDIDATE = "camera is not in the candidate list";
export const RECONNECT_STOPPED = "the reconnection was stopped by the user";

const errorOf = (error: unknown) => normalizeError(error);

export function createCameraManager(deps: CameraManagerDeps) {
  const { api, memory, clock, timers } = deps;
  let state: CameraManagerState = initialCameraState(memory.lastConnectedUdn());
  const listeners = new Set<() => void>();
  let highestSearchId = 0;
  // Raised by every choice of the user about the session (connect,
  // disconnect, cancelling the reconnection). A heal step or reconnect that
  // began under an older value has been overtaken and must not connect or
  // resume when its answer comes back.
  let userEpoch = 0;
  let streak = 0;
  let autoDiscover = true;
  let autoDiscoverAsked = false;

  const dispatch = (action: CameraAction) => {
    const next = cameraReducer(state, action);
    if (next === state) return;
    state = next;
    for (const listener of [...listeners]) listener();
    syncTimers();
  };

  const exportActive = () => deps.exportLink?.isRoundActive() ?? false;
  const autoResumable = () => deps.exportLink?.autoResumableCount() ?? 0;
  const jobUdn = () => deps.exportLink?.jobCameraUdn?.() ?? null;

  const connectionFailure = (error: unknown) => isConnectionKind(errorOf(error).kind);

  // ------------------------------------------------------------ operations

  async function discover(options: { silent?: boolean; timeoutMs?: number; address?: string } = {}): Promise<CameraInfo[]> {
    const { silent = false, timeoutMs, address } = options;
    if (timeoutMs !== undefined && !(Number.isInteger(timeoutMs) && timeoutMs > 0)) {
      throw new Error(`discovery timeout must be a positive whole number of ms, got ${String(timeoutMs)}`);
    }
    if (address !== undefined && typeof address !== "string") throw new Error("discovery address must be text");
    highestSearchId += 1;
    const searchId = highestSearchId;
    dispatch(silent ? { type: "discoveryRefreshing", searchId } : { type: "discoveryStarted", searchId });
    try {
      const found = await api.discover({
        ...(timeoutMs !== undefined ? { timeoutMs } : {}),
        ...(address !== undefined ? { address } : {}),
      });
      if (address !== undefined && found.length > 0) memory.setLastCameraAddress(address);
      dispatch({ type: "discoverySucceeded", searchId, candidates: found, observedAt: clock.now() });
      return found;
    } catch (error) {
      dispatch({ type: "discoveryFailed", searchId, message: errorOf(error).message, observedAt: clock.now() });
      throw error;
    }
  }

  const established = (status: CameraStatus) => {
    dispatch({ type: "connected", camera: status.camera, status });
    memory.setLastConnectedUdn(status.camera.udn);
    streak = 0;
    deps.content?.sessionEstablished();
  };

  async function connectTo(udn: string): Promise<CameraStatus> {
    if (typeof udn !== "string" || udn === "") throw new Error("connect needs a camera udn");
    // Only a camera the device view still shows: one that vanished from a
    // failed search or a failed connect is not tried again.
    const target = currentCandidates(state).find((c) => c.udn === udn);
    if (!target) {
      dispatch({ type: "connectFailed", reason: "notFound" });
      throw new Error(NOT_A_CANDIDATE);
    }
    userEpoch += 1;
    dispatch({ type: "connectStarted", target });
    const address = memory.lastCameraAddress();
    try {
      const status = await (address ? api.connect(udn, address) : api.connect(udn));
      established(status);
      return status;
    } catch (error) {
      dispatch({ type: "connectFailed", reason: errorOf(error).kind === "CameraNotFound" ? "notFound" : "other" });
      throw error;
    }
  }

  async function reconnectTo(udn: string): Promise<CameraStatus> {
    if (typeof udn !== "string" || udn === "") throw new Error("reconnect needs a camera udn");
    const epoch = userEpoch;
    dispatch({ type: "reconnectAttemptStarted" });
    let status: CameraStatus;
    try {
      status = await api.connect(udn);
    } catch (error) {
      dispatch({ type: "reconnectAttemptFailed" });
      throw error;
    }
    // The user's disconnect, queued behind this connect, undoes it at the
    // backend; this side must not take the session back either.
    if (epoch !== userEpoch || !state.reconnect) throw new Error(RECONNECT_STOPPED);
    established(status);
    return status;
  }

  async function disconnect(): Promise<void> {
    userEpoch += 1;
    dispatch({ type: "disconnectRequested" });
    deps.content?.sessionLost();
    try {
      await api.disconnect();
    } catch {
      // The session is gone on this side either way.
    }
  }

  async function sample(options: { explicit?: boolean } = {}): Promise<CameraStatus> {
    try {
      const status = await api.status();
      dispatch({ type: "statusSampled", status });
      return status;
    } catch (error) {
      if (options.explicit) dispatch({ type: "operationFailed", connectionKind: connectionFailure(error) });
      throw error;
    }
  }

  async function pollEvents(options: { explicit?: boolean } = {}): Promise<CameraChanges | null> {
    let changes: CameraChanges | null;
    try {
      changes = await api.pollEvents();
    } catch (error) {
      if (options.explicit) dispatch({ type: "operationFailed", connectionKind: connectionFailure(error) });
      throw error;
    }
    if (changes === null) {
      await sample(options);
      return null;
    }
    dispatch(eventsAction(changes));
    return changes;
  }

  async function watchEvents(hold?: number): Promise<CameraChanges | null> {
    if (hold !== undefined && !(Number.isInteger(hold) && hold >= 0)) throw new Error(`event hold must be a whole number of ms, got ${String(hold)}`);
    let changes: CameraChanges | null;
    try {
      changes = await api.watchEvents(hold);
    } catch (error) {
      dispatch({ type: "operationFailed", connectionKind: connectionFailure(error) });
      throw error;
    }
    if (changes !== null) dispatch(eventsAction(changes));
    return changes;
  }

  async function selectStorage(name: string): Promise<CameraStatus> {
    if (typeof name !== "string" || name === "") throw new Error("select storage needs a storage name");
    try {
      const status = await api.selectStorage(name);
      dispatch({ type: "storageSelected", name, status });
      return status;
    } catch (error) {
      dispatch({ type: "operationFailed", connectionKind: connectionFailure(error) });
      throw error;
    }
  }

  const noteUnreachable = () => dispatch({ type: "operationFailed", connectionKind: true });

  /** Fed with every finished queued request: null for a success, else its error. */
  function noteCameraOutcome(outcome: unknown): void {
    const kind = outcome === null || outcome === undefined ? "success" : connectionFailure(outcome) ? "failure" : "neutral";
    const step = failureStreakStep(streak, kind);
    streak = step.count;
    if (step.tripped) noteUnreachable();
  }

  async function canAutoDiscover(): Promise<boolean> {
    if (!autoDiscoverAsked) {
      autoDiscoverAsked = true;
      try {
        autoDiscover = (await api.canAutoDiscover()) !== false;
      } catch {
        autoDiscover = true;
      }
      for (const listener of [...listeners]) listener();
    }
    return autoDiscover;
  }

  // ------------------------------------------------------------ timers

  let watchdog: { searchId: number; handle: unknown } | null = null;
  let tick: unknown = null;
  let heal: unknown = null;
  let running = false;
  let tickInFlight = false;
  let healInFlight = false;
  let unsubscribeExport: (() => void) | null = null;

  /** One event tick. Returns what it sent. */
  async function eventTick(): Promise<"none" | "watch" | "poll"> {
    const action = nextTickAction(state, deps.queue.idleMs(), exportActive(), {
      tickInFlight,
      gateClosed: deps.gate.isClosed(),
    });
    if (action === "none") return action;
    tickInFlight = true;
    try {
      let changes: CameraChanges | null = null;
      if (action === "watch") {
        changes = await watchEvents(CAMERA_TIMING.longPollHoldMs);
        if (changes === null) changes = await pollEvents({ explicit: true });
      } else {
        changes = await pollEvents({ explicit: true });
      }
      if (changes !== null) deps.content?.applyEventChanges(changes);
    } catch {
      // Already reported by the operations above.
    } finally {
      tickInFlight = false;
    }
    return action;
  }

  /**
   * One heal step: reconnect to the remembered camera, then resume what the
   * connection lost. After each wait it looks again: once the user has
   * disconnected or cancelled the reconnection, the step ends there.
   */
  async function healStep(): Promise<HealResult> {
    if (healInFlight) return "busy";
    healInFlight = true;
    const epoch = userEpoch;
    const overtaken = () => epoch !== userEpoch;
    try {
      // 1. An export round owns the camera: wait.
      if (exportActive()) return "skipped";
      // Nothing to heal without a session: the user disconnected.
      if (!state.session) return "idle";
      let reconnected = false;
      try {
        if (cameraPhase(state).kind === "reconnecting") {
          // 2. Find the camera again and connect to it.
          const found = await discover();
          if (overtaken() || !state.reconnect) return "stopped";
          const target = reconnectCandidate(found, state.lastConnectedUdn);
          if (!target) return "waiting";
          await reconnectTo(target.udn);
          reconnected = true;
        } else {
          // 3. Still connected: check the camera answers.
          await sample();
          if (overtaken()) return "stopped";
        }
        // 4. Resume the files lost with the connection, but only on the
        //    camera they came from: another camera may hold other files under
        //    the same paths. A refusal for another reason is the job's
        //    matter, not the camera's: the export manager holds the job and
        //    has said why, and the session stays as it is.
        if (autoResumable() > 0 && resumesOnSession(state, jobUdn())) {
          try {
            await deps.exportLink!.resume();
          } catch (error) {
            if (!connectionFailure(error)) return "refused";
            throw error;
          }
          return "resumed";
        }
        return reconnected ? "reconnected" : "idle";
      } catch {
        if (overtaken()) return "stopped";
        // 5. The camera is not reachable.
        noteUnreachable();
        return "lost";
      }
    } finally {
      healInFlight = false;
    }
  }

  function syncTimers(): void {
    if (!running) return;
    const guarded = watchdogSearch(state);
    if (watchdog && watchdog.searchId !== guarded) {
      timers.clearTimeout(watchdog.handle);
      watchdog = null;
    }
    if (guarded !== null && !watchdog) {
      const handle = timers.setTimeout(() => {
        watchdog = null;
        dispatch({ type: "discoveryTimedOut", observedAt: clock.now() });
      }, CAMERA_TIMING.watchdogMs);
      watchdog = { searchId: guarded, handle };
    }

    const wantTick = eventTickWanted(state);
    if (wantTick && tick === null) tick = timers.setInterval(() => void eventTick(), CAMERA_TIMING.eventTickMs);
    if (!wantTick && tick !== null) {
      timers.clearInterval(tick);
      tick = null;
    }

    const wantHeal = healStepWanted(state, autoResumable(), jobUdn());
    if (wantHeal && heal === null) heal = timers.setInterval(() => void healStep(), CAMERA_TIMING.healStepMs);
    if (!wantHeal && heal !== null) {
      timers.clearInterval(heal);
      heal = null;
    }
  }

  /** Starts the timers; calling it again does nothing. */
  function start(): void {
    if (running) return;
    running = true;
    unsubscribeExport = deps.exportLink?.subscribe(syncTimers) ?? null;
    syncTimers();
  }

  /** Stops every timer; a later start begins afresh. */
  function stop(): void {
    if (!running) return;
    running = false;
    unsubscribeExport?.();
    unsubscribeExport = null;
    if (watchdog) timers.clearTimeout(watchdog.handle);
    if (tick !== null) timers.clearInterval(tick);
    if (heal !== null) timers.clearInterval(heal);
    watchdog = null;
    tick = null;
    heal = null;
  }

  return {
    getState: (): CameraManagerState => state,
    phase: (): CameraPhase => cameraPhase(state),
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    /** The cameras the device view offers: those of the shown result only. */
    candidates: (): CameraInfo[] => currentCandidates(state),
    searchId: () => state.discovery.searchId,
    connectingUdn: () => state.connecting?.target.udn ?? null,
    rememberedAddress: () => memory.lastCameraAddress(),
    autoDiscover: () => autoDiscover,
    discover,
    connectTo,
    reconnectTo,
    disconnect,
    sample,
    pollEvents,
    watchEvents,
    selectStorage,
    noteUnreachable,
    noteCameraOutcome,
    discoveryTimedOut: () => dispatch({ type: "discoveryTimedOut", observedAt: clock.now() }),
    canAutoDiscover,
    eventTick,
    healStep,
    start,
    stop,
  };
}

export type CameraManager = ReturnType<typeof createCameraManager>;

function eventsAction(changes: CameraChanges): CameraAction {
  return {
    type: "eventsPolled",
    ...(changes.battery !== undefined ? { battery: changes.battery } : {}),
    ...(changes.storages !== undefined ? { storages: changes.storages } : {}),
    ...(changes.currentStorage !== undefined ? { currentStorage: changes.currentStorage } : {}),
  };
}
