// The database layout, and bringing an older preview database up to the current layout, inside the
// version-change transaction. Version 1 kept one record per path (blob
// optional); the current layout keeps one image record per photo group and
// one meta record per file, each tagged with its kind.
import { imageKey, metaKey } from "./cacheKeys";
import { imageRecord, metaRecord, type PreviewRecord } from "./storeBackend";

interface VersionOneRecord {
  udn?: unknown;
  path?: unknown;
  blob?: unknown;
  rotation?: unknown;
  size?: unknown;
  lastModified?: unknown;
  usedAt?: unknown;
  kind?: unknown;
  key?: unknown;
}

export const PREVIEW_DB_NAME = "kova-export.preview-cache";
export const PREVIEW_DB_VERSION = 2;
export const PREVIEW_STORE = "previews";

const isCurrent = (r: VersionOneRecord): boolean => (r.kind === "bytes" || r.kind === "meta") && typeof r.key === "string";

/** The current records for one version-1 record; none when it names no camera or path. */
export function splitVersionOneRecord(r: VersionOneRecord): PreviewRecord[] {
  if (typeof r.udn !== "string" || typeof r.path !== "string") return [];
  const fields = {
    path: r.path,
    rotation: typeof r.rotation === "number" ? r.rotation : 0,
    size: typeof r.size === "number" ? r.size : null,
    lastModified: typeof r.lastModified === "string" ? r.lastModified : null,
    // A null date of the old layout cannot tell "none" from "not asked yet".
    dateKnown: typeof r.lastModified === "string",
    usedAt: typeof r.usedAt === "number" ? r.usedAt : 0,
  };
  const out: PreviewRecord[] = [];
  if (r.blob instanceof Blob) out.push(imageRecord(r.udn, imageKey(r.udn, r.path), { ...fields, blob: r.blob }));
  out.push(metaRecord(r.udn, metaKey(r.udn, r.path), fields));
  return out;
}

export function upgradePreviewDatabase(db: IDBDatabase, tx: IDBTransaction): void {
  const create = () => {
    const store = db.createObjectStore(PREVIEW_STORE, { keyPath: "key" });
    store.createIndex("udn", "udn");
    store.createIndex("usedAt", "usedAt");
    return store;
  };
  if (!db.objectStoreNames.contains(PREVIEW_STORE)) {
    create();
    return;
  }
  // Read everything, then rebuild the store: whatever key the old layout
  // used, each old record is converted exactly once and none is left behind.
  const all = tx.objectStore(PREVIEW_STORE).getAll();
  all.onsuccess = () => {
    // Oldest first, so that of two files of one group the newer image wins.
    const old = [...(all.result as VersionOneRecord[])].sort(
      (a, b) => (typeof a.usedAt === "number" ? a.usedAt : 0) - (typeof b.usedAt === "number" ? b.usedAt : 0),
    );
    db.deleteObjectStore(PREVIEW_STORE);
    const store = create();
    for (const record of old) {
      const converted = isCurrent(record) ? [record as PreviewRecord] : splitVersionOneRecord(record);
      for (const r of converted) store.put(r);
    }
  };
}
