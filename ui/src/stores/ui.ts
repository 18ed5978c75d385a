// What the main area shows, and the two bars' visibility (kept).
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { STORAGE_KEYS, storeStorage } from "./storage";

export type ViewMode = "editor" | "settings" | "compile" | "pdf-preview";

export interface UiState {
  viewMode: ViewMode;
  settingsSection: string;
  showActivityBar: boolean;
  showStatusBar: boolean;
  // The height of the bars the main area's view keeps at its bottom, which
  // notices must not cover (not kept).
  noticeLift: number;
  setNoticeLift: (px: number) => void;
  openSettings: (section?: string) => void;
  closeSettings: () => void;
  openCompile: () => void;
  closeCompile: () => void;
  openPdfPreview: () => void;
  closePdfPreview: () => void;
  setSettingsSection: (section: string) => void;
  setShowActivityBar: (show: boolean) => void;
  setShowStatusBar: (show: boolean) => void;
}

export const useUiStore = create<UiState>()(
  persist(
    (set) => ({
      viewMode: "editor",
      settingsSection: "general",
      showActivityBar: true,
      showStatusBar: true,
      noticeLift: 0,
      setNoticeLift: (noticeLift) => set({ noticeLift }),
      openSettings: (section) => set(section ? { viewMode: "settings", settingsSection: section } : { viewMode: "settings" }),
      closeSettings: () => set({ viewMode: "editor" }),
      openCompile: () => set({ viewMode: "compile" }),
      closeCompile: () => set({ viewMode: "editor" }),
      openPdfPreview: () => set({ viewMode: "pdf-preview" }),
      closePdfPreview: () => set({ viewMode: "editor" }),
      setSettingsSection: (settingsSection) => set({ settingsSection }),
      setShowActivityBar: (showActivityBar) => set({ showActivityBar }),
      setShowStatusBar: (showStatusBar) => set({ showStatusBar }),
    }),
    {
      name: STORAGE_KEYS.ui,
      version: 0,
      storage: storeStorage,
      partialize: (s) => ({ showActivityBar: s.showActivityBar, showStatusBar: s.showStatusBar }),
    },
  ),
);
