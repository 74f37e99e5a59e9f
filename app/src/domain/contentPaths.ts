// Name rules of camera paths: the stem that ties a JPG to its CR3, and the
// extension that decides sources and filters.

function lastSlash(path: string): number {
  return path.lastIndexOf("/");
}

/** The last segment's extension, upper-cased; none for a name without a dot or whose only dot leads. */
export function extensionOf(path: string): string | null {
  const name = path.slice(lastSlash(path) + 1);
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return null;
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

/** The last segment of a directory path, for messages such as a relisted folder. */
export function lastSegment(path: string): string {
  const trimmed = path.endsWith("/") ? path.slice(0, -1) : path;
  return trimmed.slice(lastSlash(trimmed) + 1);
}
