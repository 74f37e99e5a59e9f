import { IpcCore } from "./transport";

/** The desktop window's script-message handler, as the web view exposes it. */
export interface KovaMessageHandler {
  postMessage(message: string): void;
}

export interface WebKitHost {
  webkit?: { messageHandlers?: { kova?: KovaMessageHandler } };
  __kovaIpc?: (message: unknown) => void;
  fetch: typeof fetch;
}

const FRAME_PREFIX = "kova://app/__frame/";

export function hasWebKitHandler(host: Partial<WebKitHost>): boolean {
  return typeof host.webkit?.messageHandlers?.kova?.postMessage === "function";
}

/**
 * Calls go out through the window's script-message handler as JSON text; the
 * shell answers by calling `__kovaIpc` with one message object at a time.
 */
export function createWebKitTransport(host: WebKitHost): IpcCore {
  const handler = host.webkit?.messageHandlers?.kova;
  if (!handler) throw new Error("没有桌面窗口的消息通道");
  const core = new IpcCore({
    send: (callJson) => {
      handler.postMessage(callJson);
    },
    fetchFrame: async (url) => {
      // Only the shell's own frame store is read, whatever a message names.
      if (!url.startsWith(FRAME_PREFIX)) throw new Error("图像帧地址不合法");
      const response = await host.fetch(url);
      if (!response.ok) throw new Error(`读取图像帧失败（${response.status}）`);
      return response.arrayBuffer();
    },
  });
  host.__kovaIpc = (message: unknown) => {
    if (typeof message === "string") {
      try {
        core.deliver(JSON.parse(message));
      } catch {
        // not a message: dropped
      }
      return;
    }
    core.deliver(message);
  };
  return core;
}
