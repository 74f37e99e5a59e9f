// What the shell needs of the platform adapters and the content manager,
// as small interfaces: the root passes the real modules in, tests pass fakes.
import type { CacheLayerCountersDto, CodecComponent, CodecStatus, DonateCapabilities, DonateTheme, QuitRequest, SaveResult } from "../bridge";
import type { ExportTarget } from "../domain/exportRecords";
import type { CameraStorage } from "../domain/cameraRecords";
import type { CodecBlockState, ThemeChoice } from "../domain/settingsChoices";
import type { CameraManager } from "./cameraManager";
import type { ExportManager } from "./exportManager";
import type { Toasts } from "./useToasts";


export interface ShellPlatform {
  onQuitRequested(callback: (request: QuitRequest) => void): () => void;
  quit(): Promise<void>;
  appVersion(): Promise<string>;
  saveDiagnosticReport(cache: readonly CacheLayerCountersDto[]): Promise<{ path: string }>;
  saveLogFile(): Promise<{ path: string }>;
  donateCapabilities(): Promise<DonateCapabilities>;
  shareDonateCode(theme: DonateTheme): Promise<SaveResult>;
  saveDonateCode(theme: DonateTheme): Promise<SaveResult>;
  previewCodecStatus(): Promise<CodecStatus>;
  openCodecPage(component: CodecComponent): Promise<void>;
}

export interface ShellTheme {
  read(): ThemeChoice;
  write(choice: ThemeChoice): void;
  /** Puts `data-theme` on the root element ("light", "dark", or none for "system"). */
  apply(choice: ThemeChoice): void;
  prefersDark(): boolean;
}

export interface ShellWindow {
  decorated(): Promise<boolean>;
  /** Applies the safe-area insets now and after every resize; returns the unsubscribe. */
  trackInsets(): () => void;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
}

export interface ShellBackStack {
  register(handler: () => boolean): () => void;
  /** Puts `window.__kovaHandleBack` in place; returns the uninstall. */
  install(): () => void;
}

export interface ShellStartup {
  requestPersistence(): Promise<unknown>;
  installZoomGuard(): () => void;
}

export interface ShellCodec {
  showCodecBlock(status: CodecStatus | null): boolean;
  showCodecNotice(status: CodecStatus | null): boolean;
  customWindowControls(status: CodecStatus | null, decorated: boolean): boolean;
  blockState(status: CodecStatus | null, probing: boolean): CodecBlockState;
  rows(status: CodecStatus | null): { component: "heif" | "hevc"; installed: boolean }[];
  noticeDismissed(): boolean;
  setNoticeDismissed(dismissed: boolean): void;
}

/** What the shell asks of the content manager. */
export interface ShellContent {
  /** The open directory's listing has loaded at least once in this session. */
  listedOnce(): boolean;
  pauseDayLoads(paused: boolean): void;
  setReconnecting(reconnecting: boolean): void;
  setStorages(storages: readonly CameraStorage[]): void;
  /** Releases the caches; the freed bytes, or null when unknown. */
  clearCaches(): Promise<number | null>;
  /** The preview store's usage over all cameras, or null when unknown. */
  storeUsage(): Promise<number | null>;
  /** The counter rows for the diagnostic report. */
  cacheRows(): CacheLayerCountersDto[];
  /** Calls back whenever the content state changed; returns the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

export interface ShellPicker {
  pick(title: string): Promise<ExportTarget | null>;
}

/** The eight ports the shell runs on; the live set (shellLive.ts) adds the page's adapters. */
export interface ShellPorts {
  platform: ShellPlatform;
  theme: ShellTheme;
  window: ShellWindow;
  backStack: ShellBackStack;
  startup: ShellStartup;
  codec: ShellCodec;
  picker: ShellPicker;
  /** Whether the web view parses oklch colours (a web view without the support test counts as able). */
  supportsOklch: () => boolean;
}

/** Everything the shell's hook is given: the ports and the managers it runs its flows over. */
export interface ShellDeps extends ShellPorts {
  camera: CameraManager;
  exporter: ExportManager;
  toasts: Toasts;
  content: ShellContent | null;
}
