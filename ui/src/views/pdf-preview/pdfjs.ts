// pdf.js, loaded with the preview's own chunk: the worker set-up (a module
// worker from the page's assets, created once per page life) and opening a
// document from bytes with a time limit. No code is ever built from a string
// (`isEvalSupported` off), as the page's content policy forbids it.
import { getDocument, GlobalWorkerOptions, type PDFDocumentLoadingTask, type PDFDocumentProxy } from "pdfjs-dist/legacy/build/pdf.mjs";
import { LOAD_TIMEOUT_MS, LOAD_TIMEOUT_TEXT } from "./rules";

export type { PDFDocumentProxy, RenderTask } from "pdfjs-dist/legacy/build/pdf.mjs";

export const WORKER_SRC = "/pdfjs/pdf.worker.min.mjs";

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
  const params = { data: bytes.slice(), isEvalSupported: false };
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
