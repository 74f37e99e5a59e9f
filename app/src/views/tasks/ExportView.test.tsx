// @vitest-environment happy-dom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import type { FileResult } from "../../domain/exportRecords";
import { byText, click, render } from "../common/render.test-support";
import { ConflictDialog } from "./ConflictDialog";
import { ExportView, type ExportViewProps } from "./ExportView";

const row = (path: string, outcome: FileResult["outcome"], failureReason: FileResult["failureReason"] = null): FileResult => ({
  path,
  outcome,
  failureReason,
  verified: outcome === "Succeeded",
  bytesTransferred: 0,
});

function props(overrides: Partial<ExportViewProps>): ExportViewProps {
  return {
    phase: "exporting",
    cancelling: false,
    results: [],
    succeeded: 0,
    total: 3,
    unfinished: 0,
    manualRetry: 0,
    currentFile: null,
    askedFile: null,
    bytesTransferred: 0,
    fileBytes: 0,
    target: { kind: "path", path: "/home/u/Pictures" },
    onCancel: vi.fn(),
    onRetry: vi.fn(),
    ...overrides,
  };
}

describe("ExportView", () => {
  it("shows the current file's name, the byte line and the target", () => {
    const view = render(
      <ExportView {...props({ currentFile: "/DCIM/100CANON/IMG_0001.JPG", bytesTransferred: 1024, fileBytes: 2048 })} />,
    );
    const text = view.container.querySelector("[data-testid=progress]")!.textContent!;
    expect(text).toContain("IMG_0001.JPG");
    expect(text).not.toContain("100CANON");
    expect(text).toContain("已传 1.0 KB / 本文件 2.0 KB");
    expect(text).toContain("→ /home/u/Pictures");
    view.unmount();
  });

  it("while a same-name question waits, the card names the file asked about", () => {
    const view = render(<ExportView {...props({ phase: "awaitingDecision", currentFile: "/DCIM/100CANON/IMG_0011.JPG", askedFile: "IMG_0002.JPG" })} />);
    const line = view.container.querySelector("[data-testid=progress] .progress-card__line")!.textContent;
    expect(line).toBe("IMG_0002.JPG");
    view.unmount();
  });

  it("a finished job with 2 failed files, one lost with the connection: note and button read 1", () => {
    const results = [row("/a/IMG_1.JPG", "Failed", "ConnectionLost"), row("/a/IMG_2.JPG", "Failed", "DiskFull"), row("/a/IMG_3.JPG", "Succeeded")];
    const onRetry = vi.fn();
    const view = render(<ExportView {...props({ phase: "stopped", results, succeeded: 1, unfinished: 2, manualRetry: 1, onRetry })} />);
    expect(view.container.textContent).toContain("还有 1 个文件没传完（原因见右侧逐文件结果）。");
    click(byText(view.container, "button", "重试 1 个文件"));
    expect(onRetry).toHaveBeenCalled();
    const rows = view.container.querySelectorAll("li.res-row");
    expect(rows[1]?.textContent).toContain("未校验 · （存储空间不足）");
    expect(rows[1]?.querySelector(".res-ico--fail")?.textContent).toBe("!");
    expect(view.container.textContent).toContain("成功 1 · 失败 2 · 跳过 0 · 取消 0");
    expect(view.container.textContent).toContain("已结束");
    expect(byText(view.container, "button", "取消导出")?.hasAttribute("disabled")).toBe(true);
    view.unmount();
  });

  it.each([
    [{ phase: "stopped" }, true, "已结束"],
    [{ phase: "settled" }, true, "已结束"],
    // Also a start whose job id has not come yet: the export manager keeps the cancel until it has.
    [{ phase: "starting" }, false, null],
    [{ phase: "starting", cancelling: true }, true, null],
    [{ phase: "exporting" }, false, null],
  ] as const)("the cancel button in %o: disabled %s, with the reason %s", (overrides, disabled, reason) => {
    const view = render(<ExportView {...props(overrides)} />);
    const button = byText(view.container, "button", "取消导出")!;
    expect(button.hasAttribute("disabled")).toBe(disabled);
    expect(button.getAttribute("title")).toBe(reason);
    view.unmount();
  });

  it("files lost with the connection and nothing to retry by hand: the automatic note", () => {
    const view = render(<ExportView {...props({ phase: "stopped", unfinished: 2, manualRetry: 0 })} />);
    expect(view.container.textContent).toContain("连接中断：还有 2 个文件没传完。相机会自动重连并继续传。");
    expect(byText(view.container, "button", "重试")).toBeNull();
    view.unmount();
  });

  it("the conflict dialog sends the decision with the box and unticks it for the next conflict", () => {
    const onDecide = vi.fn();
    const conflict = { cameraFileName: "IMG_0002.JPG", targetPath: "/home/u/Pictures/IMG_0002.JPG" };
    const view = render(<ConflictDialog conflict={conflict} onDecide={onDecide} />);
    const dialog = view.container.querySelector("dialog")!;
    expect(dialog.open).toBe(true);
    expect(dialog.querySelector("h2")?.textContent).toBe("“IMG_0002.JPG”已存在于此位置。是否要替换它？");
    expect(document.activeElement?.textContent).toBe("替换");
    const box = dialog.querySelector<HTMLInputElement>("input[type=checkbox]")!;
    click(box);
    click(byText(dialog, "button", "跳过"));
    expect(onDecide).toHaveBeenLastCalledWith("skip", true);
    act(() => undefined);
    expect(box.checked).toBe(false);
    click(byText(dialog, "button", "替换"));
    expect(onDecide).toHaveBeenLastCalledWith("overwrite", false);
    view.unmount();
  });
});
