// Name rules of camera paths: the stem that ties a JPG to its CR3, and the
// extension that decides sources and filters.

function lastSlash(path: string): number {
  return path.lastIndexOf("/");
}

/** The last segment's extension, upper-cased; none for a name without a dot, whose only dot leads, or that ends in a dot (".." too). */
export function extensionOf(path: string): string | null {
  const name = path.slice(lastSlash(path) + 1);
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toUpperCase();
}

function buildStem(path: string): string {
  const slash = lastSlash(path);
  const name = path.slice(slash + 1);
  const dot = name.lastIndexOf(".");
  const base = dot <= 0 ? name : name.slice(0, dot);
  return slash < 0 ? base : `${path.slice(0, slash)}/${base}`;
}

const stems = new Map<string, string>();

/** The directory part, "/", and the last segment without its last extension (".hidden" stays whole). */
export function stemOf(path: string): string {
  let stem = stems.get(path);
  if (stem === undefined) {
    if (stems.size >= 65536) stems.clear();
    stem = buildStem(path);
    stems.set(path, stem);
  }
  return stem;
}

/**
 * A path segment as people read it: a camera that escapes its names
 * ("caf%C3%A9.JPG") means the decoded name. Escapes that do not decode to
 * UTF-8 are left as they are.
 */
export function decodedSegment(segment: string): string {
  if (!segment.includes("%")) return segment;
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

/** The last segment of a directory path, for messages such as a relisted folder. */
export function lastSegment(path: string): string {
  const trimmed = path.endsWith("/") ? path.slice(0, -1) : path;
  return trimmed.slice(lastSlash(trimmed) + 1);
}

/**
 * Bounds of a camera path that a real camera gives (a few hundred bytes,
 * under a dozen levels), the same as the program's listing applies. A path
 * past them is not a place on a card.
 */
export const MAX_PATH_BYTES = 1024;
export const MAX_PATH_SEGMENTS = 32;

function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      bytes += 4;
      i += 1;
    } else bytes += 3;
  }
  return bytes;
}

/** Whether a camera path stays within the bounds above. */
export function plausiblePath(path: string): boolean {
  if (path.length > MAX_PATH_BYTES || utf8Length(path) > MAX_PATH_BYTES) return false;
  let segments = 0;
  for (const segment of path.split("/")) if (segment !== "" && ++segments > MAX_PATH_SEGMENTS) return false;
  return true;
}
