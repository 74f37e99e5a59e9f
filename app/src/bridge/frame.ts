import type { DecodedImage } from "./types";

/** Which command the frame answers; it picks the error texts. */
export type FrameSource = "thumbnail" | "fullImage";

const MAX_HEADER_BYTES = 512;

const TEXTS: Record<FrameSource, { short: string; invalid: string }> = {
  thumbnail: { short: "缩略图响应太短，读不出帧头", invalid: "缩略图响应帧不合法" },
  fullImage: { short: "大图响应太短，读不出帧头", invalid: "大图响应帧不合法" },
};

export interface FrameParts {
  mime: string;
  rotation: number;
  bytes: Uint8Array<ArrayBuffer>;
}

function asBytes(reply: unknown): Uint8Array | null {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  return null;
}

/**
 * Splits a binary image reply: 4 bytes of header length (big-endian), the
 * JSON header {"mime", "rotation"}, then the image bytes. Throws an Error with
 * the user-facing text when the reply cannot be a frame.
 */
export function splitImageFrame(reply: unknown, source: FrameSource): FrameParts {
  const texts = TEXTS[source];
  const bytes = asBytes(reply);
  if (bytes === null) throw new Error(texts.invalid);
  if (bytes.length < 4) throw new Error(texts.short);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const headerLength = view.getUint32(0, false);
  if (headerLength === 0 || headerLength > MAX_HEADER_BYTES || 4 + headerLength > bytes.length) {
    throw new Error(texts.invalid);
  }
  const headerText = new TextDecoder("utf-8").decode(bytes.subarray(4, 4 + headerLength));
  // A header that is not JSON fails the call with the parser's own error.
  const header: unknown = JSON.parse(headerText);
  const fields = typeof header === "object" && header !== null ? (header as Record<string, unknown>) : {};
  const mime = typeof fields.mime === "string" ? fields.mime : "image/jpeg";
  const rotation = typeof fields.rotation === "number" ? fields.rotation & 3 : 0;
  return { mime, rotation, bytes: bytes.slice(4 + headerLength) };
}

/** Decodes a frame into an object URL, its rotation and the blob behind it. */
export function decodeImageFrame(reply: unknown, source: FrameSource): DecodedImage {
  const { mime, rotation, bytes } = splitImageFrame(reply, source);
  const blob = new Blob([bytes], { type: mime });
  return { url: URL.createObjectURL(blob), rotation, blob };
}
