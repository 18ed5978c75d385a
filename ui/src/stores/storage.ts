// Local storage that never throws: an unreadable entry reads as absent and a
// write that fails is ignored. Every key of the page begins "quarn-studio:".
import { createJSONStorage } from "zustand/middleware";

export function readItem(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeItem(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // ignored: the value stays in memory
  }
}

export function readJson(key: string): unknown {
  const text = readItem(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

// The storage of the stores kept in the store format {"state", "version"}.
export const storeStorage = createJSONStorage(() => ({
  getItem: readItem,
  setItem: writeItem,
  removeItem: (key: string) => {
    try {
      localStorage.removeItem(key);
    } catch {
      // ignored
    }
  },
}));

export const STORAGE_KEYS = {
  theme: "quarn-studio:theme",
  ui: "quarn-studio:ui",
  activity: "quarn-studio:activity:v1",
  layout: "quarn-studio:layout:v1",
  panels: "react-resizable-panels:quarn-studio-panels",
  settings: "quarn-studio:settings",
  update: "quarn-studio:update",
  commitHistory: "quarn-studio:scm:commit-history",
} as const;
