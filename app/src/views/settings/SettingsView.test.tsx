// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { byText, click, render } from "../common/render.test-support";
import { SettingsView, type SettingsViewProps } from "./SettingsView";
import { initialPress, pressHolds, pressStarted, clickToggles } from "./tipPress";

function props(overrides: Partial<SettingsViewProps>): SettingsViewProps {
  return {
    appVersion: "0.1.0",
    theme: "system",
    onTheme: vi.fn(),
    onSaveReport: vi.fn(),
    onSaveLog: vi.fn(),
    onReleaseCaches: vi.fn(),
    cacheUsage: undefined,
    reportError: null,
    logError: null,
    codec: { show: false, state: "checking", rows: [] },
    onRecheckCodecs: vi.fn(),
    onOpenCodec: vi.fn(),
    donate: { share: false, save: "downloads" },
    onTipAction: vi.fn(),
    ...overrides,
  };
}

describe("SettingsView", () => {
  it("an app version that cannot be read shows 版本 不可用 · CCAPI v1.4.0", () => {
    const view = render(<SettingsView {...props({ appVersion: "" })} />);
    expect(view.container.textContent).toContain("版本 不可用 · CCAPI v1.4.0");
    view.unmount();
  });

  it("the current theme is pressed; usage pending, then its size; failures shown as alerts", () => {
    const onTheme = vi.fn();
    const view = render(<SettingsView {...props({ theme: "dark", onTheme })} />);
    const pressed = [...view.container.querySelectorAll('[role=group] button')].map((b) => b.getAttribute("aria-pressed"));
    expect(pressed).toEqual(["false", "false", "true"]);
    expect(view.container.textContent).toContain("正在统计本机缓存…");
    click(byText(view.container, "button", "明亮"));
    expect(onTheme).toHaveBeenCalledWith("light");
    view.rerender(<SettingsView {...props({ cacheUsage: 2048, reportError: "保存诊断报告失败" })} />);
    expect(view.container.textContent).toContain("当前占用 2.0 KB");
    expect(view.container.querySelector("[role=alert]")?.textContent).toBe("出错了：保存诊断报告失败");
    view.unmount();
  });

  it("the tip menu offers the save item of this platform and runs it", () => {
    const onTipAction = vi.fn();
    const view = render(<SettingsView {...props({ onTipAction })} />);
    click(view.container.querySelector("button[aria-label=赞赏码操作]"));
    const item = view.container.querySelector("[role=menuitem]");
    expect(item?.textContent).toBe("保存到本地");
    expect(document.activeElement).toBe(item);
    click(item);
    expect(onTipAction).toHaveBeenCalledWith("save");
    expect(view.container.querySelector("[role=menu]")).toBeNull();
    view.unmount();
  });

  it("without any tip action the images stand plainly", () => {
    const view = render(<SettingsView {...props({ donate: { share: false, save: null } })} />);
    expect(view.container.querySelector("button[aria-label=赞赏码操作]")).toBeNull();
    expect(view.container.querySelectorAll("img[alt=赞赏码]")).toHaveLength(2);
    view.unmount();
  });
});

describe("tip press", () => {
  it.each([
    { moved: 12, holds: false },
    { moved: 10, holds: true },
  ])("a touch that moves $moved px before the long press holds: $holds", ({ moved, holds }) => {
    const state = pressStarted(initialPress, 100, 100, 0)!;
    expect(pressHolds(state, 100 + moved, 100)).toBe(holds);
  });

  it("a press within 200 ms of the previous one is ignored, and the click echoing a long press does not toggle", () => {
    const first = pressStarted(initialPress, 0, 0, 1000)!;
    expect(pressStarted(first, 0, 0, 1199)).toBeNull();
    expect(pressStarted(first, 0, 0, 1200)).not.toBeNull();
    expect(clickToggles({ ...first, longPressAt: 2000 }, 2700)).toBe(false);
    expect(clickToggles({ ...first, longPressAt: 2000 }, 2801)).toBe(true);
  });
});
