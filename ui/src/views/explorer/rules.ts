// Display and input rules of the explorer: the name filter, the source-control
// marks, the path texts copied to the clipboard, the rename box's selection.
import type { ScmStatus } from "../../contract/records";
import { changeMarks, statusMark } from "../../lib/scmPaths";
import type { TreeNode, VisibleRow } from "../../lib/tree";

// The filtered copy of the tree shown while the filter text is not empty:
// the root (open) with the loaded descendants whose name contains the text,
// and the folders leading to them (shown open). A folder kept for its own
// name keeps its open state and all its loaded children. Null: nothing matches.
export function filterTree(tree: TreeNode[], text: string): TreeNode[] | null {
  const needle = text.toLowerCase();
  // The folder open with the children kept, or null when none is.
  const withKept = (n: TreeNode): TreeNode | null => {
    const children = (n.children ?? []).map(keep).filter((c): c is TreeNode => c !== null);
    return children.length ? { ...n, expanded: true, children } : null;
  };
  const keep = (n: TreeNode): TreeNode | null => (n.name.toLowerCase().includes(needle) ? n : withKept(n));
  const root = tree[0] ? withKept(tree[0]) : null;
  return root ? [root] : null;
}

// The mark before a file's name: its letter (added files count as new, "U")
// in the colour the source-control view gives the status.
const LETTERS: Record<string, string> = { modified: "M", added: "U", untracked: "U", deleted: "D", renamed: "R" };
export function explorerMark(status: string): { text: string; colour: string } {
  const letter = LETTERS[status];
  return letter ? { text: `${letter} `, colour: statusMark(status).colour } : { text: "? ", colour: "" };
}

// Absolute file path → status word, for the rows; the change paths are
// relative to the work tree, which may lie above the project folder.
export function explorerMarks(status: ScmStatus | null, projectRoot: string | null): Map<string, string> {
  return projectRoot ? changeMarks(status, projectRoot) : new Map();
}

export const isWindowsPlatform = (nav: { platform?: string; userAgent?: string; userAgentData?: { platform?: string } }) =>
  /win/i.test(nav.userAgentData?.platform ?? "") || /win/i.test(nav.platform ?? "") || /win/i.test(nav.userAgent ?? "");

// The path as the system writes it: separator runs turned into the
// platform's one, a trailing separator dropped (not from "/" or "C:\").
export function displayPath(path: string, windows: boolean): string {
  const sep = windows ? "\\" : "/";
  const p = path.replace(/[/\\]+/g, sep);
  if (p === sep || /^[A-Za-z]:[/\\]$/.test(p)) return p;
  return p.endsWith(sep) ? p.slice(0, -1) : p;
}

// The node's path relative to the root ("." for the root itself; ".." for
// every root segment the node does not share).
export function relativePath(path: string, root: string, windows: boolean): string {
  const segs = (p: string) => p.replace(/[/\\]+/g, "/").replace(/\/$/, "").split("/");
  const a = segs(root);
  const b = segs(path);
  const drive = /^[A-Za-z]:/;
  const fold = drive.test(path) || drive.test(root);
  const same = (x: string, y: string) => (fold ? x.toLowerCase() === y.toLowerCase() : x === y);
  let i = 0;
  while (i < a.length && i < b.length && same(a[i], b[i])) i++;
  const parts = [...a.slice(i).map(() => ".."), ...b.slice(i)];
  return parts.length ? parts.join(windows ? "\\" : "/") : ".";
}

// The part of a name the rename box selects: the stem, or the whole name
// when it has no '.' or begins with its only '.'.
export function stemRange(name: string): [number, number] {
  const i = name.lastIndexOf(".");
  return i > 0 ? [0, i] : [0, name.length];
}

// What a rename box's text does: commit the trimmed name, or cancel.
export function renameOutcome(text: string, oldName: string): { commit: string } | { cancel: true } {
  const t = text.trim();
  return t !== "" && t !== oldName ? { commit: t } : { cancel: true };
}

export type FileKind = "code" | "text" | "plain";
export function fileKind(node: TreeNode): FileKind {
  if (["tex", "sty", "cls", "bib"].includes(node.ext ?? "")) return "code";
  if (["md", "txt"].includes(node.ext ?? "") || node.name.endsWith(".toml")) return "text";
  return "plain";
}

// What a key does on the tree's focused row (the tree pattern): Up and Down
// (Home, End) move to the row above or below (first, last); Right opens a
// closed folder or goes to an open one's first entry; Left closes an open
// folder or goes to the folder holding the row; Space acts as a plain click.
export type TreeKeyAction = { focus: number } | { toggle: TreeNode } | { activate: TreeNode } | null;

export function treeKeyAction(key: string, rows: readonly VisibleRow[], index: number, isOpen: (n: TreeNode) => boolean): TreeKeyAction {
  const isNode = (i: number) => i >= 0 && i < rows.length && !rows[i].loadingRow;
  const step = (from: number, dir: 1 | -1) => {
    for (let i = from + dir; i >= 0 && i < rows.length; i += dir) if (isNode(i)) return { focus: i };
    return null;
  };
  if (!isNode(index)) {
    const first = step(-1, 1);
    return first && ["ArrowDown", "ArrowUp", "Home", "End"].includes(key) ? first : null;
  }
  const { node, depth } = rows[index];
  switch (key) {
    case "ArrowDown":
      return step(index, 1);
    case "ArrowUp":
      return step(index, -1);
    case "Home":
      return step(-1, 1);
    case "End":
      return step(rows.length, -1);
    case "ArrowRight":
      if (!node.isDir) return null;
      if (!isOpen(node)) return { toggle: node };
      return isNode(index + 1) && rows[index + 1].depth === depth + 1 ? { focus: index + 1 } : null;
    case "ArrowLeft":
      if (node.isDir && isOpen(node)) return { toggle: node };
      for (let i = index - 1; i >= 0; i--) if (isNode(i) && rows[i].depth < depth) return { focus: i };
      return null;
    case " ":
      return { activate: node };
    default:
      return null;
  }
}
