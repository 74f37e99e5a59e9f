// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { Dialog } from "./Dialog";
import { RootErrorBoundary } from "./RootErrorBoundary";
import { ConfirmDialog } from "./ShellDialogs";
import { click, render } from "./render.test-support";

function escape(target: Element) {
  act(() => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
  });
}

describe("Dialog", () => {
  it("opens modally with the focus on the marked control, labelled by its title", () => {
    const view = render(
      <Dialog open title="取消重连？" subtitle="说明" footer={<><button>a</button><button data-autofocus>b</button></>} />,
    );
    const dialog = view.container.querySelector("dialog")!;
    expect(dialog.open).toBe(true);
    expect(document.activeElement?.textContent).toBe("b");
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)?.textContent).toBe("取消重连？");
    expect(dialog.getAttribute("role")).toBe("alertdialog");
    view.unmount();
  });

  it.each([
    { dismissable: true, calls: 1 },
    { dismissable: false, calls: 0 },
  ])("Escape and a backdrop click call onDismiss $calls time(s) each when dismissable is $dismissable", ({ dismissable, calls }) => {
    const onDismiss = vi.fn();
    const view = render(<Dialog open title="t" dismissable={dismissable} onDismiss={onDismiss} footer={<button>ok</button>} />);
    const dialog = view.container.querySelector("dialog")!;
    escape(dialog.querySelector("button")!);
    expect(onDismiss).toHaveBeenCalledTimes(calls);
    click(dialog);
    expect(onDismiss).toHaveBeenCalledTimes(calls * 2);
    click(dialog.querySelector("button"));
    expect(onDismiss).toHaveBeenCalledTimes(calls * 2);
    expect(dialog.open).toBe(true);
    view.unmount();
  });

  it("closes when open turns false", () => {
    const view = render(<Dialog open title="t" />);
    view.rerender(<Dialog open={false} title="t" />);
    expect(view.container.querySelector("dialog")!.open).toBe(false);
    view.unmount();
  });
});

describe("ConfirmDialog", () => {
  it("shows its texts, keeps by default and on Escape, and gives up only on the danger button", () => {
    const onConfirm = vi.fn();
    const onKeep = vi.fn();
    const texts = { title: "取消重连？", body: "还有 {count} 个文件没传完。", confirm: "丢弃这次导出", keep: "继续重连" };
    const view = render(<ConfirmDialog open testId="confirm" texts={texts} count={2} onConfirm={onConfirm} onKeep={onKeep} />);
    const dialog = view.container.querySelector("[data-testid=confirm]")!;
    expect(dialog.querySelector("p")?.textContent).toBe("还有 2 个文件没传完。");
    const [danger, keep] = [...dialog.querySelectorAll("button")] as [HTMLButtonElement, HTMLButtonElement];
    expect([danger.textContent, danger.className.includes("danger"), keep.textContent, document.activeElement]).toEqual([texts.confirm, true, texts.keep, keep]);
    escape(keep);
    expect([onKeep.mock.calls.length, onConfirm.mock.calls.length]).toEqual([1, 0]);
    click(danger);
    expect([onKeep.mock.calls.length, onConfirm.mock.calls.length]).toEqual([1, 1]);
    view.unmount();
  });
});

describe("RootErrorBoundary", () => {
  it("replaces the interface with the error card, logs its line, and reloads on the button", () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const reload = vi.fn();
    function Broken(): never {
      throw new Error("boom");
    }
    const view = render(
      <RootErrorBoundary reload={reload}>
        <Broken />
      </RootErrorBoundary>,
    );
    expect(view.container.querySelector("h1")?.textContent).toBe("出错了");
    expect(view.container.textContent).toContain("界面遇到了一个内部错误。可以重新加载继续用；如果反复出现，请把上面的内容发给开发者。");
    expect(errors.mock.calls.some((call) => call[0] === "[kova] root error boundary caught:")).toBe(true);
    click(view.container.querySelector("button"));
    expect(reload).toHaveBeenCalledTimes(1);
    errors.mockRestore();
    view.unmount();
  });
});
