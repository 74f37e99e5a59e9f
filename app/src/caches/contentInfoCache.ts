// `contentInfoCache`: sizes and dates learned from the camera's content
// information. It forgets everything when the session epoch moves on, so a
// new camera (or a cleared cache) never sees the old answers.
import type { SessionEpoch } from "./sessionEpoch";

export interface FileFacts {
  size: number | null;
  lastModified: string | null;
}

export interface FileFactsRow extends FileFacts {
  path: string;
}

export interface ContentInfoCache {
  has(path: string): boolean;
  get(path: string): FileFactsRow | undefined;
  putMany(rows: readonly FileFactsRow[]): void;
  deleteMany(paths: readonly string[]): void;
  clear(): void;
}

export function createContentInfoCache(epoch: SessionEpoch): ContentInfoCache {
  const facts = new Map<string, FileFactsRow>();
  let seen = epoch.current();
  const check = () => {
    if (epoch.current() !== seen) {
      seen = epoch.current();
      facts.clear();
    }
  };
  return {
    has(path) {
      check();
      return facts.has(path);
    },
    get(path) {
      check();
      return facts.get(path);
    },
    putMany(rows) {
      check();
      for (const row of rows) facts.set(row.path, { path: row.path, size: row.size, lastModified: row.lastModified });
    },
    deleteMany(paths) {
      check();
      for (const path of paths) facts.delete(path);
    },
    clear() {
      check();
      facts.clear();
    },
  };
}
