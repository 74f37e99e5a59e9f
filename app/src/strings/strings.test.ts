import { describe, expect, it } from "vitest";
import type { AppErrorKind } from "../domain/errorKinds";
import byteTextsJson from "../../../testdata/byte-texts.json?raw";
import {
  STRINGS,
  batteryLevelText,
  batteryName,
  capacityText,
  deletionResultText,
  errorKindText,
  errorText,
  exportSummaryText,
  fileCountText,
  fileNameOf,
  fillTemplate,
  templateParts,
  formatBytes,
  formatTagLabel,
  mediaTypeText,
  progressPercent,
  sizeOrUnavailable,
  storageLine,
  cameraModelLine,
  targetText,
  themeText,
  usagePercent,
  deleteOutcomeText,
  failureReasonText,
  fileOutcomeText,
  type DeletionResult,
} from "./index";

function leaves(node: object, prefix = ""): string[] {
  return Object.entries(node).flatMap(([key, value]) =>
    typeof value === "string" ? [`${prefix}${key}`] : leaves(value as object, `${prefix}${key}.`),
  );
}

describe("the table", () => {
  it("has the 15 groups in order and 271 leaves", () => {
    expect(Object.keys(STRINGS)).toEqual([
      "units", "app", "nav", "jobs", "connect", "browse", "day", "device",
      "export", "conflict", "settings", "codecNotice", "window", "quit", "error",
    ]);
    expect(leaves(STRINGS)).toHaveLength(271);
    const perGroup = Object.fromEntries(Object.entries(STRINGS).map(([k, v]) => [k, leaves(v).length]));
    expect(perGroup).toEqual({
      units: 1, app: 8, nav: 3, jobs: 4, connect: 20, browse: 72, day: 5, device: 22,
      export: 43, conflict: 9, settings: 35, codecNotice: 4, window: 4, quit: 7, error: 34,
    });
  });

  it("keeps texts with their full-width marks and placeholders", () => {
    expect(STRINGS.conflict.title).toBe("“{name}”已存在于此位置。");
    expect(STRINGS.browse.timelineItem).toBe("{day}({count})");
    expect(STRINGS.export.summary).toBe("成功 {succeeded} · 失败 {failed} · 跳过 {skipped} · 取消 {cancelled}");
    expect(STRINGS.connect.addressPlaceholder).toMatch(/^(10|192\.168)\.\d+\.\d+(\.\d+)?$/);
  });
});

describe("formatBytes", () => {
  const rows = JSON.parse(byteTextsJson) as { bytes: number; text: string }[];
  it.each(rows)("shared table: $bytes → $text", ({ bytes, text }) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it("size-or-unavailable renders a missing size as 不可用", () => {
    expect(sizeOrUnavailable(null)).toBe("不可用");
    expect(sizeOrUnavailable(undefined)).toBe("不可用");
    expect(sizeOrUnavailable(2048)).toBe("2.0 KB");
  });
});

describe("fillTemplate", () => {
  it.each([
    ["{a}/{b}", { a: 1 }, "1/{b}"],
    ["{a}{a}", { a: "x" }, "xx"],
    ["{a}", { a: "{b}", b: "no" }, "{b}"],
    ["{a b}{}", { "a b": 1 }, "{a b}{}"],
    ["{n}", { n: 1234.5 }, "1234.5"],
    ["{constructor}{toString}", {}, "{constructor}{toString}"],
    ["{a}", { a: undefined }, "{a}"],
    ["{a}", { a: "<b>&$1$&" }, "<b>&$1$&"],
  ] as const)("%s with %o → %s", (template, values, expected) => {
    expect(fillTemplate(template, values)).toBe(expected);
    expect(templateParts(template, values).map((part) => part.text).join("")).toBe(expected);
  });

  it("cuts a filled template into its literal text and its values", () => {
    expect(templateParts("{day}({count})", { day: "2024年12月31日", count: 99999 })).toEqual([
      { text: "2024年12月31日", placeholder: "day" },
      { text: "(", placeholder: null },
      { text: "99999", placeholder: "count" },
      { text: ")", placeholder: null },
    ]);
    expect(templateParts("{a}-{b}", { a: 1 })).toEqual([
      { text: "1", placeholder: "a" },
      { text: "-{b}", placeholder: null },
    ]);
  });
});

describe("keyed lookups use own members only", () => {
  const inherited = ["toString", "__proto__", "constructor", "hasOwnProperty", "valueOf"];
  it.each(inherited)("%s gives the unknown text", (key) => {
    // A kind read from storage or a reply is typed only by its caller's word.
    expect(errorKindText(key as AppErrorKind)).toBe("操作失败");
    expect(errorText(key as AppErrorKind, "secret")).toBe("操作失败");
    expect(deleteOutcomeText(key)).toBe("其它失败");
    expect(failureReasonText(key)).toBe("其他错误");
    expect(fileOutcomeText(key)).toBe("不可用");
    expect(themeText(key)).toBe("不可用");
    expect(batteryLevelText(key)).toBe("不可用");
    expect(mediaTypeText(key)).toBe(key);
  });

  it.each([
    ["UnsafeName", "文件名含有不安全的字符，没有写入"],
    ["NameTooLong", "文件名太长，目标目录存不下"],
    ["SizeUnknown", "相机没报告文件大小，无法校验"],
    ["NotFound", "相机上没有这个文件"],
    ["TargetUnwritable", "目标目录写不进去"],
  ])("the failure reason %s reads as its own text", (reason, text) => {
    expect(failureReasonText(reason)).toBe(text);
  });

  it("known keys give their texts", () => {
    expect(errorText("InsufficientSpace", "需要 2.00 GB，只剩 1.0 MB")).toBe("需要 2.00 GB，只剩 1.0 MB");
    expect(errorText("BadRequest", "bad")).toBe("操作失败");
    expect(errorText("Unknown", "boom")).toBe("操作失败");
    expect(errorText("ListFailed", "boom")).toBe("读取相机内容失败");
    expect(deleteOutcomeText("Protected")).toBe("文件在相机上受保护");
    expect(failureReasonText("DiskFull")).toBe("存储空间不足");
    expect(fileOutcomeText("Skipped")).toBe("跳过");
    expect(themeText("dark")).toBe("暗黑");
    expect(mediaTypeText("Video")).toBe("视频");
  });
});

describe("device texts", () => {
  const GiB = 1073741824;
  it.each([
    [{ spaceSize: null, maxSize: null, contentsNumber: null }, "容量与文件数不可用"],
    [{ spaceSize: null, maxSize: 64 * GiB, contentsNumber: 12 }, "不可用 · 12 个文件"],
    [{ spaceSize: 12.5 * GiB, maxSize: 64 * GiB, contentsNumber: 0 }, "12.50 / 64.00 GB · 0 个文件"],
    [{ spaceSize: 12.5 * GiB, maxSize: 64 * GiB, contentsNumber: null }, "12.50 / 64.00 GB · 不可用"],
  ])("storage line of %o is %s", (storage, line) => {
    expect(storageLine(storage)).toBe(line);
  });

  it.each([
    ["Canon EOS R5", "123", "Canon EOS R5 · 123"],
    ["Canon EOS R5", "", "Canon EOS R5"],
    ["", "123", "123"],
    ["", "", ""],
    [" ", "  ", ""],
  ])("model line of %j and %j is %j", (modelName, serialNumber, line) => {
    expect(cameraModelLine({ modelName, serialNumber })).toBe(line);
  });

  it("capacity and file count alone", () => {
    expect(capacityText({ spaceSize: 0, maxSize: null })).toBeNull();
    expect(capacityText({ spaceSize: 0, maxSize: GiB })).toBe("0.00 / 1.00 GB");
    expect(fileCountText({ contentsNumber: null })).toBe("不可用");
  });

  it.each([
    [{ spaceSize: 25, maxSize: 100 }, 75],
    [{ spaceSize: 10, maxSize: 0 }, 0],
    [{ spaceSize: null, maxSize: 100 }, 0],
    [{ spaceSize: 150, maxSize: 100 }, 0],
    [{ spaceSize: -50, maxSize: 100 }, 100],
    [{ spaceSize: 1, maxSize: 3 }, 67],
  ])("usage of %o is %i %", (storage, percent) => {
    expect(usagePercent(storage)).toBe(percent);
  });

  it("battery", () => {
    expect(batteryName(null)).toBe("不可用");
    expect(batteryName({ name: null, level: "full" })).toBe("不可用");
    expect(batteryName({ name: "LP-E6NH", level: "full" })).toBe("LP-E6NH");
    expect(batteryLevelText(null)).toBeNull();
    expect(batteryLevelText("none")).toBeNull();
    expect(batteryLevelText("chargecomp")).toBe("充电完成");
    expect(batteryLevelText("unknown")).toBe("未认证电池");
  });
});

describe("export texts", () => {
  it.each([
    [0, 0, 0],
    [5, -1, 0],
    [1, 3, 33],
    [2, 3, 67],
    [7, 5, 100],
    [-1, 5, 0],
  ])("progress %i of %i is %i %", (done, total, percent) => {
    expect(progressPercent(done, total)).toBe(percent);
  });

  it("summary counts results by outcome", () => {
    const outcomes = ["Succeeded", "Succeeded", "Failed", "Skipped", "Cancelled", "Cancelled", "Cancelled"];
    expect(exportSummaryText(outcomes.map((outcome) => ({ outcome })))).toBe("成功 2 · 失败 1 · 跳过 1 · 取消 3");
    expect(exportSummaryText([])).toBe("成功 0 · 失败 0 · 跳过 0 · 取消 0");
  });

  it.each([
    ["/DCIM/100CANON/IMG_0001.JPG", "IMG_0001.JPG"],
    ["IMG_0001.JPG", "IMG_0001.JPG"],
    ["/DCIM/", "/DCIM/"],
    ["", ""],
  ])("file name of %s is %s", (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });

  it("target text", () => {
    expect(targetText(null)).toBe("");
    expect(targetText({ kind: "path", path: "/home/u/Pictures" })).toBe("/home/u/Pictures");
    expect(targetText({ kind: "tree", uri: "content://x", name: "Pictures" })).toBe("Pictures");
  });

  it("format tag label", () => {
    expect(formatTagLabel("cr3", "Photo")).toBe("CR3（照片）");
    expect(formatTagLabel("mp4", "Video")).toBe("MP4（视频）");
    expect(formatTagLabel("xyz", "Strange")).toBe("XYZ（Strange）");
  });
});

describe("deletion result text", () => {
  const run = (over: Partial<DeletionResult>): DeletionResult => ({
    total: 3,
    entries: [],
    summary: null,
    errorKind: null,
    ...over,
  });
  const entry = (name: string, outcome: string) => ({ path: `/DCIM/100CANON/${name}`, outcome });
  const summary = (total: number, deleted: number) => ({ total, deleted });

  it.each([
    ["start refused", run({ errorKind: "ExportRunning" }), "删除没能开始：有导出正在跑，等它跑完再试"],
    ["start refused, unknown kind", run({ errorKind: "toString" as AppErrorKind }), "删除没能开始：操作失败"],
    ["nothing arrived", run({}), "删除没能开始：操作失败"],
    [
      "all deleted",
      run({ summary: summary(3, 3), entries: ["A", "B", "C"].map((n) => entry(n, "Deleted")) }),
      "已删除 3 个文件",
    ],
    [
      "one protected",
      run({
        summary: summary(3, 2),
        entries: [entry("A.JPG", "Deleted"), entry("B.JPG", "Protected"), entry("C.JPG", "Deleted")],
      }),
      "删除结束：2 / 3 个已删除 — B.JPG 文件在相机上受保护",
    ],
    [
      "two others joined",
      run({ summary: summary(3, 1), entries: [entry("A", "Busy"), entry("B", "Deleted"), entry("C", "Interrupted")] }),
      "删除结束：1 / 3 个已删除 — A 相机正忙（可能在拍摄或正在传文件）; C 连接中断",
    ],
    [
      "no summary, entries tell what happened",
      run({ entries: [entry("A.JPG", "Deleted"), entry("B.JPG", "Deleted")] }),
      "删除结束：2 / 3 个已删除",
    ],
    [
      "no summary, every file reported deleted",
      run({ entries: ["A", "B", "C"].map((n) => entry(n, "Deleted")) }),
      "已删除 3 个文件",
    ],
    [
      "the call failed after files were reported: what was deleted and what is left",
      run({
        total: 10,
        errorKind: "ConnectionFailed",
        entries: [entry("A", "Deleted"), entry("B", "Deleted"), entry("C", "Deleted"), entry("D", "Interrupted")],
      }),
      "删除结束：3 / 10 个已删除 — D 连接中断",
    ],
    [
      "no summary, a failure among the entries",
      run({ entries: [entry("A.JPG", "Deleted"), entry("B.JPG", "AlreadyGone")] }),
      "删除结束：1 / 3 个已删除 — B.JPG 相机上已经没有这个文件",
    ],
  ])("%s", (_name, state, text) => {
    expect(deletionResultText(state)).toBe(text);
  });

  it("a space shortfall at the start shows the backend's message", () => {
    expect(deletionResultText(run({ errorKind: "InsufficientSpace" }), "只剩 1.0 MB")).toBe("删除没能开始：只剩 1.0 MB");
  });
});
