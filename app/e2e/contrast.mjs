// The contrast of every text the page shows, from the colours it rendered:
// each element that holds text is measured against the ground it is drawn
// on (its own and its ancestors' backgrounds composited, a modal dialog over
// its backdrop), and texts under 4.5:1 are listed. Disabled controls and
// faded (inactive) parts are left out, as are texts over an image.
export const MIN_CONTRAST = 4.5;

/** [{text, ratio, fg, bg, where}] of every visible text that can be measured. */
export async function measureTexts(page) {
  // Colours and opacities settle after their short transitions.
  await page.waitForTimeout(300);
  return page.evaluate(measureInPage);
}

/** The measuring itself, run inside the page (a browser tab or the program's own window). */
export function measureInPage() {
  {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const g = canvas.getContext("2d", { willReadFrequently: true });
    // The canvas turns any CSS colour (oklch, color-mix results) into sRGB.
    const rgba = (css) => {
      g.clearRect(0, 0, 1, 1);
      g.fillStyle = "#000";
      g.fillStyle = css;
      g.fillRect(0, 0, 1, 1);
      const [r, gr, b, a] = g.getImageData(0, 0, 1, 1).data;
      return [r, gr, b, a / 255];
    };
    const over = (top, under) => {
      const a = top[3] + under[3] * (1 - top[3]);
      if (a === 0) return [0, 0, 0, 0];
      const mix = (i) => (top[i] * top[3] + under[i] * under[3] * (1 - top[3])) / a;
      return [mix(0), mix(1), mix(2), a];
    };
    const lum = ([r, gr, b]) => {
      const lin = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(gr) + 0.0722 * lin(b);
    };
    const ratio = (a, b) => {
      const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
      return (x + 0.05) / (y + 0.05);
    };
    const pageGround = rgba(getComputedStyle(document.documentElement).backgroundColor);
    /** The ground under an element, or null where an image or gradient lies under it. */
    const groundOf = (el) => {
      const layers = [];
      for (let at = el; at; at = at.parentElement) {
        const cs = getComputedStyle(at);
        if (cs.backgroundImage !== "none" && at !== document.documentElement) return null;
        const bg = rgba(cs.backgroundColor);
        if (bg[3] > 0) layers.push(bg);
        if (bg[3] >= 1) break;
        if (at.tagName === "DIALOG" && at.open) {
          const backdrop = rgba(getComputedStyle(at, "::backdrop").backgroundColor);
          if (backdrop[3] > 0) layers.push(backdrop);
          // Under the backdrop: the page itself.
          break;
        }
      }
      return layers.reduceRight((under, top) => over(top, under), [...pageGround.slice(0, 3), 1]);
    };
    const faded = (el) => {
      for (let at = el; at; at = at.parentElement) {
        if (at.matches?.(":disabled, [aria-disabled=true]")) return true;
        if (Number(getComputedStyle(at).opacity) < 1) return true;
      }
      return false;
    };
    const describe = (el) => {
      const cls = typeof el.className === "string" && el.className ? `.${el.className.trim().split(/\s+/).join(".")}` : "";
      const parent = el.parentElement;
      const pcls = parent && typeof parent.className === "string" && parent.className ? `.${parent.className.trim().split(/\s+/)[0]}` : "";
      return `${parent?.tagName.toLowerCase() ?? ""}${pcls} > ${el.tagName.toLowerCase()}${cls}`;
    };
    const all = [];
    const seen = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent.trim();
      const el = node.parentElement;
      if (!text || !el || seen.has(el)) continue;
      seen.add(el);
      const cs = getComputedStyle(el);
      const box = el.getBoundingClientRect();
      if (box.width < 2 || box.height < 2 || cs.visibility !== "visible" || el.closest(".sr-only, [hidden], svg")) continue;
      if (box.bottom < 0 || box.top > innerHeight || box.right < 0 || box.left > innerWidth) continue;
      if (faded(el)) continue;
      const ground = groundOf(el);
      if (!ground) continue;
      const fg = over(rgba(cs.color), ground);
      const r = ratio(fg, ground);
      all.push({ text: text.slice(0, 40), ratio: Math.round(r * 100) / 100, fg: fg.map(Math.round).slice(0, 3).join(","), bg: ground.map(Math.round).slice(0, 3).join(","), where: describe(el) });
    }
    return all;
  }
}

/** The measured texts under the minimum, as readable lines. */
export function lowContrast(measured, min = MIN_CONTRAST) {
  return measured.filter((m) => m.ratio < min).map((m) => `"${m.text}" ${m.ratio}:1 (${m.fg} on ${m.bg}) at ${m.where}`);
}
