// A scripted camera behind the real queue and gate, for the camera manager's
// tests: every command logs when it starts and ends, and answers after the
// delay and with the reply the test sets.

import type { CameraChanges } from "../bridge/types";
import { camera, statusOf } from "../domain/cameraRecords.test-support";
import { createCameraQueue, createExclusiveGate } from "../queue/cameraQueue";
import { queuedCameraApi } from "../queue/queuedApis";
import { mostAtOnce } from "../domain/inFlight";
import { createCameraManager, type CameraManagerDeps, type CameraMemory, type ExportLink } from "./cameraManager";

export { camera, statusOf };

type Reply = { value?: unknown; error?: { kind: string; message: string }; ms?: number };
type Script = Reply | ((args: unknown[]) => Reply);

export interface LoggedCall {
  cmd: string;
  args: unknown[];
  start: number;
  end?: number;
}

export function memoryStore(initial: { udn?: string; address?: string } = {}): CameraMemory & { values: Record<string, string> } {
  const values: Record<string, string> = {};
  if (initial.udn) values.udn = initial.udn;
  if (initial.address) values.address = initial.address;
  return {
    values,
    lastConnectedUdn: () => values.udn ?? null,
    setLastConnectedUdn: (udn) => {
      values.udn = udn;
    },
    lastCameraAddress: () => values.address ?? null,
    setLastCameraAddress: (address) => {
      values.address = address;
    },
  };
}

export function exportLinkStub() {
  const listeners = new Set<() => void>();
  const link = {
    active: false,
    resumable: 0,
    resumes: 0,
    /** The camera of the job; null: not known. */
    jobUdn: null as string | null,
    isRoundActive: () => link.active,
    autoResumableCount: () => link.resumable,
    jobCameraUdn: () => link.jobUdn,
    resume: async () => {
      link.resumes += 1;
    },
    subscribe: (listener: () => void) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    changed: () => listeners.forEach((l) => l()),
  };
  return link satisfies ExportLink;
}

/** The manager over a scripted camera, the real queue and fake-timer-friendly timers. */
export function scriptedCamera(options: { memory?: CameraMemory; exportLink?: ExportLink } = {}) {
  const calls: LoggedCall[] = [];
  const scripts = new Map<string, Script>();
  const outcomes: unknown[] = [];
  const changesSeen: CameraChanges[] = [];
  const clock = { now: () => Date.now() };

  const command =
    (cmd: string) =>
    (...args: unknown[]) => {
      const call: LoggedCall = { cmd, args, start: Date.now() };
      calls.push(call);
      const script = scripts.get(cmd) ?? {};
      const reply = typeof script === "function" ? script(args) : script;
      return new Promise((resolve, reject) =>
        setTimeout(() => {
          call.end = Date.now();
          if (reply.error) reject(reply.error);
          else resolve(reply.value);
        }, reply.ms ?? 10),
      );
    };

  const raw = {
    discover: command("discover_cameras"),
    canAutoDiscover: command("discovery_capabilities"),
    connect: command("connect_camera"),
    status: command("get_device_status"),
    selectStorage: command("select_storage"),
    disconnect: command("disconnect_camera"),
    pollEvents: command("poll_events"),
    watchEvents: command("watch_events"),
  };
  const queue = createCameraQueue({ clock, onOutcome: (o) => outcomes.push(o) });
  const gate = createExclusiveGate(queue);
  const api = queuedCameraApi(gate, raw as never);
  const content = {
    established: 0,
    lost: 0,
    sessionEstablished: () => {
      content.established += 1;
    },
    sessionLost: () => {
      content.lost += 1;
    },
    applyEventChanges: (changes: CameraChanges) => {
      changesSeen.push(changes);
    },
  };
  const deps: CameraManagerDeps = {
    api,
    queue,
    gate,
    memory: options.memory ?? memoryStore(),
    clock,
    timers: {
      setTimeout: (fn, ms) => setTimeout(fn, ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    },
    content,
    ...(options.exportLink ? { exportLink: options.exportLink } : {}),
  };
  const manager = createCameraManager(deps);
  queue.subscribe((o) => manager.noteCameraOutcome(o));

  return {
    manager,
    deps,
    queue,
    gate,
    calls,
    outcomes,
    content,
    changesSeen,
    script: (cmd: string, reply: Script) => scripts.set(cmd, reply),
    names: () => calls.map((c) => c.cmd),
    /** A queued read of our own, logged like a command (a listing of the content manager). */
    read: (name: string) => gate.readQueue.run(() => command(name)(), { priority: 1 }).catch(() => undefined),
    deletion: (ms: number) => {
      scripts.set("delete_contents", { ms });
      return gate.runExclusive(() => command("delete_contents")());
    },
    /** The most requests that were running at once. */
    mostInFlight: () => mostAtOnce(calls),
  };
}
