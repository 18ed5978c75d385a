// The side panel's view and whether it is collapsed (kept), and the badges.
import { create } from "zustand";
import { STORAGE_KEYS, readJson, writeItem } from "./storage";

export type SideView = "explorer" | "search" | "scm" | "dependencies";
// A stored "compile" is taken as it is: the side panel then shows the
// explorer and no top item is highlighted.
export type StoredView = SideView | "compile";

const KNOWN_VIEWS: readonly string[] = ["explorer", "search", "scm", "compile", "dependencies"];

export interface ActivityState {
  view: StoredView;
  collapsed: boolean;
  searchBadge: number;
  scmBadge: number;
  setView: (view: StoredView) => void;
  toggleView: (view: StoredView) => void;
  setCollapsed: (collapsed: boolean) => void;
  setSearchBadge: (n: number) => void;
  setScmBadge: (n: number) => void;
}

// The stored pair, or the defaults for a missing or unreadable entry.
export function loadActivity(stored: unknown): { view: StoredView; collapsed: boolean } {
  if (stored && typeof stored === "object") {
    const { view, collapsed } = stored as { view?: unknown; collapsed?: unknown };
    if (typeof view === "string" && KNOWN_VIEWS.includes(view)) return { view: view as StoredView, collapsed: !!collapsed };
  }
  return { view: "explorer", collapsed: false };
}

function save(view: StoredView, collapsed: boolean) {
  writeItem(STORAGE_KEYS.activity, JSON.stringify({ view, collapsed }));
}

export const useActivityStore = create<ActivityState>()((set, get) => ({
  ...loadActivity(readJson(STORAGE_KEYS.activity)),
  searchBadge: 0,
  scmBadge: 0,
  setView: (view) => {
    set({ view });
    save(view, get().collapsed);
  },
  toggleView: (view) => {
    const s = get();
    const next = s.view === view ? { view, collapsed: !s.collapsed } : { view, collapsed: false };
    set(next);
    save(next.view, next.collapsed);
  },
  setCollapsed: (collapsed) => {
    set({ collapsed });
    save(get().view, collapsed);
  },
  setSearchBadge: (searchBadge) => set({ searchBadge }),
  setScmBadge: (scmBadge) => set({ scmBadge }),
}));
