import { describe, expect, it } from "vitest";
import { decodeImageFrame, splitImageFrame, type FrameSource } from "./frame";

const utf8 = (text: string) => new TextEncoder().encode(text);

/** 4-byte big-endian length, the header text, then the image bytes. */
function frame(header: string, image: Uint8Array = new Uint8Array(), lengthOverride?: number): Uint8Array {
  const head = utf8(header);
  const out = new Uint8Array(4 + head.length + image.length);
  new DataView(out.buffer).setUint32(0, lengthOverride ?? head.length, false);
  out.set(head, 4);
  out.set(image, 4 + head.length);
  return out;
}

function withLength(n: number, total: number): Uint8Array {
  const out = new Uint8Array(total);
  new DataView(out.buffer).setUint32(0, n, false);
  return out;
}

describe("image frame reader", () => {
  it("reads the 34-byte header example", () => {
    const jpeg = new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 1, 2]);
    const bytes = frame('{"mime":"image/jpeg","rotation":3}', jpeg);
    expect([...bytes.subarray(0, 4)]).toEqual([0x00, 0x00, 0x00, 0x22]);
    const parts = splitImageFrame(bytes.buffer, "thumbnail");
    expect(parts.mime).toBe("image/jpeg");
    expect(parts.rotation).toBe(3);
    expect([...parts.bytes]).toEqual([...jpeg]);
  });

  it("copies the image out of the reply", () => {
    const bytes = frame('{"mime":"image/heif","rotation":0}', new Uint8Array([9, 9]));
    const parts = splitImageFrame(bytes, "fullImage");
    bytes[bytes.length - 1] = 0;
    expect([...parts.bytes]).toEqual([9, 9]);
  });

  it.each<[string, Uint8Array, FrameSource, string]>([
    ["3 bytes (thumbnail)", new Uint8Array([0, 0, 0]), "thumbnail", "缩略图响应太短，读不出帧头"],
    ["empty reply (full image)", new Uint8Array(), "fullImage", "大图响应太短，读不出帧头"],
    ["N = 0 in exactly 4 bytes", withLength(0, 4), "thumbnail", "缩略图响应帧不合法"],
    ["N = 513 in a long reply", withLength(513, 2000), "thumbnail", "缩略图响应帧不合法"],
    ["N beyond the reply", frame("{}", new Uint8Array(), 40), "fullImage", "大图响应帧不合法"],
  ])("rejects %s", (_name, bytes, source, text) => {
    expect(() => splitImageFrame(bytes, source)).toThrowError(new Error(text));
  });

  it("accepts N = 512 with nothing after the header", () => {
    const header = `{"mime":"image/png","rotation":1${" ".repeat(512 - 33)}}`;
    expect(utf8(header).length).toBe(512);
    const bytes = frame(header);
    expect(bytes.length).toBe(516);
    const image = decodeImageFrame(bytes, "thumbnail");
    expect(image.blob.size).toBe(0);
    expect(image.blob.type).toBe("image/png");
    expect(image.rotation).toBe(1);
    expect(image.url).toMatch(/^blob:/);
    URL.revokeObjectURL(image.url);
  });

  it.each([
    ['{"mime":"image/heif","rotation":7}', "image/heif", 3],
    ['{"rotation":2}', "image/jpeg", 2],
    ['{"mime":5,"rotation":"3"}', "image/jpeg", 0],
    ["[1,2]", "image/jpeg", 0],
    ["null", "image/jpeg", 0],
  ])("header %s gives %s, rotation %d", (header, mime, rotation) => {
    const parts = splitImageFrame(frame(header), "thumbnail");
    expect([parts.mime, parts.rotation]).toEqual([mime, rotation]);
  });

  it("fails with the parser's error on a header that is not JSON", () => {
    expect(() => splitImageFrame(frame("{mime"), "thumbnail")).toThrow(SyntaxError);
  });

  it("refuses a reply that is not binary", () => {
    expect(() => splitImageFrame(null, "fullImage")).toThrowError(new Error("大图响应帧不合法"));
  });
});
