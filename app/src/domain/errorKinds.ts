// The kinds of error the backend reports, plus "Unknown" for everything
// else: one list, so that a misspelt kind fails to compile wherever a kind is
// compared or looked up.

export const APP_ERROR_KINDS = [
  "DiscoveryFailed",
  "ConnectionFailed",
  "DeviceBusy",
  "StatusFailed",
  "CameraNotFound",
  "InvalidCamera",
  "NotConnected",
  "NothingSelected",
  "UnknownJob",
  "NoPendingConflict",
  "UnknownStorage",
  "ListFailed",
  "ThumbnailFailed",
  "NoThumbnail",
  "PreviewFailed",
  "NoPreview",
  "TargetNotReady",
  "TargetUnwritable",
  "InsufficientSpace",
  "BadRequest",
  "OpenFailed",
  "DirectoryPickFailed",
  "SaveCancelled",
  "LogFailed",
  "ReportFailed",
  "ShareFailed",
  "SaveImageFailed",
  "PhotoAccessDenied",
  "ExportRunning",
  "DeleteRunning",
  "Unknown",
] as const;

export type AppErrorKind = (typeof APP_ERROR_KINDS)[number];

const known: ReadonlySet<string> = new Set(APP_ERROR_KINDS);

export function isAppErrorKind(kind: string): kind is AppErrorKind {
  return known.has(kind);
}
