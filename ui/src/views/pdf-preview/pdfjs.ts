// pdf.js, loaded with the preview's own chunk: the worker set-up (a module
// worker from the page's assets, created once per page life), opening a
// document from bytes with a time limit, and the fonts a drawn page could not
// use. No code is ever built from a string (`isEvalSupported` off), as the
// page's content policy forbids it.
import {
  getDocument,
  GlobalWorkerOptions,
  OPS,
  type PDFDocumentLoadingTask,
  type PDFDocumentProxy,
  type PDFPageProxy,
} from "pdfjs-dist/legacy/build/pdf.mjs";
import { LOAD_TIMEOUT_MS, LOAD_TIMEOUT_TEXT } from "./rules";

export type { PDFDocumentProxy, PDFPageProxy, RenderTask } from "pdfjs-dist/legacy/build/pdf.mjs";

// pdf.js's files among the page's assets: the worker, the predefined CMaps
// (packed) and the data of the standard fonts.
export const WORKER_SRC = "/pdfjs/pdf.worker.min.mjs";
export const CMAP_URL = "/pdfjs/cmaps/";
export const STANDARD_FONT_DATA_URL = "/pdfjs/standard_fonts/";

let workerSetUp = false;

export function setUpWorker(): void {
  if (workerSetUp) return;
  workerSetUp = true;
  GlobalWorkerOptions.workerSrc = WORKER_SRC;
  if (typeof Worker === "undefined") {
    console.warn("[pdfjs] Worker API unavailable; using pdfjs fallback loader");
    return;
  }
  try {
    const worker = new Worker(WORKER_SRC, { type: "module" });
    worker.addEventListener("error", (e) =>
      console.error("[pdfjs] worker error:", e.message ?? "", e.filename ?? "", e.lineno ?? ""),
    );
    GlobalWorkerOptions.workerPort = worker;
  } catch (e) {
    console.warn("[pdfjs] could not create module Worker; falling back to pdfjs loader:", e);
  }
}

// A loading task that is being destroyed must be gone before the shared
// worker port takes the next document.
let destroying: Promise<unknown> = Promise.resolve();

export function destroyLater(target: { destroy: () => Promise<unknown> | void }): void {
  destroying = destroying.then(() => target.destroy()).catch(() => {});
}

// Opens a document from a copy of `bytes` (pdf.js takes the buffer it is
// given); fails with the time-out text when the worker does not answer.
export async function openPdf(bytes: Uint8Array, timeoutMs = LOAD_TIMEOUT_MS): Promise<PDFDocumentProxy> {
  setUpWorker();
  await destroying;
  // This pdf.js compiles nothing from strings any more and ignores the flag;
  // it stays so that no version that still could ever does.
  const params = {
    data: bytes.slice(),
    isEvalSupported: false,
    cMapUrl: CMAP_URL,
    cMapPacked: true,
    standardFontDataUrl: STANDARD_FONT_DATA_URL,
  };
  const task: PDFDocumentLoadingTask = getDocument(params);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(LOAD_TIMEOUT_TEXT)), timeoutMs);
  });
  try {
    return await Promise.race([task.promise, timeout]);
  } catch (e) {
    destroyLater(task);
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

// The fonts with which a page shows text that can be seen and that pdf.js
// could not load (that text is not drawn), each as the reason pdf.js gave
// (its name when it gave none); empty when every such font loaded. A font
// used only for invisible text (render mode 3, as an OCR layer under a scan)
// does not count: neither pdf.js nor poppler draws that text. The document
// keeps a font that failed as that reason in place of the font; the page's
// operators are asked for only when the document holds such a font.
const failedFont = (data: unknown) => data === undefined || data === null || typeof data === "string";

const INVISIBLE_TEXT = 3;
const SHOW_TEXT: ReadonlySet<number> = new Set([OPS.showText, OPS.showSpacedText, OPS.nextLineShowText, OPS.nextLineSetSpacingShowText]);
// Operators that save the graphics state (the font and the text render mode
// with it) and those that restore it.
const SAVES: ReadonlySet<number> = new Set([OPS.save, OPS.paintFormXObjectBegin, OPS.beginGroup, OPS.beginAnnotation]);
const RESTORES: ReadonlySet<number> = new Set([OPS.restore, OPS.paintFormXObjectEnd, OPS.endGroup, OPS.endAnnotation]);

export async function pageFontErrors(page: PDFPageProxy): Promise<string[]> {
  const fonts = page.commonObjs;
  if (![...fonts].some(([, data]) => failedFont(data))) return [];
  const ops = await page.getOperatorList();
  const errors = new Set<string>();
  let state = { font: null as string | null, mode: 0 };
  const saved: (typeof state)[] = [];
  ops.fnArray.forEach((fn, i) => {
    const args = ops.argsArray[i] as unknown[] | null;
    if (SAVES.has(fn)) saved.push({ ...state });
    else if (RESTORES.has(fn)) state = saved.pop() ?? state;
    else if (fn === OPS.setFont) state.font = typeof args?.[0] === "string" ? args[0] : null;
    else if (fn === OPS.setTextRenderingMode) state.mode = typeof args?.[0] === "number" ? args[0] : 0;
    else if (SHOW_TEXT.has(fn) && state.mode !== INVISIBLE_TEXT && state.font !== null && fonts.has(state.font)) {
      const data: unknown = fonts.get(state.font);
      if (failedFont(data)) errors.add(typeof data === "string" && data !== "" ? data : state.font);
    }
  });
  return [...errors];
}
