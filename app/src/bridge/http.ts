import { IpcCore } from "./transport";

/** The parts of EventSource the transport uses (so tests can stand in for it). */
export interface EventStream {
  onmessage: ((event: { data: string }) => void) | null;
  onopen: (() => void) | null;
  onerror: (() => void) | null;
  readonly readyState: number;
  close(): void;
}

export interface HttpTransportOptions {
  /** The session token the test host put into the page URL. */
  token: string;
  /** Origin of the test host, e.g. "http://127.0.0.1:5173"; empty means the page's own. */
  base?: string;
  fetch?: typeof fetch;
  openEvents?: (url: string) => EventStream;
}

const FRAME_PREFIX = "/__ipc/frame/";
const CLOSED = 2;

/**
 * Loopback transport for running the page in a browser against the test
 * host: calls are POSTed, messages arrive in order on one event stream.
 */
export function createHttpTransport(options: HttpTransportOptions): IpcCore {
  const base = options.base ?? "";
  const token = options.token;
  const doFetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const openEvents = options.openEvents ?? ((url: string) => new EventSource(url) as unknown as EventStream);

  const stream = openEvents(`${base}/__ipc/events?token=${encodeURIComponent(token)}`);
  // Calls wait until the stream is open, so no reply can be missed.
  const opened = new Promise<void>((resolve, reject) => {
    stream.onopen = () => resolve();
    stream.onerror = () => {
      if (stream.readyState === CLOSED) reject(new Error("连不上测试主机的消息流"));
    };
  });
  opened.catch(() => undefined);

  const core = new IpcCore({
    send: async (callJson) => {
      await opened;
      const response = await doFetch(`${base}/__ipc/invoke`, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Kova-Token": token },
        body: callJson,
      });
      if (response.status !== 204) throw new Error(`调用没有送达（HTTP ${response.status}）`);
    },
    fetchFrame: async (url) => {
      if (!url.startsWith(FRAME_PREFIX)) throw new Error("图像帧地址不合法");
      const response = await doFetch(`${base}${url}`, { headers: { "X-Kova-Token": token } });
      if (!response.ok) throw new Error(`读取图像帧失败（${response.status}）`);
      return response.arrayBuffer();
    },
  });

  stream.onmessage = (event) => {
    let message: unknown;
    try {
      message = JSON.parse(event.data);
    } catch {
      return;
    }
    core.deliver(message);
  };
  return core;
}
