import { describe, expect, it } from "vitest";
import { detectTransport } from "./bridge";
import { createHttpTransport, type EventStream } from "./http";
import { createWebKitTransport, type WebKitHost } from "./webkit";

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

function bytesResponse(bytes: number[], status = 200): Response {
  return new Response(new Uint8Array(bytes), { status });
}

function webkitHost(fetched: string[] = []) {
  const posted: string[] = [];
  const host: WebKitHost = {
    webkit: { messageHandlers: { kova: { postMessage: (m: string) => posted.push(m) } } },
    fetch: (async (url: string) => {
      fetched.push(url);
      return bytesResponse([1, 2, 3]);
    }) as unknown as typeof fetch,
  };
  return { host, posted, deliver: (m: unknown) => host.__kovaIpc?.(m) };
}

describe("desktop window transport", () => {
  it("posts calls as JSON text, numbered from 1, channels as references", async () => {
    const { host, posted, deliver } = webkitHost();
    const t = createWebKitTransport(host);
    const first = t.invoke("discovery_capabilities", {});
    const channel = t.channel(() => undefined);
    const second = t.invoke("delete_contents", { paths: ["/contents/a"], onEvent: channel });
    expect(posted.map((p) => JSON.parse(p))).toEqual([
      { id: 1, cmd: "discovery_capabilities", args: {} },
      { id: 2, cmd: "delete_contents", args: { paths: ["/contents/a"], onEvent: { __kovaChannel: 1 } } },
    ]);
    deliver({ id: 2, ok: null });
    deliver({ id: 1, ok: { auto: true } });
    await expect(first).resolves.toEqual({ auto: true });
    await expect(second).resolves.toBeNull();
  });

  it.each<[string, unknown, unknown]>([
    ["an error object", { id: 1, error: { kind: "NotConnected", message: "尚未连接相机" } }, { kind: "NotConnected", message: "尚未连接相机" }],
    ["a plain-text rejection", { id: 1, rejected: "Command nope not found" }, "Command nope not found"],
  ])("rejects with %s as sent", async (_name, message, reason) => {
    const { host, deliver } = webkitHost();
    const call = createWebKitTransport(host).invoke("nope");
    deliver(message);
    await expect(call).rejects.toEqual(reason);
  });

  it("routes channel messages and events in arrival order, ignoring strays", async () => {
    const { host, deliver } = webkitHost();
    const t = createWebKitTransport(host);
    const order: string[] = [];
    const channel = t.channel<{ event: string }>((m) => order.push(`channel ${m.event}`));
    await t.listen("quit://requested", (p) => order.push(`event ${JSON.stringify(p)}`));
    const call = t.invoke("delete_contents", { paths: [], onEvent: channel });
    deliver({ channel: 1, message: { event: "started", data: {} } });
    deliver('{"event":"quit://requested","payload":{"runningJobs":1,"unfinishedFiles":0}}');
    deliver({ channel: 99, message: { event: "started", data: {} } });
    deliver({ id: 42, ok: 1 });
    deliver("not json");
    deliver({ channel: 1, message: { event: "finished", data: {} } });
    deliver({ id: 1, ok: null });
    await call;
    order.push("reply");
    expect(order).toEqual([
      "channel started",
      'event {"runningJobs":1,"unfinishedFiles":0}',
      "channel finished",
      "reply",
    ]);
  });

  it("fetches a binary reply from the shell's frame store only", async () => {
    const fetched: string[] = [];
    const { host, deliver } = webkitHost(fetched);
    const t = createWebKitTransport(host);
    const good = t.invoke("get_thumbnail", { path: "/a" });
    const bad = t.invoke("get_thumbnail", { path: "/b" });
    deliver({ id: 1, frame: "kova://app/__frame/7" });
    deliver({ id: 2, frame: "http://127.0.0.1:9/elsewhere" });
    expect(new Uint8Array((await good) as ArrayBuffer)).toEqual(new Uint8Array([1, 2, 3]));
    await expect(bad).rejects.toThrow("图像帧地址不合法");
    expect(fetched).toEqual(["kova://app/__frame/7"]);
  });
});

class FakeStream implements EventStream {
  onmessage: ((event: { data: string }) => void) | null = null;
  onopen: (() => void) | null = null;
  onerror: (() => void) | null = null;
  readyState = 0;
  constructor(readonly url: string) {}
  close() {
    this.readyState = 2;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  push(message: unknown) {
    this.onmessage?.({ data: JSON.stringify(message) });
  }
}

function httpHost(status = 204) {
  const requests: { url: string; init: RequestInit | undefined }[] = [];
  let stream: FakeStream | undefined;
  const t = createHttpTransport({
    token: "t k",
    base: "http://127.0.0.1:4000",
    fetch: (async (url: string, init?: RequestInit) => {
      requests.push({ url, init });
      return url.includes("/__ipc/frame/") ? bytesResponse([5]) : new Response(null, { status });
    }) as unknown as typeof fetch,
    openEvents: (url) => (stream = new FakeStream(url)),
  });
  return { t, requests, stream: stream as unknown as FakeStream };
}

describe("loopback test-host transport", () => {
  it("waits for the event stream, then posts each call with the token", async () => {
    const { t, requests, stream } = httpHost();
    expect(stream.url).toBe("http://127.0.0.1:4000/__ipc/events?token=t%20k");
    const call = t.invoke("quit_app", {});
    await tick();
    expect(requests).toHaveLength(0);
    stream.open();
    await tick();
    expect(requests).toHaveLength(1);
    const [request] = requests;
    expect(request?.url).toBe("http://127.0.0.1:4000/__ipc/invoke");
    expect(request?.init?.method).toBe("POST");
    expect((request?.init?.headers as Record<string, string>)["X-Kova-Token"]).toBe("t k");
    expect(JSON.parse(request?.init?.body as string)).toEqual({ id: 1, cmd: "quit_app", args: {} });
    stream.push({ id: 1, ok: null });
    await expect(call).resolves.toBeNull();
  });

  it("fails a call that the host did not take", async () => {
    const { t, stream } = httpHost(403);
    stream.open();
    await expect(t.invoke("quit_app")).rejects.toThrow("HTTP 403");
  });

  it("fails calls when the event stream is refused for good", async () => {
    const { t, stream } = httpHost();
    stream.close();
    stream.onerror?.();
    await expect(t.invoke("quit_app")).rejects.toThrow();
  });

  it("fetches frames from the host's frame path only", async () => {
    const { t, requests, stream } = httpHost();
    stream.open();
    const good = t.invoke("get_full_image", { path: "/a", kind: "main" });
    const bad = t.invoke("get_full_image", { path: "/b", kind: "main" });
    await tick();
    stream.push({ id: 1, frame: "/__ipc/frame/3?token=t%20k" });
    stream.push({ id: 2, frame: "//example.invalid/__ipc/frame/4" });
    expect(new Uint8Array((await good) as ArrayBuffer)).toEqual(new Uint8Array([5]));
    await expect(bad).rejects.toThrow("图像帧地址不合法");
    expect(requests.filter((r) => r.url.includes("frame")).map((r) => r.url)).toEqual([
      "http://127.0.0.1:4000/__ipc/frame/3?token=t%20k",
    ]);
  });
});

describe("choosing the transport", () => {
  const location = (search: string) => ({ search, origin: "http://127.0.0.1:4000" });

  it.each<[string, Record<string, unknown>, string | null]>([
    ["the window's handler wins", { ...webkitHost().host, location: location("?kovaToken=x") }, "webkit"],
    ["a token means the test host", { location: location("?kovaToken=abc"), EventSource: FakeStream }, "http"],
    ["an empty token means nothing", { location: location("?kovaToken=") }, null],
    ["no handler and no token", { location: location("") }, null],
  ])("%s", (_name, host, kind) => {
    const picked = detectTransport(host as unknown as Parameters<typeof detectTransport>[0]);
    expect(picked?.kind ?? null).toBe(kind);
  });
});
