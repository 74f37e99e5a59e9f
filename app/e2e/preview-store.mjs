// The preview store on Chromium's own indexed database (the fake one in the
// unit tests clones blobs differently): images written by one page load are
// read back by the next, the budget prunes real blobs, and a version-1
// database is converted in place. The modules are served as they are by
// Vite's dev server. Usage: node e2e/preview-store.mjs
// Prints "preview-store: N passed, M failed" and exits non-zero on any failure.
import { createServer } from "vite";
import { launch } from "./browse/serve.mjs";
import { createChecks } from "./checks.mjs";

const server = await createServer({ configFile: false, root: process.cwd(), logLevel: "error", server: { host: "127.0.0.1", port: 0 } });
await server.listen();
const { port } = server.httpServer.address();
const origin = `http://127.0.0.1:${port}`;
const browser = await launch();

const { check, expect, finish } = createChecks("preview-store");

// Runs `body` in the page with the caches module as `m` and a store over the
// page's real indexed database as `store`.
async function inPage(page, body, arg) {
  return page.evaluate(
    async ([source, value]) => {
      const m = await import("/src/caches/index.ts");
      const timers = { setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (h) => clearTimeout(h) };
      const make = (limits) => m.createPreviewStore({ backend: m.idbStoreBackend(indexedDB), clock: { now: () => Date.now() }, timers, limits });
      const jpeg = (n) => new Blob([new Uint8Array(n).fill(0xd8)], { type: "image/jpeg" });
      return new Function("m", "make", "jpeg", "value", `return (async () => { ${source} })();`)(m, make, jpeg, value);
    },
    [body, arg],
  );
}

try {
  const page = await browser.context.newPage();
  await page.goto(`${origin}/e2e/preview-store.html`);

  await check("images written in one page load are read back by the next", async () => {
    const written = await inPage(
      page,
      `const store = make();
       for (let i = 0; i < 40; i++) store.put("cam", { path: "/DCIM/100CANON/IMG_" + i + ".JPG", blob: jpeg(1000 + i), rotation: i % 4, size: 5000000 + i, lastModified: "Sat, 05 Oct 2024 10:00:00 GMT", usedAt: 1000 + i });
       return store.drain();`,
    );
    expect(written === 40, `drain wrote ${written}`);
    await page.reload();
    const back = await inPage(
      page,
      `const store = make();
       const under = await store.loadUnder("cam", "/DCIM/100CANON/");
       const one = await store.load("cam", "/DCIM/100CANON/IMG_7.CR3");
       const bytes = new Uint8Array(await one.blob.arrayBuffer());
       return { count: under.length, newest: under[0].path, type: one.blob.type, size: one.blob.size, first: bytes[0], rotation: one.rotation, usage: await store.usage("cam") };`,
    );
    expect(back.count === 40 && back.newest === "/DCIM/100CANON/IMG_39.JPG", `loadUnder: ${JSON.stringify(back)}`);
    expect(back.type === "image/jpeg" && back.size === 1007 && back.first === 0xd8 && back.rotation === 3, `blob: ${JSON.stringify(back)}`);
    expect(back.usage.entries === 40, `usage: ${JSON.stringify(back.usage)}`);
  });

  await check("the budget keeps the newest images that fit and drops the rest", async () => {
    const kept = await inPage(
      page,
      `const store = make({ imageBudget: 250 * 1024 });
       await store.clear("small");
       store.put("small", { path: "/D/NEW.JPG", blob: jpeg(200 * 1024), rotation: 0, size: null, lastModified: null, usedAt: 3 });
       store.put("small", { path: "/D/MID.JPG", blob: jpeg(100 * 1024), rotation: 0, size: null, lastModified: null, usedAt: 2 });
       store.put("small", { path: "/D/OLD.JPG", blob: jpeg(50 * 1024), rotation: 0, size: null, lastModified: null, usedAt: 1 });
       await store.drain();
       return (await store.loadUnder("small", "/D/")).map((p) => p.path);`,
    );
    expect(JSON.stringify(kept) === '["/D/NEW.JPG","/D/OLD.JPG"]', `kept ${JSON.stringify(kept)}`);
  });

  await check("a version-1 database is converted once on first open", async () => {
    const page2 = await browser.context.newPage();
    await page2.goto(`${origin}/e2e/preview-store.html?second`);
    const result = await inPage(
      page2,
      `await new Promise((resolve) => { const r = indexedDB.deleteDatabase("kova-export.preview-cache"); r.onsuccess = r.onerror = r.onblocked = resolve; });
       const v1 = await new Promise((resolve, reject) => {
         const r = indexedDB.open("kova-export.preview-cache", 1);
         r.onupgradeneeded = () => { const s = r.result.createObjectStore("previews", { keyPath: "key" }); s.createIndex("udn", "udn"); s.createIndex("usedAt", "usedAt"); };
         r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error);
       });
       await new Promise((resolve) => {
         const tx = v1.transaction("previews", "readwrite");
         tx.objectStore("previews").put({ key: "cam|/D/A.JPG", udn: "cam", path: "/D/A.JPG", blob: jpeg(321), rotation: 1, size: 9, lastModified: "d", usedAt: 5 });
         tx.objectStore("previews").put({ key: "cam|/D/A.CR3", udn: "cam", path: "/D/A.CR3", rotation: 0, size: 99, lastModified: "d", usedAt: 6 });
         tx.oncomplete = resolve;
       });
       v1.close();
       const rows = await m.idbStoreBackend(indexedDB).scan(null);
       const again = await m.idbStoreBackend(indexedDB).scan(null);
       const one = await make().load("cam", "/D/A.CR3");
       return { rows: rows.map((r) => r.path + ":" + r.kind).sort(), again: again.length, size: one && one.size, blob: one && one.blob.size };`,
    );
    await page2.close();
    expect(JSON.stringify(result.rows) === '["/D/A.CR3:meta","/D/A.JPG:bytes","/D/A.JPG:meta"]', `rows ${JSON.stringify(result)}`);
    expect(result.again === 3 && result.size === 99 && result.blob === 321, `after ${JSON.stringify(result)}`);
  });
} finally {
  await browser.close();
  await server.close();
}

finish();
