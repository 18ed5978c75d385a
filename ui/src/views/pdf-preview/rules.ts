// Sizing and zoom rules of the PDF preview.
import type { ZoomMode } from "../../stores/pdf";

export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 5;
export const ZOOM_STEP = 1.1;
export const LOAD_TIMEOUT_MS = 15_000;
export const LOAD_TIMEOUT_TEXT = "PDF 加载超时（worker 未响应，已等待 15s）";

// The drawn CSS size of a page of bw × bh (at scale 1) in a container whose
// content is cw × ch; null when nothing can be drawn.
export function pageCssSize(
  mode: ZoomMode,
  zoomScale: number,
  bw: number,
  bh: number,
  cw: number,
  ch: number,
): { width: number; height: number } | null {
  if (bw <= 1 || bh <= 1 || cw <= 1 || ch <= 1) return null;
  if (mode === "fit-width") return { width: cw, height: (cw * bh) / bw };
  if (mode === "fit-page") {
    const s = Math.min(cw / bw, ch / bh);
    return { width: bw * s, height: bh * s };
  }
  const width = bw * zoomScale;
  return { width, height: (width * bh) / bw };
}

// The scale after one Ctrl+wheel step from `base` (up: negative delta).
export function wheelZoom(base: number, deltaY: number): number {
  const b = Number.isFinite(base) && base > 0 ? base : 1;
  const next = deltaY < 0 ? b * ZOOM_STEP : b / ZOOM_STEP;
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, next));
}

// The last non-empty segment of a path split at "/" or "\".
export function fileNameOf(path: string | null): string {
  if (!path) return "PDF 预览";
  const parts = path.split(/[\\/]/).filter((s) => s !== "");
  return parts.length > 0 ? parts[parts.length - 1] : "PDF 预览";
}

export const zoomPercent = (scale: number) => `${Math.round(scale * 100)}%`;

// What the preview says over a page some of whose fonts could not be loaded.
export const fontErrorNotice = (n: number) => `此页有 ${n} 个字体无法绘制，部分文字未显示`;
