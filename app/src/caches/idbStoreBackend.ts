// The preview store's backend on the page's indexed database. One connection,
// opened on first use; a failure to open stands for the rest of the run. The
// connection closes itself when another page asks for a version change.
import { RANGE_END, imageKey, metaKey } from "./cacheKeys";
import { PREVIEW_DB_NAME, PREVIEW_DB_VERSION, PREVIEW_STORE, upgradePreviewDatabase } from "./idbSchema";
import {
  checkedRecord,
  checkedRecords,
  imageRecord,
  joinRecords,
  mergedFacts,
  metaRecord,
  scanRow,
  type PreviewBytesRecord,
  type PreviewRecord,
  type PreviewStoreBackend,
  storedPreview,
} from "./storeBackend";

export { PREVIEW_DB_NAME, PREVIEW_DB_VERSION, PREVIEW_STORE };

function requestResult<T>(request: IDBRequest<T>, failure: string): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(new Error(failure));
  });
}

/** The stored record of that kind, checked; null when it is absent or not one this program wrote. */
function recordOf<K extends PreviewRecord["kind"]>(raw: unknown, kind: K): Extract<PreviewRecord, { kind: K }> | null {
  const record = checkedRecord(raw);
  return record?.kind === kind ? (record as Extract<PreviewRecord, { kind: K }>) : null;
}

function transactionDone(tx: IDBTransaction, failed: string, aborted: string): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(new Error(failed));
    tx.onabort = () => reject(new Error(aborted));
  });
}

export function openPreviewDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(PREVIEW_DB_NAME, PREVIEW_DB_VERSION);
    } catch {
      reject(new Error("cannot open the preview cache database"));
      return;
    }
    request.onupgradeneeded = () => {
      if (request.transaction) upgradePreviewDatabase(request.result, request.transaction);
    };
    request.onblocked = () => reject(new Error("preview cache database is blocked"));
    request.onerror = () => reject(new Error("cannot open the preview cache database"));
    request.onsuccess = () => {
      const db = request.result;
      db.onversionchange = () => db.close();
      resolve(db);
    };
  });
}

export function idbStoreBackend(factory: IDBFactory, keyRange: typeof IDBKeyRange = globalThis.IDBKeyRange): PreviewStoreBackend {
  let opening: Promise<IDBDatabase> | null = null;
  const database = () => (opening ??= openPreviewDatabase(factory));

  async function read<T>(work: (store: IDBObjectStore) => IDBRequest<T>, failure: string): Promise<T> {
    const db = await database();
    return requestResult(work(db.transaction(PREVIEW_STORE, "readonly").objectStore(PREVIEW_STORE)), failure);
  }

  const range = (lo: string) => keyRange.bound(lo, lo + RANGE_END);

  async function scanAll(udn: string | null): Promise<PreviewRecord[]> {
    const raw = await read((store) => (udn === null ? store.getAll() : store.index("udn").getAll(udn)), "cannot scan the preview cache");
    return checkedRecords(raw);
  }

  return {
    async readUnder(udn, prefix) {
      const rows = checkedRecords(await read((store) => store.getAll(range(imageKey(udn, prefix))), "preview cache read/write failed"));
      return rows.filter((r): r is PreviewBytesRecord => r.kind === "bytes").map(storedPreview);
    },

    async readOne(udn, path) {
      const db = await database();
      const store = db.transaction(PREVIEW_STORE, "readonly").objectStore(PREVIEW_STORE);
      const failure = "preview cache read/write failed";
      const [image, meta] = await Promise.all([
        requestResult(store.get(imageKey(udn, path)), failure),
        requestResult(store.get(metaKey(udn, path)), failure),
      ]);
      return joinRecords(path, recordOf(image, "bytes") ?? undefined, recordOf(meta, "meta") ?? undefined);
    },

    async readMetaUnder(udn, prefix) {
      const rows = checkedRecords(await read((store) => store.getAll(range(metaKey(udn, prefix))), "preview cache prefix meta failed"));
      return rows.filter((r) => r.kind === "meta").map(scanRow);
    },

    async scan(udn) {
      return (await scanAll(udn)).map(scanRow);
    },

    async write(udn, entry) {
      const db = await database();
      const tx = db.transaction(PREVIEW_STORE, "readwrite");
      const done = transactionDone(tx, "preview cache write failed", "preview cache write aborted");
      const store = tx.objectStore(PREVIEW_STORE);
      const iKey = imageKey(udn, entry.path);
      const mKey = metaKey(udn, entry.path);
      let previousSize: number | null = null;
      const oldImage = store.get(iKey);
      const oldMeta = store.get(mKey);
      // Requests of one transaction complete in order: both are read by now.
      oldMeta.onsuccess = () => {
        const old = recordOf(oldImage.result, "bytes");
        const meta = recordOf(oldMeta.result, "meta");
        previousSize = old ? old.blob.size : null;
        const facts = mergedFacts(meta ?? undefined, entry);
        store.put(imageRecord(udn, iKey, { ...entry, ...facts }));
        store.put(metaRecord(udn, mKey, { ...entry, ...facts, rotation: meta ? meta.rotation : entry.rotation }));
      };
      await done;
      return { previousSize };
    },

    async remove(udn, path) {
      const db = await database();
      const tx = db.transaction(PREVIEW_STORE, "readwrite");
      tx.objectStore(PREVIEW_STORE).delete(metaKey(udn, path));
      await transactionDone(tx, "preview cache read/write failed", "preview cache read/write failed");
    },

    async removeImage(udn, path) {
      const db = await database();
      const tx = db.transaction(PREVIEW_STORE, "readwrite");
      tx.objectStore(PREVIEW_STORE).delete(imageKey(udn, path));
      await transactionDone(tx, "preview cache read/write failed", "preview cache read/write failed");
    },

    async updateMeta(udn, path, fields, usedAt) {
      const db = await database();
      const tx = db.transaction(PREVIEW_STORE, "readwrite");
      const done = transactionDone(tx, "preview cache meta write failed", "preview cache meta write aborted");
      const store = tx.objectStore(PREVIEW_STORE);
      const key = metaKey(udn, path);
      let existed = false;
      const old = store.get(key);
      old.onsuccess = () => {
        const record = recordOf(old.result, "meta");
        existed = record !== null;
        const answer = { ...fields, dateKnown: true };
        store.put(record ? { ...record, ...mergedFacts(record, answer), usedAt } : metaRecord(udn, key, { path, rotation: 0, ...answer, usedAt }));
      };
      await done;
      return existed;
    },

    async clear(udn) {
      const records = await scanAll(udn);
      const freed = records.reduce((sum, r) => sum + scanRow(r).size, 0);
      const db = await database();
      const tx = db.transaction(PREVIEW_STORE, "readwrite");
      const store = tx.objectStore(PREVIEW_STORE);
      if (udn === null) store.clear();
      else {
        const keys = store.index("udn").getAllKeys(udn);
        keys.onsuccess = () => {
          for (const key of keys.result) store.delete(key);
        };
      }
      await transactionDone(tx, "preview cache read/write failed", "preview cache read/write failed");
      return freed;
    },
  };
}
