// Paths of source-control changes: relative to the work tree, which may lie
// above the project folder; the explorer and the comparison tab join them
// with the work tree's folder. The letter of a change's status is shown by
// both too.
import type { ScmStatus } from "../contract/records";

// A change path with '\' turned into '/'.
export const slashed = (path: string) => path.replaceAll("\\", "/");

// The work tree's folder: the status names it; an older answer without it
// falls back to the project root.
export const workTreeRoot = (status: ScmStatus | null, projectRoot: string) => status?.root ?? projectRoot;

// The absolute path of a change: change paths are relative to the work tree,
// which may lie above the project folder.
export const changeFilePath = (workRoot: string, change: string) => `${workRoot.replace(/\/+$/, "")}/${slashed(change)}`;

// Marks for the explorer: absolute path → status word; a staged and an
// unstaged change of one file show the unstaged one.
export function changeMarks(status: ScmStatus | null, projectRoot: string): Map<string, string> {
  const marks = new Map<string, string>();
  if (!status) return marks;
  const root = workTreeRoot(status, projectRoot);
  for (const c of status.changes) {
    const p = changeFilePath(root, c.path);
    if (!c.staged || !marks.has(p)) marks.set(p, c.status);
  }
  return marks;
}

// The letter and colour class of a change's status word.
const MARKS: Record<string, [string, string]> = {
  modified: ["M", "text-yellow-600 dark:text-yellow-400"],
  added: ["A", "text-green-600 dark:text-green-400"],
  deleted: ["D", "text-red-600 dark:text-red-400"],
  renamed: ["R", "text-blue-600 dark:text-blue-400"],
  copied: ["C", "text-blue-600 dark:text-blue-400"],
  untracked: ["U", "text-green-600 dark:text-green-400"],
  ignored: ["!", "text-muted-foreground"],
  conflict: ["C", "text-purple-600 dark:text-purple-400"],
};
export function statusMark(status: string): { letter: string; colour: string } {
  const [letter, colour] = MARKS[status] ?? ["?", "text-muted-foreground"];
  return { letter, colour };
}
