// Small camera records for tests.
import type { CameraInfo, CameraStatus } from "./cameraRecords";

export const camera = (udn: string): CameraInfo => ({
  udn,
  friendlyName: `Cam ${udn}`,
  modelName: "M",
  serialNumber: "S",
  nickname: null,
  accessUrl: `http://${udn}/ccapi`,
});

export const statusOf = (udn: string, extra: Partial<CameraStatus> = {}): CameraStatus => ({
  camera: camera(udn),
  firmwareVersion: "1.0",
  serialNumber: "S",
  battery: null,
  storages: [],
  currentStorage: null,
  viewedStorage: null,
  ...extra,
});
