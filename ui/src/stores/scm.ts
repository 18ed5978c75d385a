// Source-control state of the open project, kept fresh by polling its root
// every 2 s from the opening of the project.
import { create } from "zustand";
import { scmBranches, scmIsRepo, scmLog, scmStatus } from "../commands";
import type { ScmBranch, ScmLogEntry, ScmStatus } from "../contract/records";
import { errorText } from "../lib/errors";

export const SCM_POLL_MS = 2000;

export interface ScmState {
  isRepo: boolean;
  status: ScmStatus | null;
  branches: ScmBranch[];
  log: ScmLogEntry[];
  loading: boolean;
  error: string | null;
  // Polls the root: stops any earlier polling, refreshes at once, then every 2 s.
  start: (root: string) => void;
  stop: () => void;
  refresh: () => Promise<void>;
}

// A refresh failure that means the project folder is gone.
const GONE = ["not a directory", "failed to access a directory", "does not exist", "no such file or directory", "路径不存在"];
export function folderIsGone(message: string): boolean {
  const m = message.toLowerCase();
  return GONE.some((p) => m.includes(p));
}

let polledRoot: string | null = null;
let timer: ReturnType<typeof setInterval> | null = null;

export const useScmStore = create<ScmState>()((set, get) => ({
  isRepo: false,
  status: null,
  branches: [],
  log: [],
  loading: false,
  error: null,
  start: (root) => {
    get().stop();
    polledRoot = root;
    void get().refresh();
    timer = setInterval(() => void get().refresh(), SCM_POLL_MS);
  },
  stop: () => {
    polledRoot = null;
    if (timer !== null) clearInterval(timer);
    timer = null;
    set({ isRepo: false, status: null, branches: [], log: [], error: null });
  },
  refresh: async () => {
    const root = polledRoot;
    if (root === null) return;
    set({ loading: true, error: null });
    try {
      const [isRepo, branches] = await Promise.all([scmIsRepo(root), scmBranches(root)]);
      if (!isRepo) {
        if (polledRoot === root) set({ isRepo: false, status: null, branches, loading: false, error: null });
        return;
      }
      const [status, log] = await Promise.all([scmStatus(root), scmLog(root, 50).catch(() => [])]);
      if (polledRoot === root) set({ isRepo: true, status, branches, log, loading: false, error: null });
    } catch (e) {
      if (polledRoot !== root) return;
      const text = errorText(e);
      if (folderIsGone(text)) get().stop();
      else set({ loading: false, error: text });
    }
  },
}));
