// Local storage that never throws: an unreadable entry reads as absent and a
// write that fails is ignored. Every key of the page begins "quarn-studio:".
//
// Local storage belongs to the page's origin, and the origin changes with the
// host's port (another one is taken when the remembered one is busy). So the
// host keeps a copy of the page's entries in the per-user data folder: every
// write is mirrored there. Both copies keep the time each entry was written
// (a removal too); at start, before the stores read them, the page takes
// every entry of the host's copy that is newer than its own and sends the
// host every one of its own that is newer, so an origin left behind by a
// change made on another port never brings back its older settings.
import { createJSONStorage } from "zustand/middleware";

export function readItem(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

// Writes (null: removes) an entry of this origin's storage only; a write that
// fails is ignored (a store's value stays in its memory).
function setLocal(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch {
    // ignored
  }
}

export function writeItem(key: string, value: string): void {
  setLocal(key, value);
  mirror(key, value);
}

function removeItem(key: string): void {
  setLocal(key, null);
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

// When each kept entry of this origin was written (ms since the epoch), as
// {key: time}; kept itself, never mirrored.
const WRITTEN_KEY = "quarn-studio:storage-written";

const kept = (key: string) =>
  key !== WRITTEN_KEY && (key.startsWith("quarn-studio:") || key === STORAGE_KEYS.panels);

type Times = Record<string, number>;

// The times of kept entries in a saved {key: time} (anything else is passed over).
function timesOf(saved: unknown): Times {
  const out: Times = {};
  if (saved && typeof saved === "object")
    for (const [k, t] of Object.entries(saved)) if (kept(k) && Number.isSafeInteger(t)) out[k] = t as number;
  return out;
}

// Read and written whole on each write (not kept in memory), so that pages
// of the same origin never write back each other's older times.
const readTimes = (): Times => timesOf(readJson(WRITTEN_KEY));
const writeTimes = (times: Times): void => setLocal(WRITTEN_KEY, JSON.stringify(times));

// One copy of the kept entries: the values (null: removed, or never there)
// and the times they were written (absent: unknown, as in copies kept before
// times were).
export type StoredCopy = { values: Record<string, string | null>; written: Times };

// Of the page's copy and the host's, per key, the one written later wins; a
// copy that has nothing of a key loses to one that does; at the same time (or
// both unknown) the page's own stays, as it did before times were kept.
// Answers what the page takes and what it sends to the host.
export function mergeCopies(page: StoredCopy, host: StoredCopy): { take: StoredCopy; send: StoredCopy } {
  const take: StoredCopy = { values: {}, written: {} };
  const send: StoredCopy = { values: {}, written: {} };
  const keys = new Set([
    ...Object.keys(page.values),
    ...Object.keys(page.written),
    ...Object.keys(host.values),
    ...Object.keys(host.written),
  ]);
  for (const k of keys) {
    const pageValue = page.values[k] ?? null;
    const hostValue = host.values[k] ?? null;
    const pageKnows = pageValue !== null || k in page.written;
    const hostKnows = hostValue !== null || k in host.written;
    const pageTime = page.written[k] ?? 0;
    const hostTime = host.written[k] ?? 0;
    if (hostKnows && (!pageKnows || hostTime > pageTime)) {
      if (pageValue !== hostValue || pageTime !== hostTime) {
        take.values[k] = hostValue;
        take.written[k] = hostTime;
      }
    } else if (pageKnows && (pageValue !== hostValue || pageTime !== hostTime)) {
      send.values[k] = pageValue;
      send.written[k] = pageTime;
    }
  }
  return { take, send };
}

// Only a page of the host mirrors (unit tests run without one).
const inPage = typeof window !== "undefined" && typeof localStorage !== "undefined";
const platform = () => import("../platform");

// Writes go to the host together, a moment after the last one (a dragged
// divider writes many times).
let unsent: StoredCopy = { values: {}, written: {} };
let sendTimer: ReturnType<typeof setTimeout> | null = null;
function mirror(key: string, value: string | null): void {
  if (!inPage || !kept(key)) return;
  const now = Date.now();
  const times = readTimes();
  times[key] = now;
  writeTimes(times);
  unsent.values[key] = value;
  unsent.written[key] = now;
  if (sendTimer !== null) return;
  sendTimer = setTimeout(() => {
    sendTimer = null;
    const copy = unsent;
    unsent = { values: {}, written: {} };
    send(copy);
  }, 200);
}

function send(copy: StoredCopy): void {
  if (Object.keys(copy.values).length === 0) return;
  void platform().then(({ invokeRaw }) =>
    invokeRaw("plugin:storage|set", { entries: copy.values, written: copy.written }).catch(() => {}),
  );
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

// The host's copy as it answers a load: {key: text, "@written": {key: time}}.
function hostCopy(saved: unknown): StoredCopy {
  const copy: StoredCopy = { values: {}, written: {} };
  if (!saved || typeof saved !== "object") return copy;
  for (const [k, v] of Object.entries(saved)) if (kept(k) && typeof v === "string") copy.values[k] = v;
  copy.written = timesOf((saved as Record<string, unknown>)["@written"]);
  return copy;
}

// How long the start waits for the host's copy. The host answers at once
// unless the machine is very busy (seconds then); only a host that is gone
// never answers, and the page can do nothing without it in any case.
export const HOST_COPY_WAIT_MS = 30_000;

// At start: the newer of the two copies of each entry wins (see
// mergeCopies). The host's answer is awaited (a slow answer must not leave an
// origin's older copy in force); without it the page keeps its own entries
// and sends them (the host still keeps whichever copy is newer).
async function carryOver(): Promise<void> {
  if (!inPage) return;
  const own: StoredCopy = { values: {}, written: readTimes() };
  for (const k of keptKeys()) own.values[k] = readItem(k);
  const { invokeRaw } = await platform();
  let limit: ReturnType<typeof setTimeout> | undefined;
  const saved = await Promise.race([
    invokeRaw<unknown>("plugin:storage|load").catch(() => null),
    new Promise<null>((resolve) => (limit = setTimeout(() => resolve(null), HOST_COPY_WAIT_MS))),
  ]);
  clearTimeout(limit);
  const { take, send: newer } = mergeCopies(own, hostCopy(saved));
  if (Object.keys(take.values).length > 0) {
    const times = { ...own.written, ...take.written };
    for (const [k, v] of Object.entries(take.values)) setLocal(k, v);
    writeTimes(times);
  }
  send(newer);
}

await carryOver();
