// The PDF preview: which file, which page, how it is sized (not kept).
import { create } from "zustand";

export type ZoomMode = "fit-width" | "fit-page" | "custom";

export interface PdfState {
  pdfPath: string | null;
  currentPage: number;
  pageCount: number;
  zoomMode: ZoomMode;
  zoomScale: number;
  setPdfPath: (path: string) => void;
  setPageCount: (n: number) => void;
  setCurrentPage: (p: number) => void;
  nextPage: () => void;
  prevPage: () => void;
  setZoomMode: (m: ZoomMode) => void;
  setZoomScale: (x: number) => void;
  reset: () => void;
}

const INITIAL = { pdfPath: null, currentPage: 1, pageCount: 0, zoomMode: "fit-width" as ZoomMode, zoomScale: 1 };

export const usePdfStore = create<PdfState>()((set, get) => ({
  ...INITIAL,
  setPdfPath: (pdfPath) => set({ ...INITIAL, pdfPath }),
  setPageCount: (pageCount) => set((s) => ({ pageCount, currentPage: Math.min(s.currentPage, Math.max(1, pageCount)) })),
  setCurrentPage: (p) => {
    const { pageCount } = get();
    if (!Number.isFinite(p) || p < 1 || (pageCount > 0 && p > pageCount)) return;
    set({ currentPage: Math.floor(p) });
  },
  nextPage: () => {
    const { pageCount, currentPage } = get();
    if (pageCount > 0 && currentPage >= pageCount) return;
    set({ currentPage: currentPage + 1 });
  },
  prevPage: () => {
    const { currentPage } = get();
    if (currentPage <= 1) return;
    set({ currentPage: currentPage - 1 });
  },
  setZoomMode: (zoomMode) => set({ zoomMode }),
  setZoomScale: (zoomScale) => set({ zoomScale, zoomMode: "custom" }),
  reset: () => set(INITIAL),
}));
