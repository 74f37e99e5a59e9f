// What the preview store needs of its storage: the indexed database in the
// page, or the in-memory backend when there is none (same rules, nothing
// survives a restart).

/** What every record holds about its file. */
export interface RecordFacts {
  path: string;
  rotation: number;
  size: number | null;
  lastModified: string | null;
  /**
   * Whether the camera was asked for the date, so that a null date means it
   * has none. A record stored before its date was asked has a null date that
   * only means "not yet" (records of older builds leave the flag out).
   */
  dateKnown: boolean;
  usedAt: number;
}

/** One image per photo group, under the group's stem. */
export interface PreviewBytesRecord extends RecordFacts {
  key: string;
  udn: string;
  kind: "bytes";
  blob: Blob;
}

/** One per file: its size, date and last use, kept when images are pruned. */
export interface PreviewMetaRecord extends RecordFacts {
  key: string;
  udn: string;
  kind: "meta";
}

export type PreviewRecord = PreviewBytesRecord | PreviewMetaRecord;

/** An image as the store hands it out. */
export interface StoredPreview extends RecordFacts {
  blob: Blob | null;
}

/** One record as listing operations return it; `size` is the blob's byte size. */
export interface ScanRow {
  path: string;
  kind: string;
  size: number;
  contentSize: number | null;
  lastModified: string | null;
  dateKnown: boolean;
  usedAt: number;
}

export interface BackendWrite extends RecordFacts {
  blob: Blob;
}

/** A file's facts as the camera's information gave them (its date is asked, even when null). */
export interface MetaFields {
  size: number | null;
  lastModified: string | null;
}

export interface PreviewStoreBackend {
  readUnder(udn: string, prefix: string): Promise<StoredPreview[]>;
  readOne(udn: string, path: string): Promise<StoredPreview | null>;
  readMetaUnder(udn: string, prefix: string): Promise<ScanRow[]>;
  scan(udn: string | null): Promise<ScanRow[]>;
  write(udn: string, entry: BackendWrite): Promise<{ previousSize: number | null }>;
  remove(udn: string, path: string): Promise<void>;
  removeImage(udn: string, path: string): Promise<void>;
  /** Merges the camera's answer into the meta record (or creates it); resolves to whether it existed. */
  updateMeta(udn: string, path: string, fields: MetaFields, usedAt: number): Promise<boolean>;
  /** Deletes the camera's records (or all); resolves to the blob bytes freed. */
  clear(udn: string | null): Promise<number>;
}

/** The facts a write leaves in a record: what the writer does not know, the old record keeps. */
export function mergedFacts(old: RecordFacts | undefined, next: Pick<RecordFacts, "size" | "lastModified" | "dateKnown">) {
  const date = next.dateKnown || !old?.dateKnown ? next : old;
  return { size: next.size ?? old?.size ?? null, lastModified: date.lastModified, dateKnown: date.dateKnown };
}

export function scanRow(record: PreviewRecord): ScanRow {
  const blob = (record as { blob?: Blob }).blob;
  return {
    path: record.path,
    kind: record.kind,
    size: blob ? blob.size : 0,
    contentSize: record.size,
    lastModified: record.lastModified,
    dateKnown: record.dateKnown,
    usedAt: record.usedAt,
  };
}

export function storedPreview(record: PreviewBytesRecord): StoredPreview {
  return {
    path: record.path,
    blob: record.blob,
    rotation: record.rotation,
    size: record.size,
    lastModified: record.lastModified,
    dateKnown: record.dateKnown,
    usedAt: record.usedAt,
  };
}

/** The image record of a path's stem joined with the path's own meta record. */
export function joinRecords(path: string, image: PreviewBytesRecord | undefined, meta: PreviewMetaRecord | undefined): StoredPreview | null {
  const facts = meta ?? image;
  if (image?.blob && facts) {
    return { ...storedPreview(image), path, size: facts.size, lastModified: facts.lastModified, dateKnown: facts.dateKnown };
  }
  if (meta) {
    return { path, blob: null, rotation: meta.rotation, size: meta.size, lastModified: meta.lastModified, dateKnown: meta.dateKnown, usedAt: meta.usedAt };
  }
  return null;
}

export function imageRecord(udn: string, key: string, entry: BackendWrite): PreviewBytesRecord {
  return { key, udn, kind: "bytes", ...entry };
}

export function metaRecord(udn: string, key: string, entry: RecordFacts): PreviewMetaRecord {
  return {
    key,
    udn,
    kind: "meta",
    path: entry.path,
    rotation: entry.rotation,
    size: entry.size,
    lastModified: entry.lastModified,
    dateKnown: entry.dateKnown,
    usedAt: entry.usedAt,
  };
}

const isText = (value: unknown): value is string => typeof value === "string";
const isTextOrNull = (value: unknown): value is string | null => value === null || value === undefined || isText(value);
const isCount = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value) && value >= 0;

/**
 * A record read from the database, or null when any field is not what this
 * program writes (another build, a damaged profile, a hand-edited database).
 * Such a record is passed over as if it were absent, so its file is asked for
 * again and the new answer is written over it.
 */
export function checkedRecord(raw: unknown): PreviewRecord | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  const blob = r.blob;
  const kind = r.kind ?? (blob !== undefined ? "bytes" : "meta");
  if (!isText(r.key) || !isText(r.udn) || !isText(r.path) || (kind !== "bytes" && kind !== "meta")) return null;
  if (!Number.isInteger(r.rotation) || (r.rotation as number) < 0 || (r.rotation as number) > 3) return null;
  if (!(r.size === null || r.size === undefined || isCount(r.size)) || !isTextOrNull(r.lastModified) || !isCount(r.usedAt)) return null;
  if (kind === "bytes" && !(blob instanceof Blob)) return null;
  const lastModified = r.lastModified ?? null;
  const facts: RecordFacts = {
    path: r.path,
    rotation: r.rotation as number,
    size: (r.size as number | null | undefined) ?? null,
    lastModified,
    dateKnown: r.dateKnown === true || lastModified !== null,
    usedAt: r.usedAt,
  };
  return kind === "bytes" ? imageRecord(r.udn, r.key, { ...facts, blob: blob as Blob }) : metaRecord(r.udn, r.key, facts);
}

/** The records that pass `checkedRecord`. */
export function checkedRecords(raw: readonly unknown[]): PreviewRecord[] {
  const out: PreviewRecord[] = [];
  for (const r of raw) {
    const checked = checkedRecord(r);
    if (checked) out.push(checked);
  }
  return out;
}
