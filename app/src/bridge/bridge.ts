import { createHttpTransport, type EventStream } from "./http";
import type { Channel, Transport, Unlisten } from "./transport";
import { createWebKitTransport, hasWebKitHandler, type WebKitHost } from "./webkit";

export type TransportKind = "webkit" | "http";

export interface PageHost extends Partial<WebKitHost> {
  location: { search: string; origin: string };
  EventSource?: new (url: string) => EventStream;
}

/**
 * Picks the transport for the page: the desktop window's message handler when
 * it is there, else the loopback test host when the page URL carries
 * `?kovaToken=...`, else none.
 */
export function detectTransport(host: PageHost): { kind: TransportKind; transport: Transport } | null {
  if (hasWebKitHandler(host)) {
    return { kind: "webkit", transport: createWebKitTransport(host as WebKitHost) };
  }
  const token = new URLSearchParams(host.location.search).get("kovaToken");
  if (token) {
    const { fetch: pageFetch, EventSource: Stream } = host;
    return {
      kind: "http",
      transport: createHttpTransport({
        token,
        base: host.location.origin,
        ...(pageFetch ? { fetch: (input, init) => pageFetch(input, init) } : {}),
        ...(Stream ? { openEvents: (url) => new Stream(url) } : {}),
      }),
    };
  }
  return null;
}

let current: Transport | null = null;

// Reads without arguments whose answers the page needs as it starts. The
// start-up code asks them as soon as the transport is in, so the backend
// answers while the rest of the page loads; the first call of each takes
// that answer, and every later call asks afresh.
const STARTUP_READS = ["preview_codec_status", "discovery_capabilities"] as const;
let earlyAnswers = new Map<string, Promise<unknown>>();

/** Installs the transport every bridge call goes through (the start-up code, or a test's fake). */
export function installTransport(transport: Transport | null): void {
  current = transport;
  earlyAnswers = new Map();
}

/** Asks the start-up reads now, for the first calls of them to take. */
export function askStartupReads(): void {
  if (!current) return;
  for (const cmd of STARTUP_READS) {
    const answer = current.invoke(cmd, {});
    // An answer nobody takes is no unhandled rejection; one taken fails its call as before.
    answer.catch(() => undefined);
    earlyAnswers.set(cmd, answer);
  }
}

export function activeTransport(): Transport | null {
  return current;
}

const NO_TRANSPORT = "没有可用的后端通道";

/** Sends one command. Keys whose value is undefined are left out. */
export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  if (!current) return Promise.reject(new Error(NO_TRANSPORT));
  const sent: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) sent[key] = value;
  }
  const early = earlyAnswers.get(cmd);
  if (early && Object.keys(sent).length === 0) {
    earlyAnswers.delete(cmd);
    return early;
  }
  return current.invoke(cmd, sent);
}

/** Makes a new channel of the active transport. */
export function newChannel<T>(onMessage: (message: T) => void): Channel<T> {
  if (!current) throw new Error(NO_TRANSPORT);
  return current.channel(onMessage);
}

export function listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  if (!current) return Promise.reject(new Error(NO_TRANSPORT));
  return current.listen(event, handler);
}
