// What the interface makes of the preview-codec answer: whether to show the
// codec block or notice, and whether HEIF tiles can have previews. The status
// is null while unknown.
import type { CodecStatus } from "../bridge/types";
import type { CodecBlockState } from "../domain/settingsChoices";
import type { LocalMemory } from "./localMemory";


export interface CodecRow {
  component: "heif" | "hevc";
  installed: boolean;
}

const androidWithoutHeif = (s: CodecStatus | null): boolean => s !== null && s.platform === "android" && !s.canDecodeHeif;

export function showCodecBlock(status: CodecStatus | null): boolean {
  return status !== null && (status.platform === "windows" || androidWithoutHeif(status));
}

export function heifUnavailable(status: CodecStatus | null): boolean {
  return androidWithoutHeif(status);
}

export function codecRows(status: CodecStatus | null): CodecRow[] {
  const fallback = status?.canDecodeHeif === true;
  const installed = (answer: boolean | null | undefined) => (typeof answer === "boolean" ? answer : fallback);
  return [
    { component: "heif", installed: installed(status?.heifInstalled) },
    { component: "hevc", installed: installed(status?.hevcInstalled) },
  ];
}

export function codecBlockState(status: CodecStatus | null, probing: boolean): CodecBlockState {
  if (status === null || probing) return "checking";
  if (androidWithoutHeif(status)) return "androidUnsupported";
  return codecRows(status).every((row) => row.installed) ? "both" : "rows";
}

export function showCodecNotice(status: CodecStatus | null, dismissedForGood: boolean): boolean {
  return status !== null && status.platform === "windows" && !status.canDecodeHeif && !dismissedForGood;
}

/** Whether the page draws its own minimise/maximise/close buttons. */
export function customWindowControls(platform: string, decorated: boolean): boolean {
  if (platform === "ios" || platform === "android") return false;
  return !decorated;
}

/** The policies with the notice's "never again" choice read from and written to local storage. */
export function codecPolicy(memory: LocalMemory) {
  return {
    showCodecBlock,
    heifUnavailable,
    rows: codecRows,
    blockState: codecBlockState,
    showCodecNotice: (status: CodecStatus | null) => showCodecNotice(status, memory.codecNoticeDismissed()),
    customWindowControls: (status: CodecStatus | null, decorated: boolean) =>
      customWindowControls(status?.platform ?? "", decorated),
    noticeDismissed: () => memory.codecNoticeDismissed(),
    setNoticeDismissed: (dismissed: boolean) => memory.setCodecNoticeDismissed(dismissed),
  };
}
