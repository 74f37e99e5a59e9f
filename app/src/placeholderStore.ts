// The placeholder page keeps the camera it remembers in both kinds of web
// storage (local storage and the indexed database), so a restart of the
// program shows that both survive.

const DB = "kova-export.placeholder";
const STORE = "kv";

function open(): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = indexedDB.open(DB, 1);
    req.onupgradeneeded = () => req.result.createObjectStore(STORE);
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function run<T>(mode: IDBTransactionMode, body: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  return open().then(
    (db) =>
      new Promise<T>((resolve, reject) => {
        const tx = db.transaction(STORE, mode);
        const req = body(tx.objectStore(STORE));
        tx.oncomplete = () => {
          db.close();
          resolve(req.result);
        };
        tx.onerror = () => {
          db.close();
          reject(tx.error);
        };
      }),
  );
}

export async function rememberedValue(key: string): Promise<string | null> {
  const local = window.localStorage.getItem(key);
  try {
    const stored = await run("readonly", (s) => s.get(key) as IDBRequest<unknown>);
    return local !== null && stored === local ? local : null;
  } catch {
    return null;
  }
}

export async function remember(key: string, value: string): Promise<void> {
  window.localStorage.setItem(key, value);
  try {
    await run("readwrite", (s) => s.put(value, key));
  } catch {
    // Without the indexed database the value is simply not remembered.
  }
}
