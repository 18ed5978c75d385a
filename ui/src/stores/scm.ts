// Source-control state of the open project, kept fresh by polling its root
// every 2 s from the opening of the project. Polls never overlap: the next one
// is planned when the last has answered, and none runs while the page is hidden.
// A poll keeps every part of the state that its answers did not change (the
// very same objects), so an unchanged repository re-renders nothing; and it
// does not raise `loading`, which a refresh asked for (the refresh button,
// the start, an action) does. A poll that failed is followed by the next one
// later and later (up to 30 s), or at once when something in the project's
// `.git` changes: a repository that cannot be read is not read again and
// again to the same end.
import { create } from "zustand";
import {
  scmBranches,
  scmCommit,
  scmFetch,
  scmInit,
  scmIsRepo,
  scmLog,
  scmPull,
  scmPush,
  scmShow,
  scmStage,
  scmStatus,
  scmUnstage,
} from "../commands";
import type { ScmBranch, ScmLogEntry, ScmStatus } from "../contract/records";
import { errorText } from "../lib/errors";
import { hold, holdTimeout, type Disposable, type Service } from "../lib/disposable";
import { keepEqual } from "../lib/keepEqual";
import { appToast } from "../lib/toast";
import { fs } from "../platform";
import { changeFilePath, slashed, workTreeRoot } from "../lib/scmPaths";
import { useActivityStore } from "./activity";
import { languageOf, useEditorStore } from "./editor";
import { STORAGE_KEYS, readJson, writeItem } from "./storage";

export const SCM_POLL_MS = 2000;
// The longest wait after failed polls.
export const SCM_BACKOFF_MAX_MS = 30_000;

// The wait before the next poll after `failures` failed ones in a row.
export function pollDelay(failures: number): number {
  return failures === 0 ? SCM_POLL_MS : Math.min(SCM_POLL_MS * 2 ** failures, SCM_BACKOFF_MAX_MS);
}
export const HISTORY_LIMIT = 20;

// The message first, then the old history without it, at most 20 entries.
export function pushHistory(history: readonly string[], message: string): string[] {
  return [message, ...history.filter((m) => m !== message)].slice(0, HISTORY_LIMIT);
}

// A stored history: a JSON list of texts; anything else is empty.
export function parseHistory(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((m): m is string => typeof m === "string").slice(0, HISTORY_LIMIT) : [];
}

export type ScmSubview = "changes" | "history";

export interface ScmState {
  isRepo: boolean;
  // Whether the polled root has been read once (until then nothing is known
  // of its repository).
  checked: boolean;
  status: ScmStatus | null;
  branches: ScmBranch[];
  log: ScmLogEntry[];
  loading: boolean;
  error: string | null;
  commitMessage: string;
  commitHistory: string[];
  historyIndex: number;
  committing: boolean;
  busy: boolean;
  activeSubview: ScmSubview;
  // The frame's poller (null until the frame has made one).
  poller: ScmPoller | null;
  // Polls the root: stops any earlier polling, refreshes at once, then every 2 s.
  start: (root: string) => void;
  stop: () => void;
  refresh: () => Promise<void>;
  init: () => Promise<void>;
  stage: (paths: string[]) => Promise<void>;
  stageAll: () => Promise<void>;
  unstage: (paths: string[]) => Promise<void>;
  unstageAll: () => Promise<void>;
  // Answers the short hash, or null when nothing was committed.
  commit: (message: string) => Promise<string | null>;
  push: () => Promise<void>;
  pull: () => Promise<void>;
  fetch: () => Promise<void>;
  setCommitMessage: (message: string) => void;
  historyPrev: () => void;
  historyNext: () => void;
  setSubview: (view: ScmSubview) => void;
}

// A refresh failure that means the project folder is gone.
const GONE = ["not a directory", "failed to access a directory", "does not exist", "no such file or directory", "路径不存在"];
export function folderIsGone(message: string): boolean {
  const m = message.toLowerCase();
  return GONE.some((p) => m.includes(p));
}

// The root being polled, null when none is.
const polledRoot = () => useScmStore.getState().poller?.root() ?? null;

const pageHidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";

export interface ScmPoller extends Service<[root: string]> {
  // The root being polled, null when stopped.
  root(): string | null;
  // A refresh now: asked while one runs, one more follows it. `loud` shows
  // `loading` for it.
  refresh(loud: boolean): Promise<void>;
  // Something in the polled folder's `.git` changed: after failed polls, the
  // next one comes at once.
  gitChanged(): void;
}

// Polls a root every 2 s into `useScmStore`, which it joins at creation (the
// store's `start`, `stop` and `refresh` go through it); polling pauses while
// the page is hidden. The frame owns it.
export function createScmPoller(): ScmPoller {
  let polled: string | null = null;
  let timer: Disposable | null = null;
  // Each start begins a new generation; a poll of an older one plans nothing.
  let generation = 0;
  // The refresh running now, and whether another was asked for meanwhile.
  let running: Promise<void> | null = null;
  let again = false;
  // Whether the next refresh of the loop shows `loading` (one was asked for,
  // not only polled).
  let shown = false;
  let disposed = false;
  // Failed refreshes in a row: the next poll waits longer.
  let failures = 0;

  function clearTimer() {
    timer?.dispose();
    timer = null;
  }

  // A refresh now, then the next poll planned (for generation `gen` only).
  function pollNow(loud: boolean, gen = generation) {
    void refreshLoop(loud).finally(() => planPoll(gen));
  }

  function planPoll(gen: number) {
    clearTimer();
    if (gen !== generation || polled === null || pageHidden()) return;
    timer = holdTimeout("the source-control poll", () => {
      timer = null;
      pollNow(false, gen);
    }, pollDelay(failures));
  }

  function onVisibility() {
    if (pageHidden()) clearTimer();
    else if (polled !== null && timer === null) pollNow(false);
  }

  // One refresh at a time: asked while one runs, one more follows it.
  function refreshLoop(showLoading: boolean): Promise<void> {
    if (polled === null) return Promise.resolve();
    if (showLoading) shown = true;
    if (running) {
      again = true;
      return running;
    }
    running = (async () => {
      do {
        again = false;
        const root = polled;
        if (root === null) break;
        const loud = shown;
        shown = false;
        failures = (await refreshOnce(root, loud)) ? 0 : failures + 1;
      } while (again);
    })().finally(() => {
      running = null;
    });
    return running;
  }

  if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisibility);
  const listening = hold("the source-control poller's visibility listener");
  // The activity bar's count follows every answer, whichever view is shown,
  // and goes with the project (`stop` empties the status).
  const changeCount = (s: ScmState) => s.status?.changes.length ?? 0;
  useActivityStore.getState().setScmBadge(changeCount(useScmStore.getState()));
  const unfollow = useScmStore.subscribe((s, before) => {
    if (changeCount(s) !== changeCount(before)) useActivityStore.getState().setScmBadge(changeCount(s));
  });

  const poller: ScmPoller = {
    start(root) {
      poller.stop();
      if (disposed) return;
      polled = root;
      pollNow(true);
    },
    stop() {
      polled = null;
      generation += 1;
      clearTimer();
    },
    dispose() {
      disposed = true;
      poller.stop();
      if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisibility);
      listening.dispose();
      unfollow();
      if (useScmStore.getState().poller === poller) useScmStore.setState({ poller: null });
    },
    root: () => polled,
    refresh: refreshLoop,
    gitChanged() {
      if (failures === 0 || polled === null || timer === null) return;
      clearTimer();
      pollNow(false);
    },
  };
  useScmStore.setState({ poller });
  return poller;
}

// Sets what differs from the state, keeping the parts of the answers that
// equal what the state holds; nothing differing, nothing is set.
function keep(answer: Partial<ScmState>) {
  const state = useScmStore.getState();
  const changed: Partial<ScmState> = {};
  let any = false;
  for (const key of Object.keys(answer) as (keyof ScmState)[]) {
    const value = keepEqual(state[key], answer[key]);
    if (value === state[key]) continue;
    (changed as Record<string, unknown>)[key] = value;
    any = true;
  }
  if (any) useScmStore.setState(changed);
}

// One read of the root into the store: false when it failed.
async function refreshOnce(root: string, showLoading: boolean): Promise<boolean> {
  if (showLoading) useScmStore.setState({ loading: true, error: null });
  // Once the folder is known to be a repository, a failure to read it is
  // shown as that repository's failure, never as a folder without one.
  let repository = false;
  try {
    // A folder without repository has no branches to list: that failure
    // is no error of the refresh.
    const [isRepo, branches] = await Promise.all([
      scmIsRepo(root),
      scmBranches(root).then(
        (list) => ({ list }),
        (failure: unknown) => ({ failure }),
      ),
    ]);
    if (!isRepo) {
      if (polledRoot() === root)
        keep({
          isRepo: false,
          checked: true,
          status: null,
          branches: "list" in branches ? branches.list : [],
          loading: false,
          error: null,
        });
      return true;
    }
    repository = true;
    if ("failure" in branches) throw branches.failure;
    const [status, log] = await Promise.all([scmStatus(root), scmLog(root, 50).catch(() => [])]);
    if (polledRoot() === root)
      keep({ isRepo: true, checked: true, status, branches: branches.list, log, loading: false, error: null });
    return true;
  } catch (e) {
    if (polledRoot() !== root) return true;
    const text = errorText(e);
    if (folderIsGone(text)) useScmStore.getState().stop();
    else keep({ ...(repository && { isRepo: true }), checked: true, loading: false, error: text });
    return false;
  }
}

export const useScmStore = create<ScmState>()((set, get) => {
  // Runs a write action unless another one runs: `busy` around it, the
  // failure notice on failure, `then` on success.
  async function guarded(run: (root: string) => Promise<unknown>, failure: string, then?: () => void) {
    const root = polledRoot();
    if (root === null || get().busy) return;
    set({ busy: true });
    try {
      await run(root);
      then?.();
      void get().refresh();
    } catch (e) {
      appToast.error(`${failure}: ${errorText(e)}`);
    } finally {
      set({ busy: false });
    }
  }
  const changePaths = (staged: boolean) =>
    (get().status?.changes ?? []).filter((c) => c.staged === staged).map((c) => c.path);

  return {
    isRepo: false,
    checked: false,
    status: null,
    branches: [],
    log: [],
    loading: false,
    error: null,
    commitMessage: "",
    commitHistory: parseHistory(readJson(STORAGE_KEYS.commitHistory)),
    historyIndex: -1,
    committing: false,
    busy: false,
    activeSubview: "changes",
    poller: null,
    start: (root) => {
      get().stop();
      get().poller?.start(root);
    },
    stop: () => {
      get().poller?.stop();
      set({ isRepo: false, checked: false, status: null, branches: [], log: [], error: null, commitMessage: "", committing: false });
    },
    refresh: () => get().poller?.refresh(true) ?? Promise.resolve(),
    init: async () => {
      const root = polledRoot();
      if (root === null) {
        appToast.error("无法初始化：未找到工程根目录");
        return;
      }
      set({ loading: true });
      try {
        await scmInit(root);
        appToast.success("Git 仓库已初始化");
        await get().refresh();
      } catch (e) {
        set({ loading: false });
        appToast.error(`初始化失败: ${errorText(e)}`);
      }
    },
    stage: (paths) => guarded((root) => scmStage(root, paths), "暂存失败"),
    stageAll: async () => {
      const paths = changePaths(false);
      if (paths.length > 0) await guarded((root) => scmStage(root, paths), "暂存全部失败");
    },
    unstage: (paths) => guarded((root) => scmUnstage(root, paths), "取消暂存失败"),
    unstageAll: async () => {
      const paths = changePaths(true);
      if (paths.length > 0) await guarded((root) => scmUnstage(root, paths), "取消全部暂存失败");
    },
    push: () => guarded((root) => scmPush(root), "推送失败", () => appToast.success("推送成功")),
    pull: () => guarded((root) => scmPull(root), "拉取失败", () => appToast.success("拉取成功")),
    fetch: () => guarded((root) => scmFetch(root), "获取失败", () => appToast.success("获取成功")),
    commit: async (message) => {
      const root = polledRoot();
      const text = message.trim();
      if (root === null || text === "") {
        appToast.error("请输入提交信息");
        return null;
      }
      if (get().busy) return null;
      set({ committing: true, busy: true });
      try {
        const hash = await scmCommit(root, text);
        const commitHistory = pushHistory(get().commitHistory, text);
        writeItem(STORAGE_KEYS.commitHistory, JSON.stringify(commitHistory));
        set({ commitHistory, commitMessage: "", historyIndex: -1, committing: false, busy: false });
        void get().refresh();
        appToast.success(`已提交 ${hash}`);
        return hash;
      } catch (e) {
        set({ committing: false, busy: false });
        appToast.error(`提交失败: ${errorText(e)}`);
        return null;
      }
    },
    setCommitMessage: (commitMessage) => set({ commitMessage }),
    historyPrev: () => {
      const { commitHistory, historyIndex } = get();
      const next = historyIndex + 1;
      if (next < commitHistory.length) set({ historyIndex: next, commitMessage: commitHistory[next] });
    },
    historyNext: () => {
      const { commitHistory, historyIndex } = get();
      if (historyIndex === -1) return;
      const next = historyIndex - 1;
      set({ historyIndex: next, commitMessage: next === -1 ? "" : (commitHistory[next] ?? "") });
    },
    setSubview: (activeSubview) => set({ activeSubview }),
  };
});

// The comparison tab of a change (double click on its row): the text at HEAD
// on the left (empty for a file HEAD does not hold), on the right the text of
// the open tab of the file, else the file on disk (empty when it is gone).
// The tab is not refreshed later.
export async function openChangeDiff(changePath: string): Promise<void> {
  const projectRoot = polledRoot();
  if (projectRoot === null) return;
  const path = slashed(changePath);
  const committed = await scmShow(projectRoot, path).catch(() => "");
  const id = `diff:${path}`;
  const editor = useEditorStore.getState();
  if (editor.tabs.some((t) => t.id === id)) {
    editor.setActiveTab(id);
    return;
  }
  const file = changeFilePath(workTreeRoot(useScmStore.getState().status, projectRoot), path);
  const open = editor.tabs.find((t) => !t.kind && t.path === file);
  let working = open?.content;
  if (working === undefined) {
    try {
      working = await fs.readTextFile(file);
    } catch (e) {
      const gone = await fs.exists(file).then((x) => !x, () => false);
      if (!gone) appToast.error(`读取文件失败: ${errorText(e)}`);
      working = "";
    }
  }
  const name = path.slice(path.lastIndexOf("/") + 1);
  useEditorStore.getState().openDiffTab({
    id,
    path,
    name: `diff: ${name}`,
    language: languageOf(name.includes(".") ? name.slice(name.lastIndexOf(".") + 1) : ""),
    kind: "diff",
    dirty: false,
    originalContent: committed,
    content: working,
    savedContent: working,
  });
}
