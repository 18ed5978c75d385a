// Local storage that never throws: an unreadable entry reads as absent and a
// write that fails is ignored. Every key of the page begins "quarn-studio:".
//
// Local storage belongs to the page's origin, and the origin changes with the
// host's port (another one is taken when the remembered one is busy). So the
// host keeps a copy of the page's entries in the per-user data folder: every
// write is mirrored there, and a page that starts on an origin without any of
// its entries takes the host's copy over before the stores read them.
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
  mirror(key, value);
}

function removeItem(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // ignored
  }
  mirror(key, null);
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
  removeItem,
}));

// The storage of the resizable panels' own layout record, mirrored like the rest.
export const panelStorage = { getItem: readItem, setItem: writeItem };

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

const kept = (key: string) => key.startsWith("quarn-studio:") || key === STORAGE_KEYS.panels;

// Only a page of the host mirrors (unit tests run without one).
const inPage = typeof window !== "undefined" && typeof localStorage !== "undefined";
const platform = () => import("../platform");

// Writes go to the host together, a moment after the last one (a dragged
// divider writes many times).
let unsent: Record<string, string | null> = {};
let sendTimer: ReturnType<typeof setTimeout> | null = null;
function mirror(key: string, value: string | null): void {
  if (!inPage || !kept(key)) return;
  unsent[key] = value;
  if (sendTimer !== null) return;
  sendTimer = setTimeout(() => {
    sendTimer = null;
    const entries = unsent;
    unsent = {};
    void platform().then(({ invokeRaw }) => invokeRaw("plugin:storage|set", { entries }).catch(() => {}));
  }, 200);
}

function keptKeys(): string[] {
  try {
    return Array.from({ length: localStorage.length }, (_, i) => localStorage.key(i)).filter(
      (k): k is string => k !== null && kept(k),
    );
  } catch {
    return [];
  }
}

// At start: an origin with entries sends them all (the host's copy is then
// whole); one without takes the host's copy. The host's answer is awaited a
// short while at most.
async function carryOver(): Promise<void> {
  if (!inPage) return;
  const present = keptKeys();
  if (present.length > 0) {
    for (const k of present) mirror(k, readItem(k));
    return;
  }
  const { invokeRaw } = await platform();
  const saved = await Promise.race([
    invokeRaw<Record<string, string>>("plugin:storage|load").catch(() => null),
    new Promise<null>((resolve) => setTimeout(() => resolve(null), 1500)),
  ]);
  if (!saved || typeof saved !== "object") return;
  for (const [k, v] of Object.entries(saved)) {
    if (!kept(k) || typeof v !== "string") continue;
    try {
      localStorage.setItem(k, v);
    } catch {
      // ignored
    }
  }
}

await carryOver();
