// Keys of the caches. The persistent store keeps one image per photo group
// (keyed by the path's stem) and one meta record per file; the memory caches
// key by camera, storage and path.

import { stemOf } from "../domain/contentPaths";

/** Directory, "/", and the last segment without its last extension (".hidden" stays whole). */
export const storeStem = stemOf;

/** Whether the last segment of a path has an extension, that is, names a file. */
export function hasExtension(path: string): boolean {
  return storeStem(path) !== path;
}

export function imageKey(udn: string, path: string): string {
  return `${udn}|b|${storeStem(path)}`;
}

export function metaKey(udn: string, path: string): string {
  return `${udn}|m|${path}`;
}

/** Camera, NUL, storage (always empty in this build), NUL, path. */
export function memoryKey(udn: string | null, path: string, storage = ""): string {
  return `${udn ?? ""}\u0000${storage}\u0000${path}`;
}

export function knownMissingKey(udn: string | null, path: string): string {
  return `${udn ?? ""}|${path}`;
}

/** The upper end of a key range that holds every key starting with `prefix`. */
export const RANGE_END = "\uffff";

/** A directory as the prefix of the paths inside it. */
export function directoryPrefix(directory: string): string {
  return directory.endsWith("/") ? directory : `${directory}/`;
}

/** Whether a path lies directly in the directory given by its prefix (not in a folder below it). */
export function isChildOf(path: string, prefix: string): boolean {
  return path.length > prefix.length && path.startsWith(prefix) && path.indexOf("/", prefix.length) < 0;
}
