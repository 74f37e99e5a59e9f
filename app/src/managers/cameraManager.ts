// Runs the camera connection: discovery, connect, status and events through
// the queued camera facade, outcome noting for loss detection, and the three
// timers (discovery watchdog, event tick, heal step) on injected timers.

import { normalizeError } from "../bridge/errors";
import type { Clock } from "../domain/clock";
import {
  CAMERA_TIMING,
  cameraPhase,
  cameraReducer,
  eventTickWanted,
  failureStreakStep,
  healStepWanted,
  initialCameraState,
  isConnectionKind,
  nextTickAction,
  reconnectCandidate,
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

/** `refused`: the job's resume was refused for a reason other than the connection (the camera answers). */
export type HealResult = "skipped" | "waiting" | "reconnected" | "resumed" | "refused" | "idle" | "lost" | "busy";

export const NOT_A_CANDIDATE = "camera is not in the candidate list";

const errorOf = (error: unknown) => normalizeError(error);

export function createCameraManager(deps: CameraManagerDeps) {
  const { api, memory, clock, timers } = deps;
  let state: CameraManagerState = initialCameraState(memory.lastConnectedUdn());
  const listeners = new Set<() => void>();
  let candidates: CameraInfo[] = [];
  let highestSearchId = 0;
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
      candidates = [...found];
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
    const target = candidates.find((c) => c.udn === udn);
    if (!target) {
      dispatch({ type: "connectFailed", reason: "notFound" });
      throw new Error(NOT_A_CANDIDATE);
    }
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
    dispatch({ type: "reconnectAttemptStarted" });
    try {
      const status = await api.connect(udn);
      established(status);
      return status;
    } catch (error) {
      dispatch({ type: "reconnectAttemptFailed" });
      throw error;
    }
  }

  async function disconnect(): Promise<void> {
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
        changes = await watchEvents();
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

  /** One heal step: reconnect to the remembered camera, then resume what the connection lost. */
  async function healStep(): Promise<HealResult> {
    if (healInFlight) return "busy";
    healInFlight = true;
    try {
      // 1. An export round owns the camera: wait.
      if (exportActive()) return "skipped";
      let reconnected = false;
      try {
        if (cameraPhase(state).kind === "reconnecting") {
          // 2. Find the camera again and connect to it.
          const found = await discover();
          const target = reconnectCandidate(found, state.lastConnectedUdn);
          if (!target) return "waiting";
          await reconnectTo(target.udn);
          reconnected = true;
        } else {
          // 3. Still connected: check the camera answers.
          await sample();
        }
        // 4. Resume the files lost with the connection. A refusal for another
        //    reason is the job's matter, not the camera's: the export manager
        //    holds the job and has said why, and the session stays as it is.
        if (autoResumable() > 0) {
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

    const wantHeal = healStepWanted(state, autoResumable());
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
    candidates: (): CameraInfo[] => candidates,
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
