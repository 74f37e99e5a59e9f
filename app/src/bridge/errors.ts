import { isAppErrorKind, type AppErrorKind } from "../domain/errorKinds";

export type { AppErrorKind } from "../domain/errorKinds";

/** How every failed backend call looks to the rest of the front end. */
export interface BackendError {
  kind: AppErrorKind;
  message: string;
}


function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (value instanceof Error) return value.message;
  if (isRecord(value)) {
    try {
      const json = JSON.stringify(value);
      if (json !== undefined) return json;
    } catch {
      // fall through to the plain conversion
    }
  }
  return String(value);
}

/**
 * Turns anything a call threw into one error value: the backend's own
 * {kind, message} is kept as it is (a kind this page does not know reads as
 * "Unknown"), everything else becomes kind "Unknown".
 */
export function normalizeError(value: unknown): BackendError {
  if (isRecord(value) && typeof value.kind === "string" && typeof value.message === "string") {
    return { kind: isAppErrorKind(value.kind) ? value.kind : "Unknown", message: value.message };
  }
  return { kind: "Unknown", message: asText(value) };
}
