// The request that the web view keep this page's storage (the preview cache)
// instead of evicting it under pressure. Asked once per run; concurrent askers
// share the pending request and later ones get the same answer.
import type { StoragePersistence } from "../bridge/types";

export interface StorageManagerLike {
  persist?: () => Promise<boolean>;
}

export interface StoragePersistenceRequest {
  request(): Promise<StoragePersistence>;
  /** The answer once it arrived; null before. */
  known(): StoragePersistence | null;
}

export function createStoragePersistence(getManager: () => StorageManagerLike | null | undefined): StoragePersistenceRequest {
  let pending: Promise<StoragePersistence> | null = null;
  let answer: StoragePersistence | null = null;

  const ask = async (): Promise<StoragePersistence> => {
    let persist: (() => Promise<boolean>) | undefined;
    try {
      const manager = getManager();
      persist = typeof manager?.persist === "function" ? manager.persist.bind(manager) : undefined;
    } catch {
      persist = undefined;
    }
    if (!persist) return "unsupported";
    try {
      return (await persist()) === true ? "granted" : "denied";
    } catch {
      return "failed";
    }
  };

  return {
    request() {
      pending ??= ask().then((result) => (answer = result));
      return pending;
    },
    known: () => answer,
  };
}

export const storagePersistence: StoragePersistenceRequest = createStoragePersistence(
  () => (globalThis.navigator as { storage?: StorageManagerLike } | undefined)?.storage,
);
