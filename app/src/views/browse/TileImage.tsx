// A ready thumbnail inside its 4:3 tile: measured once per path for baked-in
// black bars and cropped to the picture, or turned by its rotation.

import { useEffect, useRef, useState, type CSSProperties } from "react";
import { whenIdle } from "./idleQueue";
import { cropAttribute, cropStyle, letterboxCrop, rotationStyle, type MeasuredCrop } from "./letterboxCrop";

/** The crops the view has measured, per preview path; a null entry means "measured, no crop". */
export interface CropStore {
  get(path: string): MeasuredCrop | null | undefined;
  set(path: string, crop: MeasuredCrop | null): void;
}

function measure(img: HTMLImageElement): MeasuredCrop | null {
  const w = img.naturalWidth;
  const h = img.naturalHeight;
  if (!w || !h) return null;
  try {
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (!ctx) return null;
    ctx.drawImage(img, 0, 0);
    const box = letterboxCrop(ctx.getImageData(0, 0, w, h));
    if (box.x === 0 && box.y === 0 && box.w === 1 && box.h === 1) return null;
    return { box, aspect: w / h };
  } catch {
    // A picture the canvas cannot read is shown uncropped.
    return null;
  }
}

interface Props {
  path: string;
  url: string;
  rotation: number;
  crops: CropStore;
  onRenderFailed(path: string, url: string): void;
}

export function TileImage({ path, url, rotation, crops, onRenderFailed }: Props) {
  const [crop, setCrop] = useState<MeasuredCrop | null>(() => crops.get(path) ?? null);
  const ref = useRef<HTMLImageElement>(null);

  const onMeasure = (img: HTMLImageElement) => {
    if (rotation % 4 !== 0 || crops.get(path) !== undefined) return;
    whenIdle(() => {
      // The tile may have scrolled away, or another tile measured this path.
      if (!img.isConnected || crops.get(path) !== undefined) return;
      const found = measure(img);
      crops.set(path, found);
      setCrop(found);
    });
  };

  // An image served from memory may be complete before React attaches onLoad.
  useEffect(() => {
    const img = ref.current;
    if (img && img.complete && img.naturalWidth > 0) onMeasure(img);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [url]);

  const turned = rotationStyle(rotation);
  const style: CSSProperties | undefined = turned ?? (crop ? cropStyle(crop.box, crop.aspect) : undefined);
  return (
    <img
      ref={ref}
      className="tile__img"
      src={url}
      alt=""
      loading="lazy"
      decoding="async"
      draggable={false}
      style={style}
      data-rotation={rotation}
      data-crop={turned ? "full" : cropAttribute(crop?.box ?? null)}
      onLoad={(e) => onMeasure(e.currentTarget)}
      onError={() => {
        URL.revokeObjectURL(url);
        onRenderFailed(path, url);
      }}
    />
  );
}
