// Choosing the export folder: the backend's own picker first (a platform that
// hands out folder grants answers it); where it is not available, the window
// shell's native folder dialog.
import type { BackendError } from "../bridge/errors";
import type { ExportDirectoryChoice } from "../bridge/types";
import type { ExportTarget } from "../domain/exportRecords";
import { STRINGS } from "../strings";

export interface FolderPickerBackend {
  pickExportDirectory(): Promise<ExportDirectoryChoice>;
  /** The chosen folder's path, or null when the user cancelled. */
  openFolderDialog(title: string): Promise<string | null>;
}

export interface ExportDirectoryPicker {
  /** The chosen target, or null when the user chose none. Rejects with a BackendError. */
  pick(title?: string): Promise<ExportTarget | null>;
}

function pickFailed(cause: unknown): BackendError {
  const message = cause instanceof Error ? cause.message : typeof cause === "string" ? cause : String(cause);
  return { kind: "DirectoryPickFailed", message };
}

export function createExportDirectoryPicker(backend: FolderPickerBackend): ExportDirectoryPicker {
  return {
    async pick(title = STRINGS.browse.pickDir) {
      let choice: ExportDirectoryChoice | null;
      try {
        choice = await backend.pickExportDirectory();
      } catch {
        choice = null; // a failing backend picker counts as none here
      }
      if (choice?.available) {
        // The backend's picker ran: whatever it says stands, no second dialog.
        const picked = choice.picked;
        return picked && picked.uri !== "" ? { kind: "tree", uri: picked.uri, name: picked.name } : null;
      }
      let path: string | null;
      try {
        path = await backend.openFolderDialog(title);
      } catch (cause) {
        throw pickFailed(cause);
      }
      return path ? { kind: "path", path } : null;
    },
  };
}
