// The camera records as the front end keeps them, in the shape the bridge
// builds them; declared here so that the pure models need no backend import
// (the compiler checks that the bridge's records still fit these).

export interface CameraInfo {
  udn: string;
  friendlyName: string;
  modelName: string;
  serialNumber: string;
  nickname: string | null;
  accessUrl: string;
}

export interface BatteryInfo {
  name: string | null;
  level: string | null;
  quality: string | null;
}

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
}

/** The parts of a status an event answer may bring; an absent one keeps the old value. */
export interface StatusChanges {
  battery?: BatteryInfo;
  storages?: CameraStorage[];
  currentStorage?: string;
}
