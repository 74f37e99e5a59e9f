// A scripted camera behind the in-page fake transport, for the browse view
// over the real content manager: a folder over three days listed by pages,
// JPEG thumbnail frames (some with baked-in 16:9 bars, some turned), and full
// images that arrive slowly, the JPG of a pair broken so the CR3's display
// image must follow.

import { createFakeTransport, type FakeTransport } from "../../src/bridge/fake.test-support";

export const CARD_DIR = "/ccapi/ver130/contents/sd/100CANON";
export const STORAGE = { name: "SD", path: "/ccapi/ver130/contents/sd" };
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const WEEKDAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const PAGE = 100;

function cameraDate(d: Date): string {
  const p2 = (n: number) => String(n).padStart(2, "0");
  return `${WEEKDAYS[d.getUTCDay()]}, ${p2(d.getUTCDate())} ${MONTHS[d.getUTCMonth()]} ${d.getUTCFullYear()} ${p2(d.getUTCHours())}:${p2(d.getUTCMinutes())}:${p2(d.getUTCSeconds())}`;
}

async function jpeg(width: number, height: number, hue: number, bars: number): Promise<Uint8Array> {
  const canvas = new OffscreenCanvas(width, height);
  const g = canvas.getContext("2d")!;
  g.fillStyle = "#000";
  g.fillRect(0, 0, width, height);
  const grad = g.createLinearGradient(0, bars, width, height - bars);
  grad.addColorStop(0, `hsl(${hue} 65% 60%)`);
  grad.addColorStop(1, `hsl(${(hue + 60) % 360} 55% 35%)`);
  g.fillStyle = grad;
  g.fillRect(0, bars, width, height - 2 * bars);
  g.fillStyle = "rgba(255,255,255,0.85)";
  g.beginPath();
  g.arc(width * 0.75, bars + (height - 2 * bars) * 0.3, height * 0.08, 0, Math.PI * 2);
  g.fill();
  const blob = await canvas.convertToBlob({ type: "image/jpeg", quality: 0.9 });
  return new Uint8Array(await blob.arrayBuffer());
}

function frame(bytes: Uint8Array, rotation: number, mime = "image/jpeg"): Uint8Array {
  const header = new TextEncoder().encode(JSON.stringify({ mime, rotation }));
  const out = new Uint8Array(4 + header.length + bytes.length);
  new DataView(out.buffer).setUint32(0, header.length, false);
  out.set(header, 4);
  out.set(bytes, 4 + header.length);
  return out;
}

const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Files of the folder, newest first; every third photo a JPG+CR3 pair. */
function cardFiles(days: number[]) {
  const files: { path: string; mediaType: "Photo"; isDirectory: false; size: number; lastModified: string }[] = [];
  const total = days.reduce((a, b) => a + b, 0);
  let n = total;
  const base = new Date();
  base.setUTCHours(10, 0, 0, 0);
  days.forEach((count, day) => {
    for (let k = 0; k < count; k++, n--) {
      const date = cameraDate(new Date(base.getTime() - day * 86_400_000 - k * 60_000));
      const stem = `${CARD_DIR}/IMG_${String(n).padStart(4, "0")}`;
      files.push({ path: `${stem}.JPG`, mediaType: "Photo", isDirectory: false, size: 5_000_000 + n, lastModified: date });
      if (n % 3 === 0) files.push({ path: `${stem}.CR3`, mediaType: "Photo", isDirectory: false, size: 25_000_000 + n, lastModified: date });
    }
  });
  return files;
}

export async function scriptedCamera(options: { days: number[]; latency: number; fullDelay: number }): Promise<FakeTransport> {
  const files = cardFiles(options.days);
  const byPath = new Map(files.map((f) => [f.path, f]));
  const thumbs = await Promise.all([10, 90, 170, 250].map((h) => jpeg(160, 120, h, 0)));
  const boxed = await jpeg(160, 120, 40, 15);
  const full = await jpeg(1200, 800, 150, 0);
  const numberOf = (path: string) => Number(/(\d+)\.\w+$/.exec(path)?.[1] ?? 0);
  const pages = Math.ceil(files.length / PAGE);

  return createFakeTransport({
    contents_number: async () => {
      await delay(options.latency);
      return { contentsNumber: files.length, pageNumber: pages };
    },
    list_contents_page: async (args) => {
      await delay(options.latency);
      const page = Number(args.page);
      return files.slice((page - 1) * PAGE, page * PAGE);
    },
    list_contents: async () => {
      await delay(options.latency);
      return files;
    },
    load_content_info: async (args) => {
      await delay(options.latency);
      return (args.paths as string[]).map((p) => ({ path: p, size: byPath.get(p)?.size ?? null, lastModified: byPath.get(p)?.lastModified ?? null, playtime: null }));
    },
    get_thumbnail: async (args) => {
      await delay(options.latency);
      const n = numberOf(String(args.path));
      if (n % 5 === 0) return frame(boxed, 0);
      // A camera rotation of 90° arrives as 3 counter-clockwise quarter turns.
      return frame(thumbs[n % thumbs.length]!, n % 7 === 0 ? 3 : 0);
    },
    get_full_image: async (args) => {
      await delay(options.fullDelay);
      // The JPG of a pair is broken: its bytes do not decode.
      if (String(args.path).endsWith(".JPG") && numberOf(String(args.path)) % 3 === 0) return frame(new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 1, 2, 3]), 0);
      return frame(full, 0);
    },
  });
}
