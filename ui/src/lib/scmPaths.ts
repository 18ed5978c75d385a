// Paths of source-control changes: relative to the work tree, which may lie
// above the project folder; the explorer and the comparison tab join them
// with the work tree's folder.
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
