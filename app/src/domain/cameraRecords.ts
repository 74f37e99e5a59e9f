// The camera records as the front end keeps them, declared here alone: the
// bridge maps the backend's replies onto them.

export interface CameraInfo {
  udn: string;
  friendlyName: string;
  modelName: string;
  serialNumber: string;
  nickname: string | null;
  accessUrl: string;
}

export type BatteryLevel =
  | "low"
  | "quarter"
  | "half"
  | "high"
  | "full"
  | "unknown"
  | "charge"
  | "chargestop"
  | "chargecomp"
  | "none";

export interface BatteryInfo {
  name: string | null;
  level: BatteryLevel | null;
  quality: string | null;
}

/** A storage medium; `isViewed` marks the one the browsing commands list by default. */
export interface CameraStorage {
  name: string;
  path: string;
  readWrite: boolean;
  maxSize: number | null;
  spaceSize: number | null;
  contentsNumber: number | null;
  isCameraCurrent: boolean;
  isViewed: boolean;
}

export interface CameraStatus {
  camera: CameraInfo;
  firmwareVersion: string | null;
  serialNumber: string;
  battery: BatteryInfo | null;
  storages: CameraStorage[];
  currentStorage: string | null;
  viewedStorage: string | null;
  /** The camera was too busy to list its cards: the empty list is no answer yet. */
  storagesUnread?: true;
}

/** The parts of a status an event answer may bring; an absent one keeps the old value. */
export interface StatusChanges {
  battery?: BatteryInfo;
  storages?: CameraStorage[];
  currentStorage?: string;
}
