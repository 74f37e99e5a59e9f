// Reshapes the backend's replies and channel messages into the front end's
// own records, and groups the commands into the facades the rest of the
// front end uses. Fields are copied one by one: no reply object is passed on.

import { invoke, listen, newChannel } from "./bridge";
import { backendCommands as cmd } from "./commands";
import { normalizeError } from "./errors";
import type { AttachedJob, ConflictDecision, ExportEvent, ExportTarget, FileResult, JobSnapshot, RunState } from "../domain/exportRecords";
import type {
  AttachedExportDto,
  CacheLayerCountersDto,
  CameraChanges,
  CameraEventDto,
  CameraInfo,
  CameraInfoDto,
  CameraStatus,
  CameraStorage,
  ChannelMessage,
  CodecChannel,
  CodecComponent,
  CodecStatus,
  ContentEntryDto,
  ContentInfoDto,
  ContentInfoRow,
  ContentItem,
  ContentsCount,
  ContentsNumberDto,
  DecodedImage,
  DeleteEvent,
  DeleteOutcome,
  DeleteSummaryDto,
  DeletionSummary,
  DeviceStatusDto,
  DonateCapabilities,
  DonateTheme,
  ExportDirectoryChoice,
  ExportSummaryDto,
  FileResultDto,
  FullImageKind,
  JobIdDto,
  JobSnapshotDto,
  QuitRequest,
  SaveResult,
  SavedPathDto,
  StorageInfoDto,
  StoragePersistence,
} from "./types";

// ------------------------------------------------------------------ records

export function toCameraInfo(dto: CameraInfoDto): CameraInfo {
  return {
    udn: dto.udn,
    friendlyName: dto.friendlyName,
    modelName: dto.modelName,
    serialNumber: dto.serialNumber,
    nickname: dto.nickname,
    accessUrl: dto.accessUrl,
  };
}

export function toCameraStorage(dto: StorageInfoDto): CameraStorage {
  return {
    name: dto.name,
    path: dto.path,
    readWrite: dto.readWrite,
    maxSize: dto.maxSize,
    spaceSize: dto.spaceSize,
    contentsNumber: dto.contentsNumber,
    isCameraCurrent: dto.isCameraCurrent,
    isViewed: dto.isSelected,
  };
}

export function toCameraStatus(dto: DeviceStatusDto): CameraStatus {
  return {
    camera: toCameraInfo(dto.camera),
    firmwareVersion: dto.firmwareVersion,
    serialNumber: dto.serialNumber,
    battery: dto.battery,
    storages: dto.storages.map(toCameraStorage),
    currentStorage: dto.currentStorage,
    viewedStorage: dto.selectedStorage,
    ...(dto.storagesRead === false ? { storagesUnread: true } : {}),
  };
}

/** Null when the camera has no event source; missing parts are left out so merging keeps the old value. */
export function toCameraChanges(dto: CameraEventDto): CameraChanges | null {
  if (dto.supported === false) return null;
  return {
    ...(dto.battery != null ? { battery: dto.battery } : {}),
    ...(dto.storages != null ? { storages: dto.storages.map(toCameraStorage) } : {}),
    ...(dto.currentStorage != null ? { currentStorage: dto.currentStorage } : {}),
    added: [...dto.added],
    deleted: [...dto.deleted],
    updated: [...dto.updated],
  };
}

export function toContentItem(dto: ContentEntryDto): ContentItem {
  return {
    path: dto.path,
    contentClass: dto.mediaType === "Directory" ? "Other" : dto.mediaType,
    isDirectory: dto.isDirectory,
    size: dto.size,
    lastModified: dto.lastModified,
  };
}

export function toContentInfoRow(dto: ContentInfoDto): ContentInfoRow {
  return { path: dto.path, size: dto.size, lastModified: dto.lastModified, playtime: dto.playtime };
}

export function toContentsCount(dto: ContentsNumberDto): ContentsCount {
  return { contents: dto.contentsNumber, pages: dto.pageNumber };
}

const boolOrNull = (value: unknown): boolean | null => (typeof value === "boolean" ? value : null);

export function toCodecStatus(dto: unknown): CodecStatus {
  const value = (dto ?? {}) as Record<string, unknown>;
  return {
    platform: typeof value.platform === "string" ? value.platform : "",
    canDecodeHeif: value.canDecodeHeif === true,
    heifInstalled: boolOrNull(value.heifInstalled),
    hevcInstalled: boolOrNull(value.hevcInstalled),
  };
}

export function toDonateCapabilities(dto: unknown): DonateCapabilities {
  const value = (dto ?? {}) as Record<string, unknown>;
  return {
    share: value.share === true,
    save: value.save === "photos" || value.save === "downloads" ? value.save : null,
  };
}

export function toSaveResult(dto: unknown): SaveResult {
  const value = (dto ?? {}) as Record<string, unknown>;
  return {
    cancelled: value.cancelled === true,
    path: typeof value.path === "string" ? value.path : null,
  };
}

export function toExportDirectoryChoice(dto: unknown): ExportDirectoryChoice {
  const value = (dto ?? {}) as Record<string, unknown>;
  const picked = value.picked as Record<string, unknown> | null | undefined;
  return {
    available: value.available === true,
    picked:
      picked != null && typeof picked === "object"
        ? { uri: typeof picked.uri === "string" ? picked.uri : "", name: typeof picked.name === "string" ? picked.name : "" }
        : null,
  };
}

export function toFileResultRow(dto: FileResultDto): FileResult {
  return {
    path: dto.path,
    outcome: dto.outcome,
    failureReason: dto.failureReason,
    verified: dto.verified,
    bytesTransferred: dto.bytesTransferred,
  };
}

export function toJobSnapshot(dto: JobSnapshotDto): JobSnapshot {
  return {
    jobId: dto.jobId,
    attempts: dto.attempts,
    phase: dto.phase,
    succeeded: dto.succeeded,
    total: dto.total,
    unfinished: dto.unfinished,
    resumable: dto.resumable,
    results: dto.results.map(toFileResultRow),
  };
}

export function toDeletionSummary(dto: DeleteSummaryDto): DeletionSummary {
  return {
    total: dto.total,
    deleted: dto.deleted,
    alreadyGone: dto.alreadyGone,
    protected: dto.protected,
    storageUnavailable: dto.storageUnavailable,
    busy: dto.busy,
    interrupted: dto.interrupted,
    cancelled: dto.cancelled,
    failed: dto.failed,
  };
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
}

/** The payload of "quit://requested"; an unusable one still asks about one running job. */
export function toQuitRequest(payload: unknown): QuitRequest {
  if (typeof payload === "number") {
    return { runningJobs: count(payload) || 1, unfinishedFiles: 0 };
  }
  if (typeof payload === "object" && payload !== null && !Array.isArray(payload)) {
    const value = payload as Record<string, unknown>;
    return { runningJobs: count(value.runningJobs), unfinishedFiles: count(value.unfinishedFiles) };
  }
  return { runningJobs: 1, unfinishedFiles: 0 };
}

// ----------------------------------------------------------------- messages

function isMessage(value: unknown): value is ChannelMessage {
  if (typeof value !== "object" || value === null) return false;
  const message = value as Record<string, unknown>;
  return typeof message.event === "string" && typeof message.data === "object" && message.data !== null;
}

/** A deletion run's message as passed on; null for a message of another name. */
export function toDeleteEvent(value: unknown): DeleteEvent | null {
  if (!isMessage(value)) return null;
  const d = value.data;
  switch (value.event) {
    case "started":
      return { event: "started", total: d.total as number };
    case "fileDone":
      return {
        event: "fileDone",
        done: d.done as number,
        total: d.total as number,
        path: d.path as string,
        outcome: d.outcome as DeleteOutcome,
      };
    case "finished":
      return { event: "finished", summary: toDeletionSummary(d.summary as DeleteSummaryDto) };
    default:
      return null;
  }
}

/** An export round's message as passed on; null for a message of another name. */
export function toExportEvent(value: unknown): ExportEvent | null {
  if (!isMessage(value)) return null;
  const d = value.data;
  const jobId = d.jobId as string;
  switch (value.event) {
    case "started":
      return { event: "started", jobId, total: d.total as number };
    case "progress":
      return {
        event: "progress",
        jobId,
        completed: d.completed as number,
        total: d.total as number,
        currentFile: d.currentFile as string,
        bytesTransferred: d.bytesTransferred as number,
        fileBytes: d.fileBytes as number,
      };
    case "conflict":
      return {
        event: "conflict",
        jobId,
        cameraFileName: d.cameraFileName as string,
        targetPath: d.targetPath as string,
      };
    case "fileDone":
      return { event: "fileDone", jobId, result: toFileResultRow(d.result as FileResultDto) };
    case "finished": {
      const summary = d.summary as ExportSummaryDto;
      return {
        event: "finished",
        jobId,
        state: d.state as RunState,
        summary: {
          succeeded: summary.succeeded,
          failed: summary.failed,
          skipped: summary.skipped,
          cancelled: summary.cancelled,
        },
        job: toJobSnapshot(d.job as JobSnapshotDto),
      };
    }
    default:
      return null;
  }
}

/** A fresh channel whose messages are reshaped before they reach `onEvent`. */
function channelFor<E>(reshape: (value: unknown) => E | null, onEvent: (event: E) => void) {
  return newChannel<ChannelMessage>((message) => {
    const event = reshape(message);
    if (event !== null) onEvent(event);
  });
}

// ------------------------------------------------------------------ facades

const isNoImage = (error: unknown) => {
  const { kind } = normalizeError(error);
  return kind === "NoPreview" || kind === "NoThumbnail";
};

export const cameraApi = {
  async discover(options: { timeoutMs?: number; address?: string } = {}): Promise<CameraInfo[]> {
    const list = await cmd.discoverCameras({ timeoutMs: options.timeoutMs, address: options.address });
    return list.map(toCameraInfo);
  },
  async canAutoDiscover(): Promise<boolean> {
    return (await cmd.discoveryCapabilities()).auto === true;
  },
  async connect(udn: string, address?: string): Promise<CameraStatus> {
    return toCameraStatus(await cmd.connectCamera({ udn, address }));
  },
  async status(): Promise<CameraStatus> {
    return toCameraStatus(await cmd.getDeviceStatus());
  },
  async selectStorage(name: string): Promise<CameraStatus> {
    return toCameraStatus(await cmd.selectStorage({ name }));
  },
  async disconnect(): Promise<void> {
    await cmd.disconnectCamera();
  },
  async pollEvents(): Promise<CameraChanges | null> {
    return toCameraChanges(await cmd.pollEvents());
  },
  async watchEvents(hold?: number): Promise<CameraChanges | null> {
    return toCameraChanges(await cmd.watchEvents({ holdMs: hold ?? null }));
  },
};

/** The root of the card (null) sends no directory at all. */
const directoryArg = (directory: string | null | undefined) => (directory == null ? undefined : directory);

export const contentsApi = {
  async list(directory?: string | null): Promise<ContentItem[]> {
    return (await cmd.listContents({ directory: directoryArg(directory) })).map(toContentItem);
  },
  async number(directory?: string | null): Promise<ContentsCount> {
    return toContentsCount(await cmd.contentsNumber({ directory: directoryArg(directory) }));
  },
  async listPage(directory: string | null | undefined, page: number): Promise<ContentItem[]> {
    return (await cmd.listContentsPage({ directory: directoryArg(directory), page })).map(toContentItem);
  },
  async info(paths: readonly string[]): Promise<ContentInfoRow[]> {
    return (await cmd.loadContentInfo({ paths: [...paths] })).map(toContentInfoRow);
  },
  thumbnail(path: string): Promise<DecodedImage> {
    return cmd.getThumbnail({ path });
  },
  /**
   * All thumbnails at once; the queued form runs them one after another.
   * This form bypasses the camera queue: the page only calls the queued one.
   */
  async thumbnailBatch(paths: readonly string[]): Promise<{
    results: (PromiseSettledResult<DecodedImage> | null)[];
    skipped: string[];
  }> {
    const results = await Promise.allSettled(paths.map((path) => cmd.getThumbnail({ path })));
    return { results, skipped: [] };
  },
  /** Null when the camera has no such image for this file. */
  async fullImage(path: string, kind: FullImageKind): Promise<DecodedImage | null> {
    try {
      return await cmd.getFullImage({ path, kind });
    } catch (error) {
      if (isNoImage(error)) return null;
      throw error;
    }
  },
  async deleteContents(paths: readonly string[], onEvent: (event: DeleteEvent) => void): Promise<void> {
    const channel = channelFor(toDeleteEvent, onEvent);
    await cmd.deleteContents({ paths: [...paths], onEvent: channel });
  },
  cancelDelete(): Promise<boolean> {
    return cmd.cancelDelete();
  },
};

/** A copy of the reply, field by field (the page keeps its records apart from the wire). */
export function toAttachedExport(dto: AttachedExportDto): AttachedJob {
  return {
    jobId: dto.jobId,
    running: dto.running === true,
    state: dto.state,
    job: toJobSnapshot(dto.job),
    conflict: dto.conflict ? { cameraFileName: dto.conflict.cameraFileName, targetPath: dto.conflict.targetPath } : null,
    target: copyTarget(dto.target),
    cameraUdn: typeof dto.cameraUdn === "string" && dto.cameraUdn !== "" ? dto.cameraUdn : null,
  };
}

function copyTarget(target: ExportTarget): ExportTarget {
  return target.kind === "path"
    ? { kind: "path", path: target.path }
    : { kind: "tree", uri: target.uri, name: target.name };
}

const jobIdOf = (reply: JobIdDto): JobIdDto => ({ jobId: reply.jobId });

export const exportsApi = {
  async start(
    request: { target: ExportTarget; paths: readonly string[] },
    onEvent: (event: ExportEvent) => void,
  ): Promise<JobIdDto> {
    const channel = channelFor(toExportEvent, onEvent);
    return jobIdOf(
      await cmd.startExport({ request: { target: copyTarget(request.target), paths: [...request.paths] }, onEvent: channel }),
    );
  },
  async retry(jobId: string, onEvent: (event: ExportEvent) => void): Promise<JobIdDto> {
    const channel = channelFor(toExportEvent, onEvent);
    return jobIdOf(await cmd.retryJob({ jobId, onEvent: channel }));
  },
  async resume(jobId: string, onEvent: (event: ExportEvent) => void): Promise<JobIdDto> {
    const channel = channelFor(toExportEvent, onEvent);
    return jobIdOf(await cmd.resumeJob({ jobId, onEvent: channel }));
  },
  async cancel(jobId: string): Promise<void> {
    await cmd.cancelExport({ jobId });
  },
  async discard(jobId: string): Promise<void> {
    await cmd.discardJob({ jobId });
  },
  async resolveConflict(jobId: string, decision: ConflictDecision, applyToAll: boolean): Promise<void> {
    await cmd.resolveConflict({ jobId, decision, applyToAll });
  },
  async results(jobId: string): Promise<FileResult[]> {
    return (await cmd.getExportResults({ jobId })).map(toFileResultRow);
  },
  /**
   * The job the backend still has, for a page that did not start it (after a
   * reload or a crashed page); while its round runs, the round's further
   * messages come to `onEvent`.
   */
  async attach(onEvent: (event: ExportEvent) => void): Promise<AttachedJob | null> {
    const channel = channelFor(toExportEvent, onEvent);
    const dto = await cmd.attachExport({ onEvent: channel });
    return dto === null ? null : toAttachedExport(dto);
  },
};

/** The platform calls; what the interface makes of each answer lives with the platform adapters. */
export const platformApi = {
  async quit(): Promise<void> {
    await cmd.quitApp();
  },
  async previewCodecStatus(): Promise<CodecStatus> {
    return toCodecStatus(await cmd.previewCodecStatus());
  },
  async openCodecPage(component: CodecComponent, channel: CodecChannel = "web"): Promise<void> {
    await cmd.openCodecPage({ component, channel });
  },
  async pickExportDirectory(): Promise<ExportDirectoryChoice> {
    return toExportDirectoryChoice(await cmd.pickExportDirectory());
  },
  /** The window shell's own folder dialog (not a backend command); null when the user cancelled it. */
  async openFolderDialog(title: string): Promise<string | null> {
    const reply = await invoke("plugin:dialog|open", { title, directory: true, multiple: false });
    return typeof reply === "string" ? reply : null;
  },
  async saveDiagnosticReport(
    cache: readonly CacheLayerCountersDto[],
    storagePersisted?: StoragePersistence | null,
  ): Promise<SavedPathDto> {
    const reply = await cmd.saveDiagnosticReport({
      cache: cache.map((row) => ({ ...row })),
      storagePersisted: storagePersisted ?? undefined,
    });
    return { path: reply.path };
  },
  async saveLogFile(): Promise<SavedPathDto> {
    const reply = await cmd.saveLogFile();
    return { path: reply.path };
  },
  async donateCapabilities(): Promise<DonateCapabilities> {
    return toDonateCapabilities(await cmd.donateCapabilities());
  },
  async shareDonateCode(theme: DonateTheme): Promise<SaveResult> {
    return toSaveResult(await cmd.shareDonateCode({ theme }));
  },
  async saveDonateCode(theme: DonateTheme): Promise<SaveResult> {
    return toSaveResult(await cmd.saveDonateCode({ theme }));
  },
};

export const QUIT_REQUESTED = "quit://requested";

/**
 * Calls `callback` with every quit request. The returned function ends the
 * subscription; asked for before the subscription is set up, it takes effect
 * as soon as it is.
 */
export function onQuitRequested(callback: (request: QuitRequest) => void): () => void {
  let cancelled = false;
  let unlisten: (() => void) | null = null;
  listen(QUIT_REQUESTED, (payload) => callback(toQuitRequest(payload))).then(
    (stop) => {
      if (cancelled) stop();
      else unlisten = stop;
    },
    () => undefined,
  );
  return () => {
    if (cancelled) return;
    cancelled = true;
    if (unlisten) {
      unlisten();
      unlisten = null;
    }
  };
}

export const backendApi = {
  cameraApi,
  contentsApi,
  exportsApi,
  platformApi,
  onQuitRequested,
};
