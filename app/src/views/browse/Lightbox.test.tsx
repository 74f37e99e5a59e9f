// @vitest-environment happy-dom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render } from "../common/render.test-support";
import { FormatFilter } from "./FormatFilter";
import { Lightbox } from "./Lightbox";
import type { FullPreview } from "./contentView";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const waiting = (photoKey: string, thumbUrl: string | null = "blob:thumb"): FullPreview => ({ photoKey, url: thumbUrl, source: null, thumbUrl });
const shown = (photoKey: string, path = `${photoKey}.JPG`): FullPreview => ({
  photoKey,
  url: `blob:${path}`,
  source: { path, kind: "main" },
  thumbUrl: "blob:thumb",
});
const advance = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
const box = (root: HTMLElement) => root.querySelector<HTMLElement>(".lightbox");

describe("Lightbox", () => {
  it("shows the thumbnail while waiting and the slow hint at 1.5 s, not before", () => {
    const view = render(<Lightbox view={waiting("A")} onClose={() => {}} onDecodeFailed={() => {}} />);
    expect(box(view.container)?.dataset.placeholder).toBe("true");
    expect(view.container.querySelector(".lightbox__img")).toBeNull();
    advance(1499);
    expect(box(view.container)?.dataset.slow).toBe("false");
    advance(1);
    expect(box(view.container)?.dataset.slow).toBe("true");
    expect(view.container.querySelector(".lightbox__wait")?.getAttribute("aria-label")).toBe("正在取完整图（相机慢时可能要等一会儿）");
    view.unmount();
  });

  it("starts the hint afresh for another photo, and never once this photo showed a full image", () => {
    const view = render(<Lightbox view={waiting("A")} onClose={() => {}} onDecodeFailed={() => {}} />);
    advance(1000);
    view.rerender(<Lightbox view={waiting("B")} onClose={() => {}} onDecodeFailed={() => {}} />);
    advance(1000);
    expect(box(view.container)?.dataset.slow).toBe("false");
    advance(500);
    expect(box(view.container)?.dataset.slow).toBe("true");
    view.rerender(<Lightbox view={shown("B")} onClose={() => {}} onDecodeFailed={() => {}} />);
    expect(box(view.container)?.dataset.source).toBe("B.JPG|main");
    // Its next source is on its way: the URL is gone for a moment, no hint.
    view.rerender(<Lightbox view={{ ...shown("B"), url: null, source: null }} onClose={() => {}} onDecodeFailed={() => {}} />);
    advance(3000);
    expect(box(view.container)?.dataset.slow).toBe("false");
    view.unmount();
  });

  it("reports an image that does not render, and closes on Escape", () => {
    const failed = vi.fn();
    const close = vi.fn();
    const view = render(<Lightbox view={shown("A")} onClose={close} onDecodeFailed={failed} />);
    act(() => {
      view.container.querySelector(".lightbox__img")!.dispatchEvent(new Event("error"));
    });
    expect(failed).toHaveBeenCalledTimes(1);
    act(() => {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    expect(close).toHaveBeenCalledTimes(1);
    view.unmount();
  });

  it("keeps focus inside while open and gives it back to the tile that opened it", () => {
    const page = document.createElement("div");
    page.innerHTML = `<button id="tile">tile</button><button id="rail">rail</button>`;
    document.body.appendChild(page);
    const tile = page.querySelector<HTMLButtonElement>("#tile")!;
    const rail = page.querySelector<HTMLButtonElement>("#rail")!;
    tile.focus();
    const view = render(<Lightbox view={shown("A")} onClose={() => {}} onDecodeFailed={() => {}} />);
    const closeButton = () => view.container.querySelector<HTMLElement>(".lightbox__close");
    expect(document.activeElement).toBe(closeButton());
    const tab = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    act(() => void document.activeElement!.dispatchEvent(tab));
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(closeButton());
    // Focus that lands behind the veil anyway comes back.
    act(() => rail.focus());
    expect(document.activeElement).toBe(closeButton());
    view.rerender(<Lightbox view={null} onClose={() => {}} onDecodeFailed={() => {}} />);
    expect(document.activeElement).toBe(tile);
    view.unmount();
    page.remove();
  });
});

describe("FormatFilter", () => {
  it("takes Escape for its open menu before anything else sees it", () => {
    const later = vi.fn();
    window.addEventListener("keydown", later);
    const view = render(<FormatFilter value="all" onChange={() => {}} blocked={false} onBlocked={() => {}} />);
    act(() => view.container.querySelector<HTMLButtonElement>(".format-filter__trigger")!.click());
    expect(view.container.querySelector("[role=listbox]")).not.toBeNull();
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    expect(view.container.querySelector("[role=listbox]")).toBeNull();
    expect(later).not.toHaveBeenCalled();
    window.removeEventListener("keydown", later);
    view.unmount();
  });

  it("is driven by keys: arrows move, Enter chooses, Escape closes, and focus returns to the trigger", () => {
    const changed = vi.fn();
    const view = render(<FormatFilter value="raw" onChange={changed} blocked={false} onBlocked={() => {}} />);
    const trigger = view.container.querySelector<HTMLButtonElement>(".format-filter__trigger")!;
    const key = (key: string) =>
      act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));
    const focused = () => document.activeElement?.textContent;
    trigger.focus();
    key("ArrowDown");
    // Opening puts focus on the current option.
    expect(view.container.querySelector("[role=listbox]")).not.toBeNull();
    expect(document.activeElement?.getAttribute("role")).toBe("option");
    expect(focused()).toBe("RAW");
    key("ArrowDown");
    expect(focused()).toBe("JPEG/HEIF");
    key("ArrowDown");
    expect(focused()).toBe("所有格式");
    key("ArrowUp");
    key("End");
    expect(focused()).toBe("JPEG/HEIF");
    key("Home");
    expect(focused()).toBe("所有格式");
    key("Enter");
    expect(changed).toHaveBeenCalledWith("all");
    expect(view.container.querySelector("[role=listbox]")).toBeNull();
    expect(document.activeElement).toBe(trigger);
    key("ArrowUp");
    expect(focused()).toBe("JPEG/HEIF");
    key("Escape");
    expect(view.container.querySelector("[role=listbox]")).toBeNull();
    expect(document.activeElement).toBe(trigger);
    expect(changed).toHaveBeenCalledTimes(1);
    view.unmount();
  });

  it("while blocked, shows the notice instead of opening", () => {
    const blocked = vi.fn();
    const view = render(<FormatFilter value="raw" onChange={() => {}} blocked onBlocked={blocked} />);
    act(() => view.container.querySelector<HTMLButtonElement>(".format-filter__trigger")!.click());
    expect(blocked).toHaveBeenCalledTimes(1);
    expect(view.container.querySelector("[role=listbox]")).toBeNull();
    expect(view.container.querySelector(".format-filter__trigger")?.textContent).toContain("RAW");
    view.unmount();
  });
});
