// What the preview store needs of its storage: the indexed database in the
// page, or the in-memory backend when there is none (same rules, nothing
// survives a restart).

/** What every record holds about its file. */
export interface RecordFacts {
  path: string;
  rotation: number;
  size: number | null;
  lastModified: string | null;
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
  usedAt: number;
}

export interface BackendWrite extends RecordFacts {
  blob: Blob;
}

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
  /** Merges into the meta record (or creates it); resolves to whether it existed. */
  updateMeta(udn: string, path: string, fields: MetaFields, usedAt: number): Promise<boolean>;
  /** Deletes the camera's records (or all); resolves to the blob bytes freed. */
  clear(udn: string | null): Promise<number>;
}

export function scanRow(record: Partial<PreviewRecord> & { path: string }): ScanRow {
  const blob = (record as { blob?: Blob }).blob;
  return {
    path: record.path,
    kind: record.kind ?? (blob ? "bytes" : "meta"),
    size: blob ? blob.size : 0,
    contentSize: record.size ?? null,
    lastModified: record.lastModified ?? null,
    usedAt: record.usedAt ?? 0,
  };
}

export function storedPreview(record: PreviewBytesRecord): StoredPreview {
  return {
    path: record.path,
    blob: record.blob,
    rotation: record.rotation,
    size: record.size,
    lastModified: record.lastModified,
    usedAt: record.usedAt,
  };
}

/** The image record of a path's stem joined with the path's own meta record. */
export function joinRecords(path: string, image: PreviewBytesRecord | undefined, meta: PreviewMetaRecord | undefined): StoredPreview | null {
  if (image?.blob) {
    return {
      ...storedPreview(image),
      path,
      size: meta ? meta.size : image.size,
      lastModified: meta ? meta.lastModified : image.lastModified,
    };
  }
  if (meta) {
    return { path, blob: null, rotation: meta.rotation, size: meta.size, lastModified: meta.lastModified, usedAt: meta.usedAt };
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
    usedAt: entry.usedAt,
  };
}
