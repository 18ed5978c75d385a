// The explorer's part in opening a project: the tree of the new root and the
// watch for changes made outside the program. The explorer view builds the
// tree and the watcher behind these entries; until it lands an opening loads
// no tree and watches nothing, and only the watched root is kept.
let watchedRoot: string | null = null;

export async function loadTree(_root: string): Promise<void> {}

export const fileWatcher = {
  start(root: string): void {
    fileWatcher.stop();
    watchedRoot = root;
  },
  stop(): void {
    watchedRoot = null;
  },
  root: (): string | null => watchedRoot,
};
