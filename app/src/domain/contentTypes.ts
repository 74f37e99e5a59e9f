// The records the content model works on, declared here alone: the bridge
// maps the backend's replies and messages onto them.

export type ContentClass = "Photo" | "Video" | "Audio" | "Other";

export interface ContentItem {
  path: string;
  contentClass: ContentClass;
  isDirectory: boolean;
  size: number | null;
  lastModified: string | null;
}

// The storage record is the camera model's; the content model lists the same one.
export type { CameraStorage } from "./cameraRecords";

export type DeleteOutcome =
  | "Deleted"
  | "AlreadyGone"
  | "Protected"
  | "StorageUnavailable"
  | "Busy"
  | "Interrupted"
  | "Cancelled"
  | "Failed";

export interface DeletionSummary {
  total: number;
  deleted: number;
  alreadyGone: number;
  protected: number;
  storageUnavailable: number;
  busy: number;
  interrupted: number;
  cancelled: number;
  failed: number;
}

export type DeleteEvent =
  | { event: "started"; total: number }
  | { event: "fileDone"; done: number; total: number; path: string; outcome: DeleteOutcome }
  | { event: "finished"; summary: DeletionSummary };

export type FullImageKind = "main" | "display";
