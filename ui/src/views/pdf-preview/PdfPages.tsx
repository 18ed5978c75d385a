// The page area of the PDF preview (its own lazy chunk with pdf.js): loads
// the file whenever it is shown or the path changes, draws the current page
// into one canvas, and zooms with Ctrl+wheel.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { errorText } from "../../lib/errors";
import { appToast } from "../../lib/toast";
import { readFile } from "../../platform/fs";
import { usePdfStore } from "../../stores/pdf";
import { destroyLater, openPdf, pageFontErrors, type PDFDocumentProxy, type RenderTask } from "./pdfjs";
import { fontErrorNotice, pageCssSize, wheelZoom } from "./rules";

// Space between the page and the area's edges, in CSS pixels.
const PAD = 16;

export default function PdfPages() {
  const pdfPath = usePdfStore((s) => s.pdfPath);
  const currentPage = usePdfStore((s) => s.currentPage);
  const pageCount = usePdfStore((s) => s.pageCount);
  const zoomMode = usePdfStore((s) => s.zoomMode);
  const zoomScale = usePdfStore((s) => s.zoomScale);

  const container = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const doc = useRef<PDFDocumentProxy | null>(null);
  // The file `doc` was read from.
  const docPath = useRef<string | null>(null);
  const task = useRef<RenderTask | null>(null);
  // What the canvas shows, once a drawing has finished.
  const drawn = useRef<{ doc: PDFDocumentProxy; page: number; width: number; height: number } | null>(null);
  const effectiveScale = useRef(1);
  const drawSerial = useRef(0);
  const [size, setSize] = useState({ width: 0, height: 0 });
  // Bumped when a document arrives or a redraw is asked for.
  const [loads, setLoads] = useState(0);
  const [rendering, setRendering] = useState(false);
  const [hasDoc, setHasDoc] = useState(false);
  // The fonts of the drawn page that could not be loaded (their reasons).
  const [fontErrors, setFontErrors] = useState<string[]>([]);

  // The content size of the area (without scroll bars), kept current.
  useLayoutEffect(() => {
    const el = container.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // The viewer going away drops its document and any drawing.
  useEffect(
    () => () => {
      task.current?.cancel();
      task.current = null;
      if (doc.current) destroyLater(doc.current);
      doc.current = null;
    },
    [],
  );

  // Loading.
  useEffect(() => {
    let superseded = false;
    const forget = () => {
      task.current?.cancel();
      task.current = null;
      if (doc.current) destroyLater(doc.current);
      doc.current = null;
      docPath.current = null;
      // What the canvas shows belongs to the last file: it no longer counts
      // as drawn, so nobody takes it for a page of the new one.
      drawn.current = null;
      const c = canvas.current;
      if (c) {
        delete c.dataset.renderedPage;
        delete c.dataset.renderedPath;
      }
    };
    // One document at a time: the last file's goes as this one is read.
    forget();
    setHasDoc(false);
    setFontErrors([]);
    if (!pdfPath) return;
    void (async () => {
      let opened: PDFDocumentProxy;
      try {
        const bytes = await readFile(pdfPath);
        if (superseded) return;
        opened = await openPdf(bytes);
      } catch (e) {
        if (!superseded) appToast.error("加载 PDF 失败", { copyValue: errorText(e) });
        return;
      }
      if (superseded || usePdfStore.getState().pdfPath !== pdfPath) {
        destroyLater(opened);
        return;
      }
      doc.current = opened;
      docPath.current = pdfPath;
      setHasDoc(true);
      usePdfStore.getState().setPageCount(opened.numPages);
      setLoads((n) => n + 1);
      requestAnimationFrame(() =>
        requestAnimationFrame(() => {
          const el = container.current;
          if (superseded || !el || el.clientWidth === 0 || el.clientHeight === 0) return;
          usePdfStore.getState().setZoomMode("fit-width");
          setLoads((n) => n + 1);
        }),
      );
    })();
    return () => {
      superseded = true;
    };
  }, [pdfPath]);

  // Drawing.
  useEffect(() => {
    const d = doc.current;
    const c = canvas.current;
    if (!d || !c || size.width <= 0 || size.height <= 0) return;
    if (currentPage < 1 || currentPage > d.numPages) return;
    const serial = ++drawSerial.current;
    setRendering(true);
    void (async () => {
      try {
        const page = await d.getPage(currentPage);
        if (serial !== drawSerial.current) return;
        const base = page.getViewport({ scale: 1 });
        const css = pageCssSize(zoomMode, zoomScale, base.width, base.height, size.width - 2 * PAD, size.height - 2 * PAD);
        if (!css) return;
        effectiveScale.current = css.width / base.width;
        const ratio = window.devicePixelRatio || 1;
        const viewport = page.getViewport({ scale: (css.width * ratio) / base.width });
        const width = Math.floor(viewport.width);
        const height = Math.floor(viewport.height);
        c.style.width = `${Math.floor(css.width)}px`;
        c.style.height = `${Math.floor(css.height)}px`;
        // The canvas already shows exactly this (a redraw after loading at
        // an unchanged size): nothing to clear and draw again.
        const target = { doc: d, page: currentPage, width, height };
        const last = drawn.current;
        if (last && !task.current && last.doc === d && last.page === currentPage && last.width === width && last.height === height)
          return;
        task.current?.cancel();
        drawn.current = null;
        delete c.dataset.renderedPage;
        delete c.dataset.renderedPath;
        setFontErrors([]);
        if (c.width !== width) c.width = width;
        if (c.height !== height) c.height = height;
        const ctx = c.getContext("2d");
        if (!ctx) return;
        ctx.clearRect(0, 0, c.width, c.height);
        const t = page.render({ canvas: c, canvasContext: ctx, viewport });
        task.current = t;
        await t.promise;
        if (task.current === t) task.current = null;
        if (serial !== drawSerial.current) return;
        const errors = await pageFontErrors(page).catch(() => []);
        if (serial !== drawSerial.current) return;
        if (errors.length > 0) console.warn("[pdfjs] fonts not drawn on page", currentPage, errors);
        setFontErrors(errors);
        drawn.current = target;
        c.dataset.renderedPage = String(currentPage);
        c.dataset.renderedPath = docPath.current ?? "";
      } catch (e) {
        if ((e as { name?: string } | null)?.name !== "RenderingCancelledException") console.error("render page failed", e);
      } finally {
        if (serial === drawSerial.current) setRendering(false);
      }
    })();
  }, [loads, currentPage, zoomMode, zoomScale, pageCount, size.width, size.height]);

  // Ctrl (or Command) + wheel zooms; other wheel events scroll. A listener
  // of its own, because React's wheel listeners cannot prevent the default.
  useEffect(() => {
    const el = container.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      if (!e.ctrlKey && !e.metaKey) return;
      e.preventDefault();
      const s = usePdfStore.getState();
      const base = s.zoomMode === "custom" ? s.zoomScale : effectiveScale.current;
      s.setZoomScale(wheelZoom(base, e.deltaY));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }, []);

  return (
    <div className="relative min-h-0 flex-1 bg-[#e4e4e4] dark:bg-muted">
      <div ref={container} data-testid="pdf-container" data-rendering={rendering} className="size-full overflow-auto">
        <div className="flex min-h-full w-max min-w-full items-center justify-center" style={{ padding: PAD }}>
          <canvas
            ref={canvas}
            data-testid="pdf-canvas"
            className="block bg-white shadow-lg"
            style={{ display: hasDoc ? undefined : "none" }}
          />
          {!pdfPath && <span className="text-sm text-muted-foreground">请先选择 PDF</span>}
        </div>
      </div>
      {fontErrors.length > 0 && (
        <div
          role="status"
          data-testid="pdf-font-errors"
          title={fontErrors.join("\n")}
          className="absolute top-2 left-4 max-w-[calc(100%-8rem)] truncate rounded border border-yellow-500/50 bg-yellow-50 px-2 py-0.5 text-xs text-yellow-800 shadow-sm dark:bg-yellow-950/90 dark:text-yellow-200"
        >
          ⚠ {fontErrorNotice(fontErrors.length)}
        </div>
      )}
      {rendering && (
        <div className="pointer-events-none absolute top-2 right-4 rounded bg-background/80 px-2 py-0.5 text-xs text-muted-foreground">
          渲染中…
        </div>
      )}
    </div>
  );
}
