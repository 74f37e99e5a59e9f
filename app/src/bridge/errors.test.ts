import { describe, expect, it } from "vitest";
import { normalizeError } from "./errors";

describe("normalizeError", () => {
  it.each<[string, unknown, { kind: string; message: string }]>([
    ["backend error", { kind: "UnknownJob", message: "任务不存在或已结束" }, { kind: "UnknownJob", message: "任务不存在或已结束" }],
    ["extra members dropped", { kind: "NoPreview", message: "m", extra: 1 }, { kind: "NoPreview", message: "m" }],
    ["kind this page does not know", { kind: "NoThumbnale", message: "m" }, { kind: "Unknown", message: "m" }],
    ["plain-text rejection", "Command nope not found", { kind: "Unknown", message: "Command nope not found" }],
    ["thrown Error", new Error("缩略图响应帧不合法"), { kind: "Unknown", message: "缩略图响应帧不合法" }],
    ["numeric kind", { kind: 3, message: "x" }, { kind: "Unknown", message: '{"kind":3,"message":"x"}' }],
    ["missing message", { kind: "ListFailed" }, { kind: "Unknown", message: '{"kind":"ListFailed"}' }],
    ["null", null, { kind: "Unknown", message: "null" }],
    ["undefined", undefined, { kind: "Unknown", message: "undefined" }],
    ["number", 42, { kind: "Unknown", message: "42" }],
  ])("%s", (_name, thrown, expected) => {
    expect(normalizeError(thrown)).toEqual(expected);
  });
});
