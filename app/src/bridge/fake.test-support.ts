import { IpcCore } from "./transport";

/** A call as the fake backend saw it: the arguments in their wire form. */
export interface FakeCall {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

/** What a fake command handler may do besides returning its reply. */
export interface FakeContext {
  /** Sends a message on the channel that an argument names ({"__kovaChannel": K}). */
  send(channel: unknown, message: unknown): void;
  /** Sends an application event. */
  emit(event: string, payload: unknown): void;
}

/**
 * A command handler: its return value (or resolved value) is the reply; an
 * ArrayBuffer or byte array becomes a binary reply. Throwing a `FakeRejection`
 * sends a plain-text rejection; throwing anything else sends it as the error.
 */
export type FakeHandler = (args: Record<string, unknown>, ctx: FakeContext) => unknown;

export class FakeRejection {
  constructor(readonly text: string) {}
}

export interface FakeTransport extends IpcCore {
  readonly calls: FakeCall[];
  /** Replaces or adds a handler. */
  on(cmd: string, handler: FakeHandler): void;
  emit(event: string, payload: unknown): void;
  send(channel: unknown, message: unknown): void;
  /** Resolves once every message sent so far has been delivered. */
  flush(): Promise<void>;
}

function channelKey(ref: unknown): number | null {
  if (typeof ref === "object" && ref !== null && typeof (ref as { __kovaChannel?: unknown }).__kovaChannel === "number") {
    return (ref as { __kovaChannel: number }).__kovaChannel;
  }
  return null;
}

/**
 * An in-page backend for unit tests. It speaks the same wire protocol as the
 * window shell, one message per macrotask, so tests run through the real
 * message path of the bridge.
 */
export function createFakeTransport(handlers: Record<string, FakeHandler> = {}): FakeTransport {
  const table = new Map(Object.entries(handlers));
  const frames = new Map<string, ArrayBuffer>();
  const calls: FakeCall[] = [];
  let nextFrame = 1;
  let queue: Promise<void> = Promise.resolve();
  let core: IpcCore;

  // Messages keep their order: each waits for the one before it.
  const post = (message: unknown) => {
    queue = queue.then(
      () =>
        new Promise<void>((resolve) =>
          setTimeout(() => {
            core.deliver(message);
            resolve();
          }, 0),
        ),
    );
  };

  const ctx: FakeContext = {
    send(channel, message) {
      const key = channelKey(channel);
      if (key !== null) post({ channel: key, message });
    },
    emit(event, payload) {
      post({ event, payload });
    },
  };

  const reply = (id: number, value: unknown) => {
    if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
      const view = value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
      const url = `fake://frame/${nextFrame++}`;
      frames.set(url, view.slice().buffer);
      post({ id, frame: url });
    } else {
      post({ id, ok: value === undefined ? null : value });
    }
  };

  const refuse = (id: number, error: unknown) => {
    if (error instanceof FakeRejection) post({ id, rejected: error.text });
    else post({ id, error });
  };

  core = new IpcCore({
    send(callJson) {
      const call = JSON.parse(callJson) as FakeCall;
      calls.push(call);
      const handler = table.get(call.cmd);
      if (!handler) {
        post({ id: call.id, rejected: `Command ${call.cmd} not found` });
        return;
      }
      let result: unknown;
      try {
        result = handler(call.args, ctx);
      } catch (error) {
        refuse(call.id, error);
        return;
      }
      Promise.resolve(result).then(
        (value) => reply(call.id, value),
        (error: unknown) => refuse(call.id, error),
      );
    },
    fetchFrame(url) {
      const bytes = frames.get(url);
      frames.delete(url);
      return bytes ? Promise.resolve(bytes) : Promise.reject(new Error(`no frame at ${url}`));
    },
  });

  return Object.assign(core, {
    calls,
    on(cmd: string, handler: FakeHandler) {
      table.set(cmd, handler);
    },
    emit: ctx.emit,
    send: ctx.send,
    async flush() {
      // Replies of async handlers are posted a tick late; wait until the queue is quiet.
      for (;;) {
        const current = queue;
        await current;
        await new Promise((resolve) => setTimeout(resolve, 0));
        if (queue === current) return;
      }
    },
  });
}
