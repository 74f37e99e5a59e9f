import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createCameraQueue, createExclusiveGate, type CameraQueue } from "./cameraQueue";
import { QUEUE_OPTIONS, queuedCameraApi, queuedContentsApi } from "./queuedApis";

const clock = { now: () => Date.now() };

/** An action that runs until the test settles it by hand. */
function manual<T = string>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A queue whose jobs each log their name when they start and end after `ms` fake milliseconds. */
function recorder() {
  const log: string[] = [];
  const outcomes: unknown[] = [];
  const queue = createCameraQueue({ clock, onOutcome: (o) => outcomes.push(o) });
  const job = (name: string, ms = 10) => () => {
    log.push(name);
    return new Promise<string>((resolve) => setTimeout(() => resolve(name), ms));
  };
  return { log, outcomes, queue, job };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  vi.useRealTimers();
});

describe("picking order", () => {
  // Every case holds the queue with a blocker first, adds the jobs, then releases it.
  const cases: { name: string; jobs: [string, number, boolean][]; order: string[] }[] = [
    { name: "a later head job of equal priority runs first", jobs: [["a", 3, false], ["b", 3, true]], order: ["b", "a"] },
    { name: "two head jobs of equal priority run in arrival order", jobs: [["a", 3, true], ["b", 3, true]], order: ["a", "b"] },
    { name: "the lowest priority number wins over head", jobs: [["a", 2, true], ["b", 1, false]], order: ["b", "a"] },
    { name: "without head jobs arrival order holds", jobs: [["a", 3, false], ["b", 3, false], ["c", 3, false]], order: ["a", "b", "c"] },
    {
      name: "a mixed list",
      jobs: [["t1", 3, false], ["full", 2, true], ["list", 1, false], ["tile", 3, true], ["status", 0, false]],
      order: ["status", "list", "full", "tile", "t1"],
    },
  ];
  it.each(cases)("$name", async ({ jobs, order }) => {
    const { log, queue, job } = recorder();
    const blocker = manual();
    void queue.run(() => blocker.promise);
    await vi.advanceTimersByTimeAsync(0);
    for (const [name, priority, head] of jobs) void queue.run(job(name), { priority, head });
    expect(queue.stats()).toEqual({ inFlight: 1, waiting: jobs.length });
    blocker.resolve("x");
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual(order);
    expect(queue.stats()).toEqual({ inFlight: 0, waiting: 0 });
  });

  it("runs one job at a time", async () => {
    const queue = createCameraQueue({ clock });
    let running = 0;
    let most = 0;
    const action = () => {
      running += 1;
      most = Math.max(most, running);
      return new Promise<void>((resolve) =>
        setTimeout(() => {
          running -= 1;
          resolve();
        }, 5),
      );
    };
    const all = Promise.all([queue.run(action), queue.run(action, { priority: 0 }), queue.runBatch([1, 2, 3], action)]);
    await vi.advanceTimersByTimeAsync(100);
    await all;
    expect(most).toBe(1);
  });
});

describe("batches", () => {
  // A batch of ten items of 10 ms each at priority 3; during item 2 (t = 25 ms) the listed jobs arrive.
  const cases = [
    { name: "a head job of equal priority waits for a non-preemptible batch", preemptible: false, arrivals: [["head", 3, true]], ran: 10, next: "head" },
    { name: "a priority-1 job stops a non-preemptible batch before item 3", preemptible: false, arrivals: [["list", 1, false]], ran: 3, next: "list" },
    { name: "both arriving: the listing stops it and runs first", preemptible: false, arrivals: [["head", 3, true], ["list", 1, false]], ran: 3, next: "list" },
    { name: "a head job of equal priority stops a preemptible batch", preemptible: true, arrivals: [["head", 3, true]], ran: 3, next: "head" },
    { name: "a plain job of equal priority never stops a batch", preemptible: true, arrivals: [["plain", 3, false]], ran: 10, next: "plain" },
  ] as const;
  it.each(cases)("$name", async ({ preemptible, arrivals, ran, next }) => {
    const { log, queue, job } = recorder();
    const items = Array.from({ length: 10 }, (_, i) => `item${i}`);
    const batch = queue.runBatch(items, (item) => job(item)(), { priority: 3, preemptible });
    await vi.advanceTimersByTimeAsync(25);
    expect(log.at(-1)).toBe("item2");
    for (const [name, priority, head] of arrivals) void queue.run(job(name), { priority, head });
    await vi.advanceTimersByTimeAsync(1000);
    const { results, skipped } = await batch;
    expect(results.filter((r) => r !== null)).toHaveLength(ran);
    expect(results.slice(ran).every((r) => r === null)).toBe(true);
    expect(skipped).toEqual(items.slice(ran));
    expect(log[ran]).toBe(next);
  });

  it("never stops a batch of one item; the same batch with two items stops after the first", async () => {
    for (const [items, skipped] of [[["only"], []], [["a", "b"], ["b"]]] as const) {
      const { queue } = recorder();
      const blocker = manual();
      void queue.run(() => blocker.promise);
      // The head batch is picked first; an equal head job then waits behind it.
      const batch = queue.runBatch(items, (item) => item, { head: true, preemptible: true });
      void queue.run(() => "tile", { head: true });
      blocker.resolve("x");
      await vi.advanceTimersByTimeAsync(0);
      expect((await batch).skipped).toEqual(skipped);
    }
  });

  it("records failed items without failing the batch", async () => {
    const { queue, outcomes } = recorder();
    const batch = queue.runBatch(["only"], () => Promise.reject(new Error("no thumbnail")));
    await vi.advanceTimersByTimeAsync(0);
    const { results, skipped } = await batch;
    expect(skipped).toEqual([]);
    expect(results).toEqual([{ status: "rejected", reason: new Error("no thumbnail") }]);
    expect(outcomes).toEqual([new Error("no thumbnail")]);
  });

  it("tells the listener once per item", async () => {
    const { queue, outcomes } = recorder();
    const batch = queue.runBatch([1, 2, 3], (n) => (n === 2 ? Promise.reject(new Error("two")) : n));
    await vi.advanceTimersByTimeAsync(0);
    await batch;
    expect(outcomes).toEqual([null, new Error("two"), null]);
  });
});

describe("a batch raised above the default priority (the tiles on screen while a folder pages)", () => {
  const items = Array.from({ length: 10 }, (_, i) => `item${i}`);
  const raised = { priority: 1, head: true };

  /** The folder's pages as its loader asks for them: each one queued as the one before it ends. */
  function paging(queue: CameraQueue, job: (name: string, ms?: number) => () => Promise<string>, pages: number) {
    return (async () => {
      for (let page = 1; page <= pages; page += 1) await queue.run(job(`page${page}`), { priority: 1 });
    })();
  }

  // Pages of 10 ms chain from t = 0; the batch (10 items of 10 ms) is queued
  // during page 1 and runs from t = 10; the request comes during item 2.
  const cases = [
    { name: "runs whole before the next page", preemptible: true, request: null, ran: 10, next: "page2" },
    { name: "a full image stops it after the running item", preemptible: true, request: ["full", 2, true], ran: 3, next: "page2" },
    { name: "an information request stops it, preemptible or not", preemptible: false, request: ["info", 1, true], ran: 3, next: "info" },
    { name: "another folder's listing stops it", preemptible: true, request: ["list", 1, false], ran: 3, next: "page2" },
    { name: "a connection request stops it", preemptible: false, request: ["status", 0, false], ran: 3, next: "status" },
    { name: "a head request at the default priority does not", preemptible: true, request: ["tile", 3, true], ran: 10, next: "page2" },
  ] as const;
  it.each(cases)("$name", async ({ preemptible, request, ran, next }) => {
    const { log, queue, job } = recorder();
    const pages = paging(queue, job, 3);
    await vi.advanceTimersByTimeAsync(5);
    const batch = queue.runBatch(items, (item) => job(item)(), { ...raised, preemptible });
    await vi.advanceTimersByTimeAsync(30);
    expect(log.at(-1)).toBe("item2");
    if (request) void queue.run(job(request[0]), { priority: request[1], head: request[2] });
    await vi.advanceTimersByTimeAsync(1000);
    await pages;
    expect((await batch).skipped).toEqual(items.slice(ran));
    expect(log.slice(0, ran + 2)).toEqual(["page1", ...items.slice(0, ran), next]);
  });

  // A request already waiting when the raised batch is picked (the batch
  // wins the pick on priority): the queue is held by a single request or by
  // a batch, the request and then the raised batch are queued meanwhile.
  const waitingCases = [
    { name: "a full image waits only for the first item", held: "single", request: ["full", 2, true], ran: 1 },
    { name: "a listing queued while a batch ran waits only for the first item", held: "batch", request: ["list", 1, false], ran: 1 },
    { name: "a page queued while a single request ran waits for the whole batch", held: "single", request: ["page", 1, false], ran: 10 },
  ] as const;
  it.each(waitingCases)("$name", async ({ held, request, ran }) => {
    const { log, queue, job } = recorder();
    const hold = job("held", 10);
    if (held === "single") void queue.run(hold);
    else void queue.runBatch(["held"], () => hold());
    await vi.advanceTimersByTimeAsync(5);
    void queue.run(job(request[0]), { priority: request[1], head: request[2] });
    const batch = queue.runBatch(items, (item) => job(item)(), raised);
    await vi.advanceTimersByTimeAsync(1000);
    expect((await batch).skipped).toEqual(items.slice(ran));
    expect(log.slice(0, ran + 2)).toEqual(["held", ...items.slice(0, ran), request[0]]);
  });
});

describe("outcomes", () => {
  it("an action that throws at once fails the caller, tells the listener and lets the next job start", async () => {
    const { queue, outcomes, log, job } = recorder();
    const failing = queue.run(() => {
      throw new Error("boom");
    });
    void queue.run(job("next"));
    await expect(failing).rejects.toThrow("boom");
    expect(outcomes[0]).toEqual(new Error("boom"));
    await vi.advanceTimersByTimeAsync(20);
    expect(log).toEqual(["next"]);
    expect(outcomes[1]).toBeNull();
  });

  it("tells the listener before the caller, and swallows a listener's throw", async () => {
    const order: string[] = [];
    const queue = createCameraQueue({
      clock,
      onOutcome: () => {
        order.push("listener");
        throw new Error("listener fault");
      },
    });
    const extra = vi.fn(() => order.push("subscriber"));
    const stop = queue.subscribe(extra);
    await queue.run(() => "v").then(() => order.push("caller"));
    await queue.run(() => Promise.reject(new Error("x"))).catch(() => order.push("caller failed"));
    stop();
    await queue.run(() => "w");
    expect(order).toEqual(["listener", "subscriber", "caller", "listener", "subscriber", "caller failed", "listener"]);
  });
});

describe("idle time", () => {
  it("is infinite before the first job and restarts at every start", async () => {
    const { queue, job } = recorder();
    expect(queue.lastActivityAt()).toBe(0);
    expect(queue.idleMs()).toBe(Number.POSITIVE_INFINITY);
    void queue.run(job("a", 1000));
    expect(queue.idleMs()).toBe(0);
    void queue.run(job("b", 1000));
    await vi.advanceTimersByTimeAsync(1500);
    // b started at 1000 ms.
    expect(queue.idleMs()).toBe(500);
    await vi.advanceTimersByTimeAsync(3000);
    expect(queue.idleMs()).toBe(3500);
    expect(queue.lastActivityAt()).toBe(1_001_000);
  });
});

describe("exclusive gate", () => {
  function gated() {
    const rec = recorder();
    return { ...rec, gate: createExclusiveGate(rec.queue) };
  }

  it("holds reads while the exclusive job runs, uncounted, and queues them in order when it ends", async () => {
    const { gate, log, job, queue } = gated();
    const deletion = manual<void>();
    const done = gate.runExclusive(() => {
      log.push("delete");
      return deletion.promise;
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(gate.isClosed()).toBe(true);
    const batch = gate.readQueue.runBatch(["t1", "t2"], (p) => job(p)(), { priority: 3, preemptible: true });
    void gate.readQueue.run(job("list"), { priority: 1 });
    void gate.readQueue.run(job("status"), { priority: 0 });
    expect(gate.readQueue.stats()).toEqual({ inFlight: 1, waiting: 0 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(log).toEqual(["delete"]);
    const endedAt = Date.now();
    deletion.resolve();
    await done;
    expect(gate.isClosed()).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(queue.lastActivityAt()).toBe(endedAt);
    await vi.advanceTimersByTimeAsync(100);
    expect(log).toEqual(["delete", "status", "list", "t1", "t2"]);
    expect((await batch).skipped).toEqual([]);
  });

  it("opens again when the exclusive action fails", async () => {
    const { gate, log, job } = gated();
    const failed = gate.runExclusive(() => Promise.reject(new Error("delete failed")));
    await expect(failed).rejects.toThrow("delete failed");
    expect(gate.isClosed()).toBe(false);
    void gate.readQueue.run(job("after"));
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(["after"]);
  });

  it("an exclusive job waits in the queue like any other", async () => {
    const { gate, log, job } = gated();
    void gate.readQueue.run(job("first", 100));
    void gate.runExclusive(job("delete", 100));
    await vi.advanceTimersByTimeAsync(50);
    expect(gate.isClosed()).toBe(false);
    await vi.advanceTimersByTimeAsync(100);
    expect(gate.isClosed()).toBe(true);
    expect(log).toEqual(["first", "delete"]);
  });
});

describe("bad input", () => {
  const cases: { name: string; call: (q: CameraQueue) => Promise<unknown>; message: RegExp }[] = [
    { name: "run without an action", call: (q) => q.run(undefined as never), message: /action/ },
    { name: "a fractional priority", call: (q) => q.run(() => 1, { priority: 1.5 }), message: /priority/ },
    { name: "a text head flag", call: (q) => q.run(() => 1, { head: "yes" as never }), message: /head/ },
    { name: "a batch of no list", call: (q) => q.runBatch("abc" as never, () => 1), message: /list/ },
    { name: "a batch with a bad preemptible flag", call: (q) => q.runBatch([1], () => 1, { preemptible: 1 as never }), message: /preemptible/ },
  ];
  it.each(cases)("$name is refused and queues nothing", async ({ call, message }) => {
    const queue = createCameraQueue({ clock });
    const gate = createExclusiveGate(queue);
    await expect(call(queue)).rejects.toThrow(message);
    await expect(call(gate.readQueue)).rejects.toThrow(message);
    expect(queue.stats()).toEqual({ inFlight: 0, waiting: 0 });
    expect(queue.idleMs()).toBe(Number.POSITIVE_INFINITY);
  });
});

describe("queued facades", () => {
  function facades() {
    const queue = createCameraQueue({ clock });
    const gate = createExclusiveGate(queue);
    const seen: string[] = [];
    const hold = manual<never>();
    const call = (name: string) => (..._args: unknown[]) => {
      seen.push(name);
      return name === "blocker" ? hold.promise : Promise.resolve(name as never);
    };
    const camera = {
      discover: call("discover"),
      canAutoDiscover: call("canAutoDiscover"),
      connect: call("connect"),
      status: call("status"),
      selectStorage: call("selectStorage"),
      disconnect: call("disconnect"),
      pollEvents: call("pollEvents"),
      watchEvents: call("watchEvents"),
    };
    const deletion = manual<void>();
    const contents = {
      list: call("list"),
      number: call("number"),
      listPage: call("listPage"),
      info: call("info"),
      thumbnail: (path: string) => call(`thumb:${path}`)(),
      thumbnailBatch: call("bridge batch"),
      fullImage: call("fullImage"),
      deleteContents: () => {
        seen.push("delete");
        return deletion.promise;
      },
      cancelDelete: call("cancelDelete"),
    };
    return {
      queue,
      gate,
      seen,
      deletion,
      camera: queuedCameraApi(gate, camera as never),
      contents: queuedContentsApi(gate, contents as never),
      block: () => queue.run(call("blocker")),
    };
  }

  it("sends each operation with its configured priority and head flag", async () => {
    const f = facades();
    void f.block();
    await vi.advanceTimersByTimeAsync(0);
    void f.contents.thumbnail("a");
    void f.camera.canAutoDiscover();
    void f.contents.fullImage("p", "display");
    void f.contents.info(["p"]);
    void f.contents.list(null);
    void f.camera.selectStorage("CF");
    void f.camera.status();
    expect(f.queue.stats().waiting).toBe(7);
    // Nothing but the blocker has reached the bridge.
    expect(f.seen).toEqual(["blocker"]);
    expect(QUEUE_OPTIONS.contents.info).toEqual({ priority: 1, head: true });
  });

  it("runs them in priority order once the queue is free", async () => {
    const f = facades();
    void f.camera.canAutoDiscover();
    void f.contents.thumbnail("a");
    void f.contents.fullImage("p", "display");
    void f.contents.info(["p"]);
    void f.contents.list(null);
    void f.camera.selectStorage("CF");
    void f.camera.status();
    await vi.advanceTimersByTimeAsync(0);
    // The first job was picked alone, at once; the rest by priority.
    expect(f.seen).toEqual(["canAutoDiscover", "status", "info", "list", "selectStorage", "fullImage", "thumb:a"]);
  });

  it("runs a thumbnail batch item by item, preemptible by default and overridable", async () => {
    const f = facades();
    const first = f.contents.thumbnailBatch(["a", "b", "c"]);
    await vi.advanceTimersByTimeAsync(0);
    expect((await first).results.map((r) => r?.status)).toEqual(["fulfilled", "fulfilled", "fulfilled"]);
    expect(f.seen).toEqual(["thumb:a", "thumb:b", "thumb:c"]);

    // A head tile batch arriving while the walker's batch runs stops it between items.
    const slow = manual<void>();
    f.seen.length = 0;
    const walker = f.contents.thumbnailBatch(["w1", "w2"]);
    void f.queue.run(() => slow.promise, { priority: 3, head: true });
    await vi.advanceTimersByTimeAsync(0);
    expect((await walker).skipped).toEqual(["w2"]);
    slow.resolve();

    f.seen.length = 0;
    const sticky = f.contents.thumbnailBatch(["s1", "s2"], { preemptible: false });
    void f.queue.run(() => Promise.resolve(), { priority: 3, head: true });
    await vi.advanceTimersByTimeAsync(0);
    expect((await sticky).skipped).toEqual([]);
  });

  it("a deletion closes the gate; cancel reaches the bridge at once", async () => {
    const f = facades();
    const events = vi.fn();
    const done = f.contents.deleteContents(["a", "b"], events);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.gate.isClosed()).toBe(true);
    void f.contents.list("dir");
    await f.contents.cancelDelete();
    expect(f.seen).toEqual(["delete", "cancelDelete"]);
    f.deletion.resolve();
    await done;
    await vi.advanceTimersByTimeAsync(0);
    expect(f.seen).toEqual(["delete", "cancelDelete", "list"]);
  });
});
