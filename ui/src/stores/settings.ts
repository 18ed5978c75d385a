// The user's preferences (kept in the store format, version 1).
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { STORAGE_KEYS, storeStorage } from "./storage";

export interface GeneralSettings {
  autoRefreshTree: boolean;
  confirmDelete: boolean;
  excludePatterns: string[];
  autoInstallMissingPackages: boolean;
}
export interface AppearanceSettings {
  fontSize: number;
}
export interface EditorSettings {
  fontSize: number;
  tabSize: number;
  minimap: boolean;
  wordWrap: boolean;
  autoSave: boolean;
  lineNumbers: boolean;
  renderWhitespace: "none" | "all";
  renderControlCharacters: boolean;
}
export interface SettingsGroups {
  general: GeneralSettings;
  appearance: AppearanceSettings;
  editor: EditorSettings;
}
export interface SettingsState extends SettingsGroups {
  setGeneral: (patch: Partial<GeneralSettings>) => void;
  setAppearance: (patch: Partial<AppearanceSettings>) => void;
  setEditor: (patch: Partial<EditorSettings>) => void;
}

export const DEFAULT_SETTINGS: SettingsGroups = {
  general: {
    autoRefreshTree: true,
    confirmDelete: true,
    excludePatterns: ["build", "target", "node_modules", ".git", ".tmp", "dist", "out"],
    autoInstallMissingPackages: false,
  },
  appearance: { fontSize: 13 },
  editor: {
    fontSize: 13,
    tabSize: 2,
    minimap: false,
    wordWrap: false,
    autoSave: false,
    lineNumbers: true,
    renderWhitespace: "none",
    renderControlCharacters: false,
  },
};

// Each group is the default group overlaid key by key with the stored one;
// other stored top-level keys are ignored.
export function mergeSettings(stored: unknown, current: SettingsGroups): SettingsGroups {
  const s = (stored && typeof stored === "object" ? stored : {}) as Partial<Record<keyof SettingsGroups, unknown>>;
  const group = <K extends keyof SettingsGroups>(k: K): SettingsGroups[K] => {
    const g = s[k];
    return g && typeof g === "object" && !Array.isArray(g)
      ? ({ ...current[k], ...(g as object) } as SettingsGroups[K])
      : current[k];
  };
  return { general: group("general"), appearance: group("appearance"), editor: group("editor") };
}

export const useSettingsStore = create<SettingsState>()(
  persist(
    (set) => ({
      ...DEFAULT_SETTINGS,
      setGeneral: (patch) => set((s) => ({ general: { ...s.general, ...patch } })),
      setAppearance: (patch) => set((s) => ({ appearance: { ...s.appearance, ...patch } })),
      setEditor: (patch) => set((s) => ({ editor: { ...s.editor, ...patch } })),
    }),
    {
      name: STORAGE_KEYS.settings,
      version: 1,
      storage: storeStorage,
      partialize: (s) => ({ general: s.general, appearance: s.appearance, editor: s.editor }),
      merge: (stored, current) => ({ ...current, ...mergeSettings(stored, current) }),
    },
  ),
);
