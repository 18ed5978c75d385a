// The explorer's part in opening a project: the tree of the new root, and
// the file watcher that keeps tree and tabs in step with changes made
// outside the program.
import { hold, holdTimeout, type Disposable, type Service } from "../lib/disposable";
import { appToast } from "../lib/toast";
import { isIgnoredChange } from "../lib/tree";
import { fs } from "../platform";
import { useEditorStore } from "./editor";
import { useSettingsStore } from "./settings";

export const loadTree = (root: string) => useEditorStore.getState().loadTree(root);

// The shell gathers events for this long before it delivers them.
export const WATCH_DELAY_MS = 2000;
// Deliveries close to the previous one wait this long after it…
export const SETTLE_MS = 1500;
// …later ones this long.
export const QUICK_MS = 250;

export interface FileWatcher extends Service<[root: string]> {
  // The root being watched, null when stopped.
  root(): string | null;
  // Whether the latest start is watching, once the shell has answered.
  ready(): Promise<boolean>;
  // Deliveries handed to the tree so far (tests and benchmarks read it).
  deliveries(): number;
}

// Whether `path` lies in the `.git` folder of `root`.
export function inGitFolder(path: string, root: string): boolean {
  const p = path.replaceAll("\\", "/");
  const git = `${root.replaceAll("\\", "/").replace(/\/+$/, "")}/.git`;
  return p === git || p.startsWith(`${git}/`);
}

// Watches the open project's folder and hands the changes below it, gathered,
// to the tree and the tabs. Paths close to the previous delivery wait longer,
// so that a build writing many files is one refresh. A change in the
// project's `.git` is told to `onGitChange` (the source-control poller). The
// frame owns it.
export function createFileWatcher(onGitChange: () => void = () => {}): FileWatcher {
  let unwatch: (() => void) | null = null;
  let watchedRoot: string | null = null;
  let pending: string[] = [];
  let timer: Disposable | null = null;
  let lastDelivery = 0;
  // Guards against a watch that answers after a newer start.
  let generation = 0;
  let delivered = 0;
  let ready: Promise<boolean> = Promise.resolve(false);
  let disposed = false;

  function deliver(root: string) {
    timer = null;
    const paths = [...new Set(pending)];
    pending = [];
    lastDelivery = Date.now();
    if (paths.length === 0 || !useSettingsStore.getState().general.autoRefreshTree) return;
    delivered++;
    useEditorStore
      .getState()
      .onExternalChange(paths, root)
      .catch(() => {});
  }

  // One event of the watch: paths outside the ignore rule wait for the timer.
  function onWatchEvent(paths: string[], root: string) {
    if (paths.some((p) => inGitFolder(p, root))) onGitChange();
    for (const p of paths) if (!isIgnoredChange(p, root)) pending.push(p);
    if (pending.length === 0) return;
    timer?.dispose();
    const since = Date.now() - lastDelivery;
    timer = holdTimeout("the file watcher's delivery", () => deliver(root), since < SETTLE_MS ? SETTLE_MS - since : QUICK_MS);
  }

  const watcher: FileWatcher = {
    start(root) {
      watcher.stop();
      if (disposed) return;
      watchedRoot = root;
      const mine = ++generation;
      ready = fs
        .watch(
          root,
          (e) => {
            // The shell watches only part of a very large tree and says so once.
            if (e.type === "limit" && e.message) appToast.warning(e.message);
            onWatchEvent(e.paths, root);
          },
          { recursive: true, delayMs: WATCH_DELAY_MS },
        )
        .then((stop) => {
          if (mine !== generation) {
            stop();
            return false;
          }
          const watching = hold(`the watch of ${root}`);
          unwatch = () => {
            stop();
            watching.dispose();
          };
          return true;
        })
        .catch(() => false); // without a watch the tree is refreshed by hand only
    },
    stop() {
      generation++;
      timer?.dispose();
      timer = null;
      pending = [];
      unwatch?.();
      unwatch = null;
      watchedRoot = null;
    },
    dispose() {
      disposed = true;
      watcher.stop();
    },
    root: () => watchedRoot,
    ready: () => ready,
    deliveries: () => delivered,
  };
  return watcher;
}
