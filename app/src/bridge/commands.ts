// One function per backend command. Each sends the command name with its
// camelCase argument keys and returns the raw reply; the two image commands
// also decode the binary frame.

import type { ConflictDecision } from "../domain/exportRecords";
import { invoke } from "./bridge";
import { decodeImageFrame } from "./frame";
import type { Channel } from "./transport";
import type {
  AttachedExportDto,
  CacheLayerCountersDto,
  CameraEventDto,
  CameraInfoDto,
  ChannelMessage,
  CodecChannel,
  CodecComponent,
  ContentEntryDto,
  ContentInfoDto,
  ContentsNumberDto,
  DecodedImage,
  DeviceStatusDto,
  DiscoveryCapabilitiesDto,
  DonateCapabilitiesDto,
  DonateTheme,
  ExportRequestArgs,
  FileResultDto,
  FullImageKind,
  JobIdDto,
  PickExportDirectoryDto,
  PreviewCodecStatusDto,
  SaveResultDto,
  SavedPathDto,
} from "./types";

type Ch = Channel<ChannelMessage>;

/** Optional arguments: absent (undefined) keys are not sent; null is sent as null. */
export interface DiscoverArgs {
  timeoutMs?: number | null;
  address?: string | null;
}

export interface ListingArgs {
  storage?: string | null;
  directory?: string | null;
}

export interface DiagnosticReportArgs {
  path?: string | null;
  cache?: CacheLayerCountersDto[] | null;
  storagePersisted?: string | null;
}

const call = <T>(cmd: string, args?: Record<string, unknown>) => invoke(cmd, args) as Promise<T>;

export const backendCommands = {
  discoverCameras: (args: DiscoverArgs = {}) =>
    call<CameraInfoDto[]>("discover_cameras", { timeoutMs: args.timeoutMs, address: args.address }),
  discoveryCapabilities: () => call<DiscoveryCapabilitiesDto>("discovery_capabilities"),
  connectCamera: (args: { udn: string; address?: string | null }) =>
    call<DeviceStatusDto>("connect_camera", { udn: args.udn, address: args.address }),
  disconnectCamera: () => call<null>("disconnect_camera"),
  getDeviceStatus: () => call<DeviceStatusDto>("get_device_status"),
  selectStorage: (args: { name: string }) => call<DeviceStatusDto>("select_storage", { name: args.name }),
  pollEvents: () => call<CameraEventDto>("poll_events"),
  watchEvents: (args: { holdMs?: number | null } = {}) => call<CameraEventDto>("watch_events", { holdMs: args.holdMs }),
  listContents: (args: ListingArgs = {}) =>
    call<ContentEntryDto[]>("list_contents", { storage: args.storage, directory: args.directory }),
  contentsNumber: (args: ListingArgs = {}) =>
    call<ContentsNumberDto>("contents_number", { storage: args.storage, directory: args.directory }),
  listContentsPage: (args: ListingArgs & { page: number }) =>
    call<ContentEntryDto[]>("list_contents_page", { storage: args.storage, directory: args.directory, page: args.page }),
  loadContentInfo: (args: { paths: string[] }) => call<ContentInfoDto[]>("load_content_info", { paths: args.paths }),
  getThumbnail: async (args: { path: string }): Promise<DecodedImage> =>
    decodeImageFrame(await invoke("get_thumbnail", { path: args.path }), "thumbnail"),
  getFullImage: async (args: { path: string; kind: FullImageKind }): Promise<DecodedImage> =>
    decodeImageFrame(await invoke("get_full_image", { path: args.path, kind: args.kind }), "fullImage"),
  deleteContents: (args: { paths: string[]; onEvent: Ch }) =>
    call<null>("delete_contents", { paths: args.paths, onEvent: args.onEvent }),
  cancelDelete: () => call<boolean>("cancel_delete"),
  startExport: (args: { request: ExportRequestArgs; onEvent: Ch }) =>
    call<JobIdDto>("start_export", { request: args.request, onEvent: args.onEvent }),
  cancelExport: (args: { jobId: string }) => call<null>("cancel_export", { jobId: args.jobId }),
  discardJob: (args: { jobId: string }) => call<null>("discard_job", { jobId: args.jobId }),
  retryJob: (args: { jobId: string; onEvent: Ch }) => call<JobIdDto>("retry_job", { jobId: args.jobId, onEvent: args.onEvent }),
  resumeJob: (args: { jobId: string; onEvent: Ch }) =>
    call<JobIdDto>("resume_job", { jobId: args.jobId, onEvent: args.onEvent }),
  resolveConflict: (args: { jobId: string; decision: ConflictDecision; applyToAll: boolean }) =>
    call<null>("resolve_conflict", { jobId: args.jobId, decision: args.decision, applyToAll: args.applyToAll }),
  getExportResults: (args: { jobId: string }) => call<FileResultDto[]>("get_export_results", { jobId: args.jobId }),
  attachExport: (args: { onEvent: Ch }) => call<AttachedExportDto | null>("attach_export", { onEvent: args.onEvent }),
  pickExportDirectory: () => call<PickExportDirectoryDto>("pick_export_directory"),
  saveDiagnosticReport: (args: DiagnosticReportArgs = {}) =>
    call<SavedPathDto>("save_diagnostic_report", {
      path: args.path,
      cache: args.cache,
      storagePersisted: args.storagePersisted,
    }),
  saveLogFile: (args: { path?: string | null } = {}) => call<SavedPathDto>("save_log_file", { path: args.path }),
  previewCodecStatus: () => call<PreviewCodecStatusDto>("preview_codec_status"),
  openCodecPage: (args: { component: CodecComponent; channel: CodecChannel }) =>
    call<null>("open_codec_page", { component: args.component, channel: args.channel }),
  donateCapabilities: () => call<DonateCapabilitiesDto>("donate_capabilities"),
  shareDonateCode: (args: { theme: DonateTheme }) => call<SaveResultDto>("share_donate_code", { theme: args.theme }),
  saveDonateCode: (args: { theme: DonateTheme }) => call<SaveResultDto>("save_donate_code", { theme: args.theme }),
  quitApp: () => call<null>("quit_app"),
};

export type BackendCommands = typeof backendCommands;
