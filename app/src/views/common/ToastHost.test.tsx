// @vitest-environment happy-dom
import { act, useReducer } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastHost, TOAST_MS } from "./ToastHost";
import { toastQueue, type ToastAction } from "../../domain/toastQueue";
import { click, render } from "./render.test-support";

let dispatch: (action: ToastAction) => void = () => undefined;
function Host() {
  const [toasts, d] = useReducer(toastQueue, []);
  dispatch = d;
  return <ToastHost toasts={toasts} onDismiss={(id) => d({ type: "dismiss", id })} />;
}
const push = (text: string, tone: "info" | "error" = "info") => act(() => dispatch({ type: "push", text, tone }));

describe("ToastHost", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("renders nothing without toasts, a polite status for info and an assertive alert for errors", () => {
    const view = render(<Host />);
    expect(view.container.innerHTML).toBe("");
    push("已连接 EOS");
    const host = view.container.querySelector(".toast-host");
    expect(host?.getAttribute("role")).toBe("status");
    expect(host?.getAttribute("aria-live")).toBe("polite");
    push("出错了：相机正忙", "error");
    expect(view.container.querySelector(".toast-host")?.getAttribute("role")).toBe("alert");
    expect(view.container.querySelector(".toast")?.className).toBe("toast toast--error");
    view.unmount();
  });

  it("each toast leaves 2400 ms after it appeared, not after the first one", () => {
    const view = render(<Host />);
    push("a");
    act(() => vi.advanceTimersByTime(1000));
    push("b");
    act(() => vi.advanceTimersByTime(TOAST_MS - 1));
    expect(view.container.textContent).toBe("b");
    act(() => vi.advanceTimersByTime(1));
    expect(view.container.textContent).toBe("");
    view.unmount();
  });

  it("a click dismisses the toast and unmounting clears every timer", () => {
    const view = render(<Host />);
    push("a");
    click(view.container.querySelector(".toast"));
    expect(view.container.textContent).toBe("");
    push("b");
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
