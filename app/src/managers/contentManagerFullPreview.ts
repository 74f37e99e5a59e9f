// The full-size preview of one photo: shown at once with its thumbnail, then
// with the first of its full-image sources that the camera delivers. Every
// fetch belongs to one opening; a result that arrives after the view closed
// or moved on is revoked and shown nowhere.

import type { FullImageKind } from "../bridge";
import { currentGroups } from "../domain/contentDerived";
import { fullImageSources, type FullImageSource } from "../domain/contentGroups";
import type { ContentContext } from "./contentManagerContext";

export interface FullPreview {
  photoKey: string;
  url: string | null;
  source: { path: string; kind: FullImageKind } | null;
  thumbUrl: string | null;
}

export class FullPreviewer {
  view: FullPreview | null = null;
  private sources: FullImageSource[] = [];
  private index = -1;
  private opening = 0;

  constructor(private readonly ctx: ContentContext) {}

  open(photoKey: string): void {
    const group = currentGroups(this.ctx.state).find((g) => g.key === photoKey);
    if (!group) return;
    this.revokeShown();
    const opening = ++this.opening;
    const preview = this.ctx.state.previews.get(group.previewSource.path);
    const thumbUrl = preview?.kind === "ready" ? preview.url : null;
    this.sources = fullImageSources(group);
    this.index = -1;
    this.view = { photoKey, url: thumbUrl, source: null, thumbUrl };
    this.ctx.changed();
    void this.tryFrom(0, opening);
  }

  close(): void {
    this.opening += 1;
    this.revokeShown();
    if (this.view !== null) {
      this.view = null;
      this.ctx.changed();
    }
  }

  /** The shown image does not render: the next source is tried. */
  decodeFailed(): void {
    if (this.view === null) return;
    void this.tryFrom(this.index + 1, this.opening);
  }

  private revokeShown(): void {
    const view = this.view;
    if (view?.source && view.url) this.ctx.deps.revokeUrl(view.url);
  }

  private async tryFrom(i: number, opening: number): Promise<void> {
    for (let at = i; ; at += 1) {
      const source = this.sources[at];
      if (!source) {
        this.close();
        this.ctx.deps.shell.reportNoFullImage();
        return;
      }
      let image: { url: string } | null = null;
      try {
        image = await this.ctx.deps.contents.fullImage(source.path, source.kind);
      } catch {
        image = null;
      }
      if (opening !== this.opening || this.view === null) {
        if (image) this.ctx.deps.revokeUrl(image.url);
        return;
      }
      if (!image) continue;
      this.revokeShown();
      this.index = at;
      this.view = { ...this.view, url: image.url, source: { path: source.path, kind: source.kind } };
      this.ctx.changed();
      return;
    }
  }
}
