import { describe, expect, it } from "vitest";
import {
  cameraInvariantFaults,
  cameraPhase,
  cameraReducer,
  failureStreakStep,
  initialCameraState,
  nextTickAction,
  reconnectCandidate,
  watchdogSearch,
  type CameraAction,
  type CameraManagerState,
} from "./cameraModel";
import type { CameraStatus } from "./cameraRecords";
import { camera, statusOf } from "./cameraRecords.test-support";

const status = (udn: string, extra: Partial<CameraStatus> = {}) =>
  statusOf(udn, { battery: { name: "LP-E6", level: "full", quality: "good" }, currentStorage: "sd1", viewedStorage: "sd1", ...extra });

const run = (actions: CameraAction[], from: CameraManagerState = initialCameraState(null)) => actions.reduce(cameraReducer, from);
const connectedTo = (udn: string) =>
  run([
    { type: "discoveryStarted", searchId: 1 },
    { type: "discoverySucceeded", searchId: 1, candidates: [camera(udn)], observedAt: 5 },
    { type: "connectStarted", target: camera(udn) },
    { type: "connected", camera: camera(udn), status: status(udn) },
  ]);

describe("phase", () => {
  const cases: { name: string; actions: CameraAction[]; phase: string }[] = [
    { name: "initial", actions: [], phase: "disconnected" },
    { name: "searching", actions: [{ type: "discoveryStarted", searchId: 1 }], phase: "discovering" },
    {
      name: "result with candidates",
      actions: [{ type: "discoveryStarted", searchId: 1 }, { type: "discoverySucceeded", searchId: 1, candidates: [camera("a")], observedAt: 1 }],
      phase: "candidates",
    },
    {
      name: "empty result",
      actions: [{ type: "discoveryStarted", searchId: 1 }, { type: "discoverySucceeded", searchId: 1, candidates: [], observedAt: 1 }],
      phase: "unavailable:noneFound",
    },
    {
      name: "failed",
      actions: [{ type: "discoveryStarted", searchId: 1 }, { type: "discoveryFailed", searchId: 1, message: "m", observedAt: 1 }],
      phase: "unavailable:discoveryFailed",
    },
    { name: "timed out search", actions: [{ type: "discoveryStarted", searchId: 1 }, { type: "discoveryTimedOut", observedAt: 9 }], phase: "unavailable:noneFound" },
    { name: "connecting", actions: [{ type: "connectStarted", target: camera("a") }], phase: "connecting" },
    {
      name: "reconnecting wins over connected",
      actions: [
        { type: "connectStarted", target: camera("a") },
        { type: "connected", camera: camera("a"), status: status("a") },
        { type: "operationFailed", connectionKind: true },
      ],
      phase: "reconnecting",
    },
  ];
  it.each(cases)("$name", ({ actions, phase }) => {
    const state = run(actions);
    const p = cameraPhase(state);
    expect("reason" in p ? `${p.kind}:${p.reason}` : p.kind).toBe(phase);
    expect(cameraInvariantFaults(state)).toEqual([]);
  });
});

describe("discovery", () => {
  it("drops the answer of an older search", () => {
    const state = run([
      { type: "discoveryRefreshing", searchId: 1 },
      { type: "discoveryRefreshing", searchId: 2 },
      { type: "discoverySucceeded", searchId: 1, candidates: [camera("old")], observedAt: 1 },
    ]);
    expect(state.discovery).toEqual({ kind: "searching", searchId: 2 });
    const after = cameraReducer(state, { type: "discoverySucceeded", searchId: 2, candidates: [camera("new")], observedAt: 2 });
    expect(after.discovery).toMatchObject({ kind: "result", searchId: 2, candidates: [camera("new")], refreshing: false });
  });

  it("a silent refresh keeps the shown result, and the watchdog does not guard it", () => {
    const shown = run([
      { type: "discoveryStarted", searchId: 1 },
      { type: "discoverySucceeded", searchId: 1, candidates: [camera("a")], observedAt: 1 },
      { type: "discoveryRefreshing", searchId: 2 },
    ]);
    expect(shown.discovery).toMatchObject({ kind: "result", searchId: 2, candidates: [camera("a")], refreshing: true });
    expect(cameraPhase(shown)).toEqual({ kind: "candidates", count: 1 });
    expect(watchdogSearch(shown)).toBeNull();
    // A refresh of an empty result stays "none found", also unguarded.
    const empty = run([
      { type: "discoveryStarted", searchId: 1 },
      { type: "discoveryTimedOut", observedAt: 7 },
      { type: "discoveryRefreshing", searchId: 2 },
    ]);
    expect(cameraPhase(empty)).toEqual({ kind: "unavailable", reason: "noneFound" });
    expect(watchdogSearch(empty)).toBeNull();
    expect(cameraReducer(empty, { type: "discoveryTimedOut", observedAt: 8 })).toBe(empty);
  });

  it("a failed connect to a camera that is gone goes back to searching under the same search", () => {
    const state = run([
      { type: "discoveryStarted", searchId: 4 },
      { type: "discoverySucceeded", searchId: 4, candidates: [camera("a")], observedAt: 1 },
      { type: "connectStarted", target: camera("a") },
      { type: "connectFailed", reason: "notFound" },
    ]);
    expect(state.discovery).toEqual({ kind: "searching", searchId: 4 });
    expect(state.connecting).toBeNull();
    expect(watchdogSearch(state)).toBe(4);
    const other = run([{ type: "discoveryStarted", searchId: 4 }, { type: "connectStarted", target: camera("a") }, { type: "connectFailed", reason: "other" }]);
    expect(other.connecting).toBeNull();
  });
});

describe("session", () => {
  it("connected sets the session, clears connecting and remembers the udn", () => {
    const state = connectedTo("a");
    expect(state.session?.camera.udn).toBe("a");
    expect(state.connecting).toBeNull();
    expect(state.lastConnectedUdn).toBe("a");
    expect(state.discovery.kind).toBe("result");
  });

  it("merges event answers, keeping what an answer leaves out", () => {
    const state = run([{ type: "eventsPolled", currentStorage: "cf1" }], connectedTo("a"));
    expect(state.session?.status).toMatchObject({ currentStorage: "cf1", battery: { level: "full" } });
    const battery = { name: "LP-E6", level: "low" as const, quality: null };
    expect(cameraReducer(state, { type: "eventsPolled", battery }).session?.status).toMatchObject({ battery, currentStorage: "cf1" });
  });

  it("a storage choice sets the viewed storage; disconnect clears it with the session and keeps the discovery", () => {
    const chosen = cameraReducer(connectedTo("a"), { type: "storageSelected", name: "cf1", status: status("a") });
    expect(chosen.viewedStorage).toBe("cf1");
    const gone = cameraReducer(chosen, { type: "disconnectRequested" });
    expect(gone).toMatchObject({ session: null, viewedStorage: null, reconnect: null });
    expect(gone.discovery).toEqual(chosen.discovery);
  });

  const ignored: { name: string; from: () => CameraManagerState; action: CameraAction }[] = [
    { name: "a status of another camera", from: () => connectedTo("a"), action: { type: "statusSampled", status: status("b") } },
    { name: "connected with a status of another camera", from: () => initialCameraState(null), action: { type: "connected", camera: camera("a"), status: status("b") } },
    { name: "a storage choice without a session", from: () => initialCameraState(null), action: { type: "storageSelected", name: "x", status: status("a") } },
    { name: "events without a session", from: () => initialCameraState(null), action: { type: "eventsPolled", currentStorage: "x" } },
    { name: "a loss without a session", from: () => initialCameraState(null), action: { type: "operationFailed", connectionKind: true } },
    { name: "a loss of another kind", from: () => connectedTo("a"), action: { type: "operationFailed", connectionKind: false } },
    { name: "a reconnect attempt without a reconnection", from: () => connectedTo("a"), action: { type: "reconnectAttemptStarted" } },
    { name: "a search started while connected", from: () => connectedTo("a"), action: { type: "discoveryStarted", searchId: 9 } },
    { name: "an unknown action", from: () => connectedTo("a"), action: { type: "nonsense" } as unknown as CameraAction },
  ];
  it.each(ignored)("ignores $name", ({ from, action }) => {
    const state = from();
    expect(cameraReducer(state, action)).toBe(state);
  });

  it("a reconnection keeps the session, may search, and ends with the next connect", () => {
    const lost = run([{ type: "operationFailed", connectionKind: true }, { type: "reconnectAttemptStarted" }], connectedTo("a"));
    expect(cameraPhase(lost)).toEqual({ kind: "reconnecting", attemptInFlight: true });
    const searching = run([{ type: "reconnectAttemptFailed" }, { type: "discoveryStarted", searchId: 2 }], lost);
    expect(searching.session?.camera.udn).toBe("a");
    expect(searching.discovery.kind).toBe("searching");
    expect(cameraInvariantFaults(searching)).toEqual([]);
    const back = run(
      [
        { type: "discoverySucceeded", searchId: 2, candidates: [camera("a")], observedAt: 3 },
        { type: "reconnectAttemptStarted" },
        { type: "connected", camera: camera("a"), status: status("a") },
      ],
      searching,
    );
    expect(cameraPhase(back)).toEqual({ kind: "connected" });
    expect(cameraInvariantFaults(back)).toEqual([]);
  });

  describe("a camera that comes back too busy to list its cards", () => {
    const cards: CameraStatus["storages"] = [
      { name: "sd1", path: "/ccapi/ver110/contents/sd1", readWrite: true, maxSize: 8, spaceSize: 4, contentsNumber: 2, isCameraCurrent: true, isViewed: true },
    ];
    const withCards = (udn: string) => cameraReducer(connectedTo(udn), { type: "statusSampled", status: status(udn, { storages: cards }) });
    const lostFrom = (udn: string) => run([{ type: "operationFailed", connectionKind: true }, { type: "reconnectAttemptStarted" }], withCards(udn));
    const busy = (udn: string) => status(udn, { storages: [], storagesUnread: true });
    const cases: { name: string; from: () => CameraManagerState; back: CameraStatus; storages: CameraStatus["storages"] }[] = [
      {
        name: "keeps the cards it had on a reconnection",
        from: () => lostFrom("a"),
        back: busy("a"),
        storages: cards,
      },
      {
        name: "has none to keep on a first connection",
        from: () => run([{ type: "connectStarted", target: camera("a") }]),
        back: busy("a"),
        storages: [],
      },
      {
        name: "keeps nothing of another camera",
        from: () => lostFrom("b"),
        back: busy("a"),
        storages: [],
      },
      {
        name: "a camera that answered with no card has none",
        from: () => lostFrom("a"),
        back: status("a", { storages: [] }),
        storages: [],
      },
    ];
    it.each(cases)("$name", ({ from, back, storages }) => {
      const state = cameraReducer(from(), { type: "connected", camera: camera(back.camera.udn), status: back });
      expect(cameraPhase(state)).toEqual({ kind: "connected" });
      expect(state.session?.status.storages).toEqual(storages);
    });
  });

  it("a connect while connected replaces the session", () => {
    const state = cameraReducer(connectedTo("a"), { type: "connectStarted", target: camera("b") });
    expect(state.session).toBeNull();
    expect(cameraInvariantFaults(state)).toEqual([]);
  });
});

describe("failure streak", () => {
  const cases: { name: string; outcomes: ("failure" | "success" | "neutral")[]; trips: boolean[] }[] = [
    { name: "two failures in a row trip", outcomes: ["failure", "failure"], trips: [false, true] },
    { name: "another kind neither counts nor resets", outcomes: ["failure", "neutral", "failure"], trips: [false, false, true] },
    { name: "a success in between resets", outcomes: ["failure", "success", "failure"], trips: [false, false, false] },
    { name: "the count restarts after a trip", outcomes: ["failure", "failure", "failure", "failure"], trips: [false, true, false, true] },
  ];
  it.each(cases)("$name", ({ outcomes, trips }) => {
    let count = 0;
    const seen = outcomes.map((o) => {
      const step = failureStreakStep(count, o);
      count = step.count;
      return step.tripped;
    });
    expect(seen).toEqual(trips);
  });
});

describe("timer decisions", () => {
  const connected = connectedTo("a");
  const reconnecting = cameraReducer(connected, { type: "operationFailed", connectionKind: true });
  const free = { tickInFlight: false, gateClosed: false };
  const cases = [
    { name: "idle 3000 ms: long poll", state: connected, idle: 3000, exportActive: false, busy: free, action: "watch" },
    { name: "never started: long poll", state: connected, idle: Infinity, exportActive: false, busy: free, action: "watch" },
    { name: "idle 2999 ms: short poll", state: connected, idle: 2999, exportActive: false, busy: free, action: "poll" },
    { name: "export round active: nothing", state: connected, idle: 9999, exportActive: true, busy: free, action: "none" },
    { name: "previous tick unfinished: nothing", state: connected, idle: 0, exportActive: false, busy: { tickInFlight: true, gateClosed: false }, action: "none" },
    { name: "deletion holds the queue: nothing", state: connected, idle: 9999, exportActive: false, busy: { tickInFlight: false, gateClosed: true }, action: "none" },
    { name: "reconnecting: nothing", state: reconnecting, idle: 9999, exportActive: false, busy: free, action: "none" },
    { name: "disconnected: nothing", state: initialCameraState(null), idle: 9999, exportActive: false, busy: free, action: "none" },
  ] as const;
  it.each(cases)("$name", ({ state, idle, exportActive, busy, action }) => {
    expect(nextTickAction(state, idle, exportActive, busy)).toBe(action);
  });

  it("reconnects to the last connected camera, else the first", () => {
    const list = [camera("a"), camera("b")];
    expect(reconnectCandidate(list, "b")?.udn).toBe("b");
    expect(reconnectCandidate(list, "z")?.udn).toBe("a");
    expect(reconnectCandidate([], "a")).toBeNull();
  });
});
