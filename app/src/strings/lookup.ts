// Keyed lookups into the table. Keys arrive from the backend or from storage,
// so only the group's own members count: "toString" or "__proto__" must not
// reach Object.prototype.
import type { AppErrorKind } from "../domain/errorKinds";
import { STRINGS } from "./table";
import { fillTemplate } from "./template";

export function ownText(group: object, key: string | null | undefined): string | undefined {
  if (typeof key !== "string" || !Object.prototype.hasOwnProperty.call(group, key)) return undefined;
  const text: unknown = (group as Record<string, unknown>)[key];
  return typeof text === "string" ? text : undefined;
}

/** "不可用": stands in for any missing value in the device panel and the settings. */
export function unavailableText(): string {
  return STRINGS.browse.unavailable;
}

/** The text of an error kind; unknown kinds (and "Unknown") give the generic failure text. */
export function errorKindText(kind: AppErrorKind | null | undefined): string {
  return ownText(STRINGS.error.kind, kind) ?? STRINGS.error.kind.unknown;
}

/**
 * What a failed action shows. The space-shortfall message is the backend's
 * own (it names the sizes); every other message stays out of sight.
 */
export function errorText(kind: AppErrorKind | null | undefined, message: string): string {
  if (kind === "InsufficientSpace") return message;
  return errorKindText(kind);
}

export function deleteOutcomeText(outcome: string): string {
  return ownText(STRINGS.browse.deleteOutcome, outcome) ?? STRINGS.browse.deleteOutcome.Failed;
}

export function failureReasonText(reason: string): string {
  return ownText(STRINGS.export.failureReason, reason) ?? STRINGS.export.failureReason.Other;
}

export function fileOutcomeText(outcome: string): string {
  return ownText(STRINGS.export.outcome, outcome) ?? unavailableText();
}

export function themeText(preference: string): string {
  return ownText(STRINGS.settings.theme, preference) ?? unavailableText();
}

/** A content class's name; a class the table does not know shows its own name. */
export function mediaTypeText(contentClass: string): string {
  return ownText(STRINGS.browse.mediaType, contentClass) ?? contentClass;
}

/** "JPG（照片）": the upper-cased extension and the file's content class. */
export function formatTagLabel(extension: string, contentClass: string): string {
  return fillTemplate(STRINGS.browse.formatTag, {
    ext: extension.toUpperCase(),
    type: mediaTypeText(contentClass),
  });
}
