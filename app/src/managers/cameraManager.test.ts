import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NOT_A_CANDIDATE, RECONNECT_STOPPED } from "./cameraManager";
import { camera, exportLinkStub, memoryStore, scriptedCamera, statusOf } from "./cameraManager.test-support";

const lost = { kind: "NotConnected", message: "未连接相机" };
const noChanges = { added: [], deleted: [], updated: [] };

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  vi.useRealTimers();
});

async function connected(options: Parameters<typeof scriptedCamera>[0] = {}) {
  const cam = scriptedCamera(options);
  cam.script("discover_cameras", { value: [camera("a"), camera("b")] });
  cam.script("connect_camera", (args) => ({ value: statusOf(args[0] as string) }));
  cam.script("poll_events", { value: noChanges });
  cam.script("watch_events", { value: noChanges });
  cam.script("get_device_status", { value: statusOf("a") });
  await run(cam.manager.discover({ silent: true, timeoutMs: 6000 }));
  await run(cam.manager.connectTo("a"));
  cam.calls.length = 0;
  return cam;
}

/** The error a promise fails with (caught at once, so fake time may pass first). */
const failure = (promise: Promise<unknown>) =>
  promise.then(
    () => new Error("expected a failure"),
    (error: unknown) => error,
  );

/** Lets fake time pass until the promise settles. */
async function run<T>(promise: Promise<T>, ms = 100): Promise<T> {
  await vi.advanceTimersByTimeAsync(ms);
  return promise;
}

describe("discovery", () => {
  it("drops the answer of an overlapping older search", async () => {
    const cam = scriptedCamera();
    cam.script("discover_cameras", () => {
      const first = cam.calls.filter((c) => c.cmd === "discover_cameras").length === 1;
      return { value: first ? [camera("old")] : [camera("new")], ms: first ? 50 : 10 };
    });
    const one = cam.manager.discover({ silent: true });
    const two = cam.manager.discover({ silent: true });
    await vi.advanceTimersByTimeAsync(200);
    await Promise.all([one, two]);
    // The queue runs them one after the other: the older answer lands first and is dropped.
    expect(cam.manager.getState().discovery).toMatchObject({ kind: "result", searchId: 2, candidates: [camera("new")] });
  });

  it("a search that never answers ends as none found after the watchdog", async () => {
    const cam = scriptedCamera();
    cam.script("discover_cameras", { value: [], ms: 60_000 });
    cam.manager.start();
    void cam.manager.discover();
    await vi.advanceTimersByTimeAsync(6999);
    expect(cam.manager.phase()).toEqual({ kind: "discovering" });
    await vi.advanceTimersByTimeAsync(1);
    expect(cam.manager.phase()).toEqual({ kind: "unavailable", reason: "noneFound" });
    cam.manager.stop();
  });

  it("a silent rediscovery keeps the shown result and runs no watchdog", async () => {
    const cam = scriptedCamera();
    cam.script("discover_cameras", { value: [camera("a")] });
    cam.manager.start();
    await run(cam.manager.discover({ silent: true }));
    cam.script("discover_cameras", { value: [camera("a")], ms: 20_000 });
    const again = cam.manager.discover({ silent: true });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(cam.manager.phase()).toEqual({ kind: "candidates", count: 1 });
    expect(cam.manager.getState().discovery).toMatchObject({ refreshing: true, searchId: 2 });
    await run(again, 10_000);
    expect(cam.manager.getState().discovery).toMatchObject({ refreshing: false, searchId: 2 });
    cam.manager.stop();
  });

  it("remembers an address only when its search found a camera, and reports a failure", async () => {
    const memory = memoryStore();
    const cam = scriptedCamera({ memory });
    cam.script("discover_cameras", { value: [] });
    await run(cam.manager.discover({ address: "192.168.1.2" }));
    expect(memory.values.address).toBeUndefined();
    cam.script("discover_cameras", { value: [camera("a")] });
    await run(cam.manager.discover({ address: "192.168.1.3" }));
    expect(memory.values.address).toBe("192.168.1.3");
    cam.script("discover_cameras", { error: { kind: "DiscoveryFailed", message: "没有网络" } });
    const failed = failure(cam.manager.discover());
    await vi.advanceTimersByTimeAsync(100);
    expect(await failed).toMatchObject({ kind: "DiscoveryFailed" });
    expect(cam.manager.phase()).toEqual({ kind: "unavailable", reason: "discoveryFailed", message: "没有网络" });
  });

  it("refuses a bad timeout without starting a search", async () => {
    const cam = scriptedCamera();
    await expect(cam.manager.discover({ timeoutMs: -5 })).rejects.toThrow(/timeout/);
    expect(cam.manager.getState().discovery).toEqual({ kind: "idle", searchId: 0 });
    expect(cam.calls).toEqual([]);
  });
});

describe("automatic discovery capability", () => {
  it.each([
    ["answers false", { value: false }, false],
    ["answers true", { value: true }, true],
    ["fails", { error: { kind: "Unknown", message: "x" } }, true],
  ] as const)("reads true until the backend answers, and when it %s reads %s", async (_name, reply, expected) => {
    const cam = scriptedCamera();
    cam.script("discovery_capabilities", reply);
    expect(cam.manager.autoDiscover()).toBe(true);
    const asked = cam.manager.canAutoDiscover();
    expect(cam.manager.autoDiscover()).toBe(true);
    expect(await run(asked)).toBe(expected);
    expect(cam.manager.autoDiscover()).toBe(expected);
    // Asked once only.
    await run(cam.manager.canAutoDiscover());
    expect(cam.names()).toEqual(["discovery_capabilities"]);
  });
});

describe("connect", () => {
  it("connects with the remembered address and remembers the camera", async () => {
    const memory = memoryStore({ address: "10.0.0.7" });
    const cam = scriptedCamera({ memory });
    cam.script("discover_cameras", { value: [camera("a")] });
    cam.script("connect_camera", (args) => ({ value: statusOf(args[0] as string) }));
    await run(cam.manager.discover({ silent: true }));
    await run(cam.manager.connectTo("a"));
    expect(cam.calls[1]).toMatchObject({ cmd: "connect_camera", args: ["a", "10.0.0.7"] });
    cam.calls.length = 0;
    expect(cam.manager.phase()).toEqual({ kind: "connected" });
    expect(memory.values.udn).toBe("a");
    expect(cam.content.established).toBe(1);
    // Reconnection sends the udn alone.
    cam.manager.noteUnreachable();
    await run(cam.manager.reconnectTo("a"));
    expect(cam.calls.map((c) => [c.cmd, c.args.filter((a) => a !== undefined)])).toEqual([["connect_camera", ["a"]]]);
  });

  it("connecting to a camera no longer among the candidates sends nothing and searches again", async () => {
    const cam = scriptedCamera();
    cam.script("discover_cameras", { value: [camera("a")] });
    await run(cam.manager.discover({ silent: true }));
    cam.calls.length = 0;
    await expect(cam.manager.connectTo("zzz")).rejects.toThrow(NOT_A_CANDIDATE);
    expect(cam.calls).toEqual([]);
    expect(cam.manager.phase()).toEqual({ kind: "discovering" });
  });

  it.each([
    ["CameraNotFound", "discovering"],
    ["ConnectionFailed", "candidates"],
  ])("a connect failing with %s leaves the phase %s", async (kind, phase) => {
    const cam = scriptedCamera();
    cam.script("discover_cameras", { value: [camera("a")] });
    await run(cam.manager.discover());
    cam.script("connect_camera", { error: { kind, message: "x" } });
    const attempt = failure(cam.manager.connectTo("a"));
    await vi.advanceTimersByTimeAsync(100);
    expect(await attempt).toMatchObject({ kind });
    expect(cam.manager.phase().kind).toBe(phase);
  });

  it("disconnect tells the content manager first and ignores the command's failure", async () => {
    const cam = await connected();
    cam.script("disconnect_camera", { error: lost });
    await run(cam.manager.disconnect());
    expect(cam.content.lost).toBe(1);
    expect(cam.manager.phase()).toEqual({ kind: "candidates", count: 2 });
  });
});

describe("loss detection", () => {
  const cases = [
    { name: "NotConnected, ListFailed, NotConnected: the second NotConnected starts a reconnection", outcomes: [lost, { kind: "ListFailed", message: "" }, lost], reconnecting: true },
    { name: "NotConnected, success, NotConnected: none", outcomes: [lost, null, lost], reconnecting: false },
    { name: "two ConnectionFailed in a row", outcomes: [{ kind: "ConnectionFailed", message: "" }, { kind: "ConnectionFailed", message: "" }], reconnecting: true },
    { name: "a plain thrown error is not of a connection kind", outcomes: [lost, new Error("frame"), null, lost], reconnecting: false },
  ];
  it.each(cases)("$name", async ({ outcomes, reconnecting }) => {
    const cam = await connected();
    for (const outcome of outcomes) cam.manager.noteCameraOutcome(outcome);
    expect(cam.manager.phase().kind).toBe(reconnecting ? "reconnecting" : "connected");
  });

  it.each([
    ["an explicit sample", (m: ReturnType<typeof scriptedCamera>["manager"]) => m.sample({ explicit: true }), "get_device_status", true],
    ["a quiet sample", (m: ReturnType<typeof scriptedCamera>["manager"]) => m.sample(), "get_device_status", false],
    ["a storage choice", (m: ReturnType<typeof scriptedCamera>["manager"]) => m.selectStorage("cf1"), "select_storage", true],
    ["a long poll", (m: ReturnType<typeof scriptedCamera>["manager"]) => m.watchEvents(), "watch_events", true],
  ] as const)("%s failing with a connection kind reconnects: %s", async (_name, op, cmd, reconnects) => {
    const cam = await connected();
    cam.script(cmd, { error: lost });
    const attempt = failure(op(cam.manager));
    await vi.advanceTimersByTimeAsync(100);
    expect(await attempt).toMatchObject(lost);
    expect(cam.manager.phase().kind).toBe(reconnects ? "reconnecting" : "connected");
  });
});

describe("event tick", () => {
  it("falls back from watch to poll to a status sample when the camera has no events", async () => {
    const cam = await connected();
    cam.script("watch_events", { value: null });
    cam.script("poll_events", { value: null });
    cam.manager.start();
    await vi.advanceTimersByTimeAsync(3000 + 100);
    expect(cam.names()).toEqual(["watch_events", "poll_events", "get_device_status"]);
    cam.manager.stop();
  });

  it("chooses long or short poll by the queue's idle time", async () => {
    const cam = await connected();
    cam.manager.start();
    // The connect started at about t0; the first tick at t0 + 3000 finds 3000 ms of quiet.
    await vi.advanceTimersByTimeAsync(3000);
    expect(cam.names()).toEqual(["watch_events"]);
    // Something else started 1 s before the next tick: a short poll.
    await vi.advanceTimersByTimeAsync(2000);
    void cam.read("list_contents");
    await vi.advanceTimersByTimeAsync(1000);
    expect(cam.names()).toEqual(["watch_events", "list_contents", "poll_events"]);
    // With the ticks alone the idle time reaches 3000 ms again exactly at each tick.
    await vi.advanceTimersByTimeAsync(3000);
    expect(cam.names().at(-1)).toBe("watch_events");
    await vi.advanceTimersByTimeAsync(100);
    expect(cam.changesSeen.length).toBe(3);
    cam.manager.stop();
  });

  // A camera with nothing to report holds a long poll for as long as it is
  // allowed (the backend's default without a hold: 4 s). The user's request
  // comes at these moments after the connect, the first ticks at 3 s and 6 s.
  it.each([3000, 3150, 4500, 6000, 6199])(
    "a request asked for %i ms after the camera went quiet starts within 300 ms",
    async (at) => {
      const cam = await connected();
      cam.script("watch_events", (args) => ({ value: noChanges, ms: (args[0] as number | undefined) ?? 4000 }));
      const from = Date.now();
      cam.manager.start();
      await vi.advanceTimersByTimeAsync(at);
      const asked = Date.now();
      void cam.read("list_contents");
      await vi.advanceTimersByTimeAsync(5000);
      const started = cam.calls.find((c) => c.cmd === "list_contents")!.start;
      expect(started - asked, `asked at ${asked - from} ms`).toBeLessThanOrEqual(300);
      expect(cam.names()).toContain("watch_events");
      cam.manager.stop();
    },
  );

  it("sends nothing during an export round", async () => {
    const link = exportLinkStub();
    link.active = true;
    const cam = await connected({ exportLink: link });
    cam.manager.start();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(cam.names()).toEqual([]);
    expect(await cam.manager.healStep()).toBe("skipped");
    cam.manager.stop();
  });

  it("sends no tick while the previous tick's request is unfinished", async () => {
    const cam = await connected();
    // A camera that stalls every request until its 10 s timeout.
    cam.script("watch_events", { error: { kind: "StatusFailed", message: "timeout" }, ms: 10_000 });
    cam.script("poll_events", { error: { kind: "StatusFailed", message: "timeout" }, ms: 10_000 });
    cam.manager.start();
    await vi.advanceTimersByTimeAsync(30_000);
    const events = cam.calls.filter((c) => c.cmd === "watch_events" || c.cmd === "poll_events");
    // Ticks at 3, 6, 9 ... s: one request at a time, each sent only after the previous ended.
    for (let i = 1; i < events.length; i += 1) expect(events[i]!.start).toBeGreaterThanOrEqual(events[i - 1]!.end!);
    expect(events.length).toBeLessThanOrEqual(3);
    expect(cam.queue.stats().waiting).toBe(0);
    cam.manager.stop();
  });

  it("a 60 s deletion: no event request waits behind it, and a listing asked for during it starts right after it", async () => {
    const cam = await connected();
    cam.manager.start();
    await vi.advanceTimersByTimeAsync(1000);
    const deletion = cam.deletion(60_000);
    await vi.advanceTimersByTimeAsync(0);
    const deletedAt = Date.now();
    await vi.advanceTimersByTimeAsync(20_000);
    void cam.read("list_contents");
    let mostWaiting = 0;
    for (let t = 0; t < 40_000; t += 500) {
      await vi.advanceTimersByTimeAsync(500);
      mostWaiting = Math.max(mostWaiting, cam.queue.stats().waiting);
    }
    await deletion;
    expect(mostWaiting).toBeLessThanOrEqual(1);
    const del = cam.calls.find((c) => c.cmd === "delete_contents")!;
    expect(del.end).toBe(deletedAt + 60_000);
    const during = cam.calls.filter((c) => c.start > del.start && c.start < del.end!);
    expect(during).toEqual([]);
    const after = cam.calls.filter((c) => c.start >= del.end!);
    expect(after[0]).toMatchObject({ cmd: "list_contents", start: del.end });
    expect(cam.mostInFlight()).toBe(1);
    cam.manager.stop();
  });
});

describe("heal step", () => {
  it("reconnects to the remembered camera when a loss is detected", async () => {
    const cam = await connected();
    cam.script("discover_cameras", { value: [camera("b"), camera("a")] });
    cam.manager.start();
    cam.manager.noteUnreachable();
    expect(cam.manager.phase()).toEqual({ kind: "reconnecting", attemptInFlight: false });
    await vi.advanceTimersByTimeAsync(5000 + 100);
    expect(cam.names()).toEqual(["discover_cameras", "connect_camera"]);
    expect(cam.calls[1]!.args.filter((a) => a !== undefined)).toEqual(["a"]);
    expect(cam.manager.phase()).toEqual({ kind: "connected" });
    cam.manager.stop();
  });

  it("waits while no camera is found, and a failed attempt keeps the reconnection", async () => {
    const cam = await connected();
    cam.manager.noteUnreachable();
    cam.script("discover_cameras", { value: [] });
    expect(await run(cam.manager.healStep())).toBe("waiting");
    cam.script("discover_cameras", { value: [camera("a")] });
    cam.script("connect_camera", { error: { kind: "ConnectionFailed", message: "" } });
    expect(await run(cam.manager.healStep())).toBe("lost");
    expect(cam.manager.phase()).toEqual({ kind: "reconnecting", attemptInFlight: false });
  });

  it("resumes a job with files lost to the connection once the camera answers", async () => {
    const link = exportLinkStub();
    const cam = await connected({ exportLink: link });
    link.resumable = 3;
    expect(await run(cam.manager.healStep())).toBe("resumed");
    expect(link.resumes).toBe(1);
    link.resumable = 0;
    expect(await run(cam.manager.healStep())).toBe("idle");
  });

  it.each([
    [{ kind: "UnknownJob", message: "" }, "refused", { kind: "connected" }],
    [{ kind: "ExportRunning", message: "" }, "refused", { kind: "connected" }],
    [{ kind: "ConnectionFailed", message: "" }, "lost", { kind: "reconnecting", attemptInFlight: false }],
  ])("a resume failing with %o: %s, the camera %o", async (error, result, phase) => {
    const link = exportLinkStub();
    link.resume = () => Promise.reject(error);
    const cam = await connected({ exportLink: link });
    link.resumable = 1;
    expect(await run(cam.manager.healStep())).toBe(result);
    expect(cam.manager.phase()).toEqual(phase);
  });

  it("a step still running makes the next firing do nothing", async () => {
    const cam = await connected();
    cam.script("get_device_status", { value: statusOf("a"), ms: 8000 });
    const first = cam.manager.healStep();
    expect(await cam.manager.healStep()).toBe("busy");
    expect(await run(first, 9000)).toBe("idle");
  });

  it("runs its timer only while a reconnection runs or the job may be resumed", async () => {
    const link = exportLinkStub();
    const cam = await connected({ exportLink: link });
    cam.manager.start();
    await vi.advanceTimersByTimeAsync(2000);
    cam.script("watch_events", { value: noChanges, ms: 10 });
    const samples = () => cam.names().filter((n) => n === "get_device_status").length;
    await vi.advanceTimersByTimeAsync(20_000);
    expect(samples()).toBe(0);
    link.resumable = 2;
    link.changed();
    await vi.advanceTimersByTimeAsync(5000 + 100);
    expect(samples()).toBe(1);
    expect(link.resumes).toBe(1);
    cam.manager.stop();
  });
});

describe("the user's choice overtakes a heal step in flight", () => {
  const slow = (cmd: string, value: unknown) => ({ cmd, reply: { value, ms: 4000 } });
  it.each([
    { name: "cancelled while the step searches", ...slow("discover_cameras", [camera("a")]), sent: ["discover_cameras", "disconnect_camera"] },
    { name: "cancelled while the step's connect is on its way", ...slow("connect_camera", statusOf("a")), sent: ["discover_cameras", "connect_camera", "disconnect_camera"] },
  ])("$name: no connect after the cancel, still disconnected 15 s later, nothing resumed", async ({ cmd, reply, sent }) => {
    const link = exportLinkStub();
    const memory = memoryStore();
    const cam = await connected({ exportLink: link, memory });
    cam.script(cmd, reply);
    link.resumable = 2;
    cam.manager.start();
    cam.manager.noteUnreachable();
    // The step fires at 5 s and is then held up by the slow request.
    await vi.advanceTimersByTimeAsync(5000 + 1000);
    expect(cam.names()).toEqual(sent.slice(0, -1));
    const established = cam.content.established;
    void cam.manager.disconnect();
    await vi.advanceTimersByTimeAsync(500);
    expect(cam.manager.getState().session).toBeNull();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(cam.names()).toEqual(sent);
    expect(cam.manager.getState().session).toBeNull();
    expect(cam.manager.phase().kind).not.toMatch(/connected|reconnecting|connecting/);
    expect(cam.content.established).toBe(established);
    expect(link.resumes).toBe(0);
    cam.manager.stop();
  });

  it("a disconnect during the sample of a step ends it without resuming", async () => {
    const link = exportLinkStub();
    const cam = await connected({ exportLink: link });
    cam.script("get_device_status", { value: statusOf("a"), ms: 4000 });
    link.resumable = 2;
    const step = cam.manager.healStep();
    await vi.advanceTimersByTimeAsync(1000);
    void cam.manager.disconnect();
    expect(await run(step, 5000)).toBe("stopped");
    expect(link.resumes).toBe(0);
    expect(cam.names()).toEqual(["get_device_status", "disconnect_camera"]);
  });

  it("after a deliberate disconnect a job with resumable files no longer makes the heal step sample", async () => {
    const link = exportLinkStub();
    const cam = await connected({ exportLink: link });
    cam.manager.start();
    link.resumable = 2;
    await run(cam.manager.disconnect());
    link.changed();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(cam.names()).toEqual(["disconnect_camera"]);
    expect(link.resumes).toBe(0);
    cam.manager.stop();
  });

  it("a late answer to a connect nobody waits for any more is dropped", async () => {
    const cam = await connected();
    cam.script("connect_camera", { value: statusOf("a"), ms: 4000 });
    cam.manager.noteUnreachable();
    const attempt = failure(cam.manager.reconnectTo("a"));
    await vi.advanceTimersByTimeAsync(1000);
    void cam.manager.disconnect();
    await vi.advanceTimersByTimeAsync(4000);
    expect(await attempt).toMatchObject({ message: RECONNECT_STOPPED });
    expect(cam.manager.getState().session).toBeNull();
  });
});

describe("a job is resumed only on the camera it came from", () => {
  it.each([
    { name: "the same camera comes back: reconnect and resume", found: ["b", "a"], jobUdn: "a", result: "resumed", resumes: 1, to: "a" },
    { name: "only another camera is found: reconnect, no resume", found: ["b"], jobUdn: "a", result: "reconnected", resumes: 0, to: "b" },
    { name: "a job of unknown camera: resumed on the one found", found: ["b"], jobUdn: null, result: "resumed", resumes: 1, to: "b" },
  ])("$name", async ({ found, jobUdn, result, resumes, to }) => {
    const link = exportLinkStub();
    link.jobUdn = jobUdn;
    const cam = await connected({ exportLink: link });
    link.resumable = 1;
    cam.manager.noteUnreachable();
    cam.script("discover_cameras", { value: found.map((u) => camera(u)) });
    expect(await run(cam.manager.healStep())).toBe(result);
    expect(link.resumes).toBe(resumes);
    expect(cam.manager.getState().session?.camera.udn).toBe(to);
    // On another camera the heal step rests instead of sampling every 5 s.
    cam.calls.length = 0;
    cam.manager.start();
    await vi.advanceTimersByTimeAsync(30_000);
    if (result === "reconnected") expect(cam.names().filter((n) => n === "get_device_status")).toEqual([]);
    cam.manager.stop();
  });
});

describe("a camera that vanished is not offered again", () => {
  it.each([
    {
      name: "a connect that finds the camera gone",
      vanish: async (cam: ReturnType<typeof scriptedCamera>) => {
        cam.script("connect_camera", { error: { kind: "CameraNotFound", message: "x" } });
        const attempt = failure(cam.manager.connectTo("a"));
        await vi.advanceTimersByTimeAsync(100);
        await attempt;
        // The search is back under way and the watchdog ends it as none found.
        await vi.advanceTimersByTimeAsync(7000);
      },
      sent: ["connect_camera"],
    },
    {
      name: "a later search that fails",
      vanish: async (cam: ReturnType<typeof scriptedCamera>) => {
        cam.script("discover_cameras", { error: { kind: "DiscoveryFailed", message: "没有网络" } });
        const search = failure(cam.manager.discover({ silent: true }));
        await vi.advanceTimersByTimeAsync(100);
        await search;
      },
      sent: ["discover_cameras"],
    },
  ])("$name: none found, and its button sends nothing", async ({ vanish, sent }) => {
    const cam = scriptedCamera();
    cam.script("discover_cameras", { value: [camera("a")] });
    cam.manager.start();
    await run(cam.manager.discover({ silent: true }));
    cam.calls.length = 0;
    await vanish(cam);
    expect(cam.manager.phase().kind).toBe("unavailable");
    expect(cam.manager.candidates()).toEqual([]);
    await expect(cam.manager.connectTo("a")).rejects.toThrow(NOT_A_CANDIDATE);
    expect(cam.names()).toEqual(sent);
    cam.manager.stop();
  });
});
