// The preview store's backend when the page has no indexed database: the
// same records and rules in a map, for this run only.
import { RANGE_END, imageKey, metaKey } from "./cacheKeys";
import {
  imageRecord,
  mergedFacts,
  joinRecords,
  metaRecord,
  scanRow,
  storedPreview,
  type PreviewBytesRecord,
  type PreviewMetaRecord,
  type PreviewRecord,
  type PreviewStoreBackend,
} from "./storeBackend";

export function memoryStoreBackend(): PreviewStoreBackend {
  const records = new Map<string, PreviewRecord>();
  const inRange = (key: string, lo: string) => key >= lo && key <= lo + RANGE_END;
  const under = (lo: string) => [...records.entries()].filter(([key]) => inRange(key, lo)).map(([, r]) => r);
  const ofCamera = (udn: string | null) => [...records.values()].filter((r) => udn === null || r.udn === udn);

  return {
    async readUnder(udn, prefix) {
      return under(imageKey(udn, prefix))
        .filter((r): r is PreviewBytesRecord => r.kind === "bytes" && !!r.blob)
        .map(storedPreview);
    },
    async readOne(udn, path) {
      const image = records.get(imageKey(udn, path)) as PreviewBytesRecord | undefined;
      const meta = records.get(metaKey(udn, path)) as PreviewMetaRecord | undefined;
      return joinRecords(path, image, meta);
    },
    async readMetaUnder(udn, prefix) {
      return under(metaKey(udn, prefix)).map(scanRow);
    },
    async scan(udn) {
      return ofCamera(udn).map(scanRow);
    },
    async write(udn, entry) {
      const iKey = imageKey(udn, entry.path);
      const mKey = metaKey(udn, entry.path);
      const old = records.get(iKey) as PreviewBytesRecord | undefined;
      const oldMeta = records.get(mKey);
      const facts = mergedFacts(oldMeta, entry);
      records.set(iKey, imageRecord(udn, iKey, { ...entry, ...facts }));
      records.set(mKey, metaRecord(udn, mKey, { ...entry, ...facts, rotation: oldMeta ? oldMeta.rotation : entry.rotation }));
      return { previousSize: old?.blob ? old.blob.size : null };
    },
    async remove(udn, path) {
      records.delete(metaKey(udn, path));
    },
    async removeImage(udn, path) {
      records.delete(imageKey(udn, path));
    },
    async updateMeta(udn, path, fields, usedAt) {
      const key = metaKey(udn, path);
      const old = records.get(key) as PreviewMetaRecord | undefined;
      const answer = { ...fields, dateKnown: true };
      records.set(key, old ? { ...old, ...mergedFacts(old, answer), usedAt } : metaRecord(udn, key, { path, rotation: 0, ...answer, usedAt }));
      return old !== undefined;
    },
    async clear(udn) {
      const doomed = ofCamera(udn);
      const freed = doomed.reduce((sum, r) => sum + scanRow(r).size, 0);
      for (const r of doomed) records.delete(r.key);
      return freed;
    },
  };
}
