import { describe, expect, it } from "vitest";
import { LOCAL_KEYS, createLocalMemory, type StorageLike } from "./localMemory";

function mapStorage(initial: Record<string, string> = {}): StorageLike & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

const throwing: StorageLike = {
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("QuotaExceededError");
  },
  removeItem: () => {
    throw new Error("SecurityError");
  },
};

describe("local memory reads", () => {
  it.each([
    [LOCAL_KEYS.theme, "dark", "theme", "dark"],
    [LOCAL_KEYS.theme, "system", "theme", "system"],
    [LOCAL_KEYS.theme, "Dark", "theme", "system"],
    [LOCAL_KEYS.theme, "toString", "theme", "system"],
    [LOCAL_KEYS.lastConnectedUdn, "uuid:1", "lastConnectedUdn", "uuid:1"],
    [LOCAL_KEYS.lastConnectedUdn, "", "lastConnectedUdn", null],
    [LOCAL_KEYS.lastCameraAddress, "", "lastCameraAddress", null],
    [LOCAL_KEYS.lastCameraAddress, "192.168.1.2", "lastCameraAddress", "192.168.1.2"],
    [LOCAL_KEYS.lastDirectory, "/DCIM/100CANON", "lastDirectory", "/DCIM/100CANON"],
    [LOCAL_KEYS.lastDirectory, "DCIM/100CANON", "lastDirectory", null],
    [LOCAL_KEYS.lastDirectory, "", "lastDirectory", null],
    [LOCAL_KEYS.codecNoticeDismissed, "1", "codecNoticeDismissed", true],
    [LOCAL_KEYS.codecNoticeDismissed, "true", "codecNoticeDismissed", false],
  ] as const)("%s = %j reads as %j", (key, stored, reader, expected) => {
    const memory = createLocalMemory(() => mapStorage({ [key]: stored }));
    expect(memory[reader]()).toBe(expected);
  });

  it("nothing stored reads as the defaults", () => {
    const memory = createLocalMemory(() => mapStorage());
    expect([memory.theme(), memory.lastConnectedUdn(), memory.lastDirectory(), memory.codecNoticeDismissed()]).toEqual([
      "system",
      null,
      null,
      false,
    ]);
  });
});

describe("local memory writes", () => {
  it("writes the five keys and removes the ones that are forgotten", () => {
    const storage = mapStorage();
    const memory = createLocalMemory(() => storage);
    memory.setTheme("light");
    memory.setLastConnectedUdn("uuid:cam");
    memory.setLastCameraAddress("10.0.0.7");
    memory.setLastDirectory("/DCIM/101CANON");
    memory.setCodecNoticeDismissed(true);
    expect(Object.fromEntries(storage.data)).toEqual({
      "kova-export.theme": "light",
      "kova-export.last-connected-udn": "uuid:cam",
      "kova-export.last-camera-address": "10.0.0.7",
      "kova-export.last-directory": "/DCIM/101CANON",
      "kova-export.codec-notice-dismissed": "1",
    });
    memory.setLastDirectory(null);
    memory.setCodecNoticeDismissed(false);
    expect(storage.data.has(LOCAL_KEYS.lastDirectory)).toBe(false);
    expect(storage.data.has(LOCAL_KEYS.codecNoticeDismissed)).toBe(false);
  });

  it.each([
    ["storage that throws", () => throwing],
    ["no storage", () => null],
    [
      "a storage getter that throws",
      () => {
        throw new Error("SecurityError");
      },
    ],
  ])("%s: reads give the defaults and writes are skipped", (_name, getStorage) => {
    const memory = createLocalMemory(getStorage);
    expect(() => {
      memory.setTheme("dark");
      memory.setLastDirectory("/DCIM");
      memory.setCodecNoticeDismissed(true);
    }).not.toThrow();
    expect([memory.theme(), memory.lastCameraAddress(), memory.lastDirectory(), memory.codecNoticeDismissed()]).toEqual([
      "system",
      null,
      null,
      false,
    ]);
  });
});

describe("the remembered folder is bounded like a camera path", () => {
  const deep = (levels: number) => "/ccapi/ver120/contents/sd" + "/d".repeat(levels - 4);
  it.each([
    ["32 levels", deep(32), deep(32)],
    ["33 levels", deep(33), null],
    ["1 KiB", "/" + "a".repeat(1023), "/" + "a".repeat(1023)],
    ["a byte past 1 KiB", "/" + "a".repeat(1024), null],
    ["1 KiB of two-byte letters", "/" + "é".repeat(512), null],
    ["100 KB", "/" + "x/".repeat(50_000), null],
  ])("%s", (_name, stored, expected) => {
    const storage = mapStorage({ [LOCAL_KEYS.lastDirectory]: stored });
    const memory = createLocalMemory(() => storage);
    expect(memory.lastDirectory()).toBe(expected);
    // A folder past the bounds is forgotten, not read again on the next start.
    expect(storage.data.get(LOCAL_KEYS.lastDirectory) ?? null).toBe(expected);
    memory.setLastDirectory(null);
    memory.setLastDirectory(stored);
    expect(storage.data.get(LOCAL_KEYS.lastDirectory) ?? null).toBe(expected);
  });
});
