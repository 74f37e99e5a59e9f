// Records as the backend writes them (its replies and channel messages), and
// the few front-end records that exist only at this edge. The records the page
// works with are domain/'s; the facades map these wire shapes onto them.
import type {
  BatteryInfo,
  BatteryLevel,
  CameraInfo,
  CameraStatus,
  CameraStorage,
  StatusChanges,
} from "../domain/cameraRecords";
import type { ContentItem, DeleteEvent, DeleteOutcome, DeletionSummary, FullImageKind } from "../domain/contentTypes";
import type { ExportSummary, ExportTarget, FileOutcome, RunState } from "../domain/exportRecords";

export type {
  BatteryInfo,
  BatteryLevel,
  CameraInfo,
  CameraStatus,
  CameraStorage,
  ContentItem,
  DeleteEvent,
  DeleteOutcome,
  DeletionSummary,
  FullImageKind,
};
export type { ContentClass } from "../domain/contentTypes";

// ---------------------------------------------------------------- backend side

// The camera's identity and its battery cross the wire in the domain's shape;
// a storage medium says "selected" where the page says "viewed".
export type CameraInfoDto = CameraInfo;

export type BatteryDto = BatteryInfo;

export type StorageInfoDto = Omit<CameraStorage, "isViewed"> & { isSelected: boolean };

export interface DeviceStatusDto {
  camera: CameraInfoDto;
  firmwareVersion: string | null;
  serialNumber: string;
  battery: BatteryDto | null;
  storages: StorageInfoDto[];
  currentStorage: string | null;
  selectedStorage: string | null;
  /** False when the camera was too busy to list its cards: `storages` is empty for now. */
  storagesRead: boolean;
}

export interface CameraEventDto {
  supported: boolean;
  battery: BatteryDto | null;
  storages: StorageInfoDto[] | null;
  currentStorage: string | null;
  added: string[];
  deleted: string[];
  updated: string[];
}

export type MediaType = "Photo" | "Video" | "Audio" | "Other" | "Directory";

export interface ContentEntryDto {
  path: string;
  mediaType: MediaType;
  isDirectory: boolean;
  size: number | null;
  lastModified: string | null;
}

export interface ContentsNumberDto {
  contentsNumber: number;
  pageNumber: number;
}

export interface ContentInfoDto {
  path: string;
  size: number | null;
  lastModified: string | null;
  playtime: number | null;
}

export type FailureReason =
  | "ConnectionLost"
  | "DeviceBusy"
  | "NotFound"
  | "IntegrityMismatch"
  | "DiskFull"
  | "TargetUnwritable"
  | "PublishFailed"
  | "ConflictSkipped"
  | "Other"
  | "UnsafeName"
  | "NameTooLong"
  | "SizeUnknown";

export interface FileResultDto {
  path: string;
  outcome: FileOutcome;
  failureReason: FailureReason | null;
  verified: boolean;
  bytesTransferred: number;
}

export type JobPhase = "Draft" | "InProgress" | "Stopped" | "Settled";

export interface JobSnapshotDto {
  jobId: string;
  attempts: number;
  phase: JobPhase;
  succeeded: number;
  total: number;
  unfinished: number;
  resumable: number;
  results: FileResultDto[];
}

/** The summary of a finished round crosses the wire in the domain's shape. */
export type ExportSummaryDto = ExportSummary;

export interface JobIdDto {
  jobId: string;
}

/** The reply of `attach_export`: the newest job as it stands (null when there is none). */
export interface AttachedExportDto {
  jobId: string;
  running: boolean;
  state: RunState | null;
  job: JobSnapshotDto;
  conflict: { cameraFileName: string; targetPath: string } | null;
  target: ExportTarget;
  /** The udn of the camera the job's files are on; null when not known. */
  cameraUdn: string | null;
}

/** The backend writes a deletion's summary in the domain record's shape. */
export type DeleteSummaryDto = DeletionSummary;

/** One message on a progress channel as the backend sends it. */
export interface ChannelMessage {
  event: string;
  data: Record<string, unknown>;
}

export interface DiscoveryCapabilitiesDto {
  auto: boolean;
}

export interface PreviewCodecStatusDto {
  platform: string;
  canDecodeHeif: boolean;
  heifInstalled: boolean | null;
  hevcInstalled: boolean | null;
}

export interface DonateCapabilitiesDto {
  share: boolean;
  save: "photos" | "downloads" | null;
}

export interface SaveResultDto {
  cancelled: boolean;
  path?: string | null;
}

export interface SavedPathDto {
  path: string;
}

export interface PickedTreeDto {
  uri: string;
  name: string;
}

export interface PickExportDirectoryDto {
  available: boolean;
  picked: PickedTreeDto | null;
}

export type CacheLayer = "previewMemory" | "previewDisk" | "list" | "local";

/** One cache layer's counters; the backend ignores members it does not know (such as `skip`). */
export interface CacheLayerCountersDto {
  layer: CacheLayer;
  hit: number;
  miss: number;
  evict: number;
  write: number;
  dropped: number;
  refetch: number;
  entries: number;
  skip?: number;
}

export type StoragePersistence = "granted" | "denied" | "failed" | "unsupported";

// ----------------------------------------------------------- argument types

export type ConflictPolicy = "ask" | "overwrite" | "skip";

export type CodecComponent = "heif" | "hevc" | "hevc-oem";

export type CodecChannel = "store" | "web";

export type DonateTheme = "light" | "dark";


export interface ExportRequestArgs {
  target: ExportTarget;
  paths: string[];
  onConflict?: ConflictPolicy | null;
}

// ------------------------------------------------------------ front-end side

/** What changed on the camera; a member left out means "keep what you had". */
export interface CameraChanges extends StatusChanges {
  added: string[];
  deleted: string[];
  updated: string[];
}

export type ContentInfoRow = ContentInfoDto;

export interface ContentsCount {
  contents: number;
  pages: number;
}

export type CodecStatus = PreviewCodecStatusDto;

export type DonateCapabilities = DonateCapabilitiesDto;

export interface SaveResult {
  cancelled: boolean;
  path: string | null;
}

export interface QuitRequest {
  runningJobs: number;
  unfinishedFiles: number;
}

export type ExportDirectoryChoice = PickExportDirectoryDto;

/** An image reply made ready for display; the receiver owns `url` and revokes it. */
export interface DecodedImage {
  url: string;
  rotation: number;
  blob: Blob;
}
