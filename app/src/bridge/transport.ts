// The page's half of the wire protocol, shared by every transport.
//
// A call goes out as {"id": N, "cmd": NAME, "args": {...}} (N counts from 1).
// Messages come back, in order, through one entry point (`deliver`):
//   {"id": N, "ok": VALUE}                      the call succeeded
//   {"id": N, "error": {"kind", "message"}}     the command failed
//   {"id": N, "rejected": "text"}               the call could not be dispatched
//   {"id": N, "frame": "URL"}                   binary reply, fetched once from URL
//   {"channel": K, "message": {...}}            progress message for channel K
//   {"event": NAME, "payload": ...}             application event

/** A progress channel passed as a command argument; it travels as {"__kovaChannel": K}. */
export class Channel<T = unknown> {
  constructor(
    readonly id: number,
    private readonly handler: (message: T) => void,
  ) {}

  /** Hands one message from the backend to the handler. */
  receive(message: unknown): void {
    this.handler(message as T);
  }

  toJSON(): { __kovaChannel: number } {
    return { __kovaChannel: this.id };
  }
}

export type Unlisten = () => void;

/** What the bridge needs from the window shell. */
export interface Transport {
  /** Sends one command; resolves with the JSON value (an ArrayBuffer for a binary reply) or rejects with what the backend sent. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  /** Makes a new channel whose messages go to `onMessage`. */
  channel<T>(onMessage: (message: T) => void): Channel<T>;
  /** Subscribes to an application event. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

/** How a concrete transport moves bytes; the core does the rest. */
export interface Wire {
  /** Sends the JSON text of one call. A rejection fails that call. */
  send(callJson: string): Promise<void> | void;
  /** Fetches the bytes of a binary reply. */
  fetchFrame(url: string): Promise<ArrayBuffer>;
}

interface PendingCall {
  resolve: (value: unknown) => void;
  reject: (reason: unknown) => void;
  channels: number[];
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function channelsIn(args: Record<string, unknown>): number[] {
  const ids: number[] = [];
  for (const value of Object.values(args)) {
    if (value instanceof Channel) ids.push(value.id);
  }
  return ids;
}

export class IpcCore implements Transport {
  private nextCallId = 1;
  private nextChannelId = 1;
  private readonly pending = new Map<number, PendingCall>();
  private readonly channels = new Map<number, Channel<unknown>>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(private readonly wire: Wire) {}

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    const id = this.nextCallId++;
    return new Promise<unknown>((resolve, reject) => {
      let json: string;
      try {
        json = JSON.stringify({ id, cmd, args });
      } catch (error) {
        reject(error);
        return;
      }
      this.pending.set(id, { resolve, reject, channels: channelsIn(args) });
      let sent: Promise<void> | void;
      try {
        sent = this.wire.send(json);
      } catch (error) {
        this.fail(id, error);
        return;
      }
      if (sent instanceof Promise) sent.catch((error: unknown) => this.fail(id, error));
    });
  }

  channel<T>(onMessage: (message: T) => void): Channel<T> {
    const channel = new Channel<T>(this.nextChannelId++, onMessage);
    this.channels.set(channel.id, channel as Channel<unknown>);
    return channel;
  }

  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    // Each subscription is its own entry, even for the same handler twice.
    const entry = (payload: unknown) => handler(payload);
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  }

  /** Number of channels still waiting for messages (for leak checks). */
  get openChannels(): number {
    return this.channels.size;
  }

  /** The single entry point of every message sent to the page. Unusable messages are dropped. */
  deliver(message: unknown): void {
    if (!isRecord(message)) return;
    if (typeof message.id === "number") {
      this.settle(message.id, message);
    } else if (typeof message.channel === "number") {
      this.toChannel(message.channel, message.message);
    } else if (typeof message.event === "string") {
      this.toListeners(message.event, message.payload);
    }
  }

  private settle(id: number, message: Record<string, unknown>): void {
    const call = this.pending.get(id);
    if (!call) return;
    if ("ok" in message) {
      this.pending.delete(id);
      call.resolve(message.ok);
    } else if ("error" in message) {
      this.fail(id, message.error);
    } else if ("rejected" in message) {
      this.fail(id, message.rejected);
    } else if (typeof message.frame === "string") {
      this.pending.delete(id);
      this.wire.fetchFrame(message.frame).then(call.resolve, call.reject);
    }
  }

  private fail(id: number, reason: unknown): void {
    const call = this.pending.get(id);
    if (!call) return;
    this.pending.delete(id);
    // A command that failed never starts its run, so its channels hear nothing.
    for (const channel of call.channels) this.channels.delete(channel);
    call.reject(reason);
  }

  private toChannel(id: number, body: unknown): void {
    const channel = this.channels.get(id);
    if (!channel) return;
    // Every run ends with "finished"; nothing follows it on that channel.
    if (isRecord(body) && body.event === "finished") this.channels.delete(id);
    try {
      channel.receive(body);
    } catch (error) {
      console.error("[kova] channel handler failed:", error);
    }
  }

  private toListeners(event: string, payload: unknown): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        console.error("[kova] event handler failed:", error);
      }
    }
  }
}
