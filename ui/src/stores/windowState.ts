// The window as the frame shows it: zoom level (never kept, 1 at start),
// full screen, maximised and pinned, as last answered by the window.
import { create } from "zustand";
import { webview, window as shellWindow } from "../platform";

export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2;
export const ZOOM_STEP = 0.1;

// Clamped to [0.5, 2] and rounded to hundredths (so 1 + 5 × 0.1 is 1.5).
export function clampZoom(level: number): number {
  const clamped = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, level));
  return Math.round(clamped * 100) / 100;
}

export interface WindowState {
  zoom: number;
  fullscreen: boolean;
  maximized: boolean;
  pinned: boolean;
  setZoom: (level: number) => Promise<void>;
  zoomBy: (direction: 1 | -1) => Promise<void>;
  resetZoom: () => Promise<void>;
  toggleFullscreen: () => Promise<boolean>;
  togglePinned: () => Promise<void>;
  // Reads the maximised, pinned and full-screen states; failures are ignored.
  refresh: (which?: { pinned?: boolean }) => Promise<void>;
}

const win = () => shellWindow.getCurrentWindow();

export const useWindowStore = create<WindowState>()((set, get) => ({
  zoom: 1,
  fullscreen: false,
  maximized: false,
  pinned: false,
  setZoom: async (level) => {
    const zoom = clampZoom(level);
    set({ zoom });
    await webview.getCurrentWebview().setZoom(zoom).catch(() => {});
  },
  zoomBy: (direction) => get().setZoom(get().zoom + direction * ZOOM_STEP),
  resetZoom: () => get().setZoom(1),
  toggleFullscreen: async () => {
    try {
      const next = !(await win().isFullscreen());
      await win().setFullscreen(next);
      set({ fullscreen: next });
      return next;
    } catch {
      return get().fullscreen;
    }
  },
  togglePinned: async () => {
    const next = !get().pinned;
    try {
      await win().setAlwaysOnTop(next);
      set({ pinned: next });
    } catch {
      // the shown state stays
    }
  },
  refresh: async (which) => {
    const w = win();
    await Promise.all([
      w.isMaximized().then((maximized) => set({ maximized }), () => {}),
      w.isFullscreen().then((fullscreen) => set({ fullscreen }), () => {}),
      which?.pinned ? w.isAlwaysOnTop().then((pinned) => set({ pinned }), () => {}) : Promise.resolve(),
    ]);
  },
}));
