// `eventChanges`: what the caches must do about a camera's change report.
// Files changed or deleted are forgotten and their directories relisted; a
// deleted directory is relisted with its parent and everything under it is
// forgotten.
import { hasExtension } from "./cacheKeys";

export interface ChangeLists {
  added: readonly string[];
  deleted: readonly string[];
  updated: readonly string[];
}

export interface CacheWork {
  forgetPaths: string[];
  relist: string[];
  forgetDirectories: string[];
}

/** One trailing "/" off, then the text before the last "/"; "/DCIM" and "DCIM" are their own parents. */
export function parentOf(path: string): string {
  const trimmed = path.endsWith("/") ? path.slice(0, -1) : path;
  const slash = trimmed.lastIndexOf("/");
  return slash <= 0 ? trimmed : trimmed.slice(0, slash);
}

export function eventChanges(changes: ChangeLists): CacheWork {
  const forget = new Set<string>();
  const relist = new Set<string>();
  const forgetDirectories = new Set<string>();
  const lastSegment = (path: string) => path.slice(path.lastIndexOf("/") + 1);
  const isFile = (path: string) => hasExtension(lastSegment(path));

  const note = (path: string, deleted: boolean) => {
    if (isFile(path)) {
      forget.add(path);
      relist.add(parentOf(path));
      return;
    }
    relist.add(path);
    relist.add(parentOf(path));
    if (deleted) forgetDirectories.add(path);
  };
  for (const path of [...changes.added, ...changes.updated]) note(path, false);
  for (const path of changes.deleted) note(path, true);

  const directories = [...forgetDirectories].filter((d) => d !== "");
  const under = (path: string) =>
    directories.some((d) => path === d || path.startsWith(d.endsWith("/") ? d : `${d}/`));
  return {
    forgetPaths: [...forget].filter((p) => !under(p)),
    relist: [...relist].filter((p) => p !== ""),
    forgetDirectories: directories,
  };
}
