// Paths and names of the explorer's tree: every path below the root is its
// parent's path, a '/' and the entry's name. Pure functions, shared by the
// tree store and the explorer view.

export interface TreeNode {
  path: string;
  name: string;
  isDir: boolean;
  // the part after the last '.', lower case; files only
  ext?: string;
  // absent until the folder has been read
  children?: TreeNode[];
  expanded?: boolean;
  loading?: boolean;
  isEditing?: boolean;
}

// Entries the tree never shows, files and folders alike.
export const HIDDEN_NAMES: ReadonlySet<string> = new Set(["target", "node_modules", ".git"]);

export const joinPath = (parent: string, name: string) => (parent === "" ? name : `${parent}/${name}`);

// The path up to its last '/' ("" when it has none).
export function parentOf(path: string): string {
  const i = path.lastIndexOf("/");
  return i < 0 ? "" : path.slice(0, i);
}

// The last segment of a path split at '/' or '\'.
export function lastSegment(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.at(-1) ?? path;
}

// Whether `path` is `base` or lies below it.
export const isInside = (path: string, base: string) =>
  path === base || path.startsWith(`${base}/`) || path.startsWith(`${base}\\`);

export function extOf(name: string): string | undefined {
  const i = name.lastIndexOf(".");
  return i < 0 ? undefined : name.slice(i + 1).toLowerCase();
}

// Stem and extension (with its '.') split at the last '.', unless that '.'
// is the first character.
export function splitName(name: string): [string, string] {
  const i = name.lastIndexOf(".");
  return i > 0 ? [name.slice(0, i), name.slice(i)] : [name, ""];
}

// Names are compared in the page's language (its <html lang>), named here:
// the web view's default locale follows the process's, and WebKitGTK under
// LANG=C.UTF-8 takes ICU's POSIX collation, which orders by case.
export const NAME_LOCALE = "zh-CN";
const collator = new Intl.Collator(NAME_LOCALE, { sensitivity: "base" });

// Case and accents ignored; names that differ only by them keep one order
// (by code unit) whatever the listing's.
export const compareNames = (a: string, b: string) => collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);

// Folders first, then by name.
export function sortNodes(nodes: TreeNode[]): TreeNode[] {
  return nodes.sort((a, b) => (a.isDir === b.isDir ? compareNames(a.name, b.name) : a.isDir ? -1 : 1));
}

export function makeNode(parent: string, name: string, isDir: boolean): TreeNode {
  const path = joinPath(parent, name);
  if (isDir) return { path, name, isDir };
  const ext = extOf(name);
  return ext === undefined ? { path, name, isDir } : { path, name, isDir, ext };
}

// A default name for a new entry that none of `taken` (names) holds:
// untitled.tex, untitled-2.tex … untitled-999.tex, then a time stamp.
export function uniqueDefaultName(base: string, taken: ReadonlySet<string>, now: () => number = Date.now): string {
  if (!taken.has(base)) return base;
  const [stem, ext] = splitName(base);
  for (let n = 2; n <= 999; n++) {
    const name = `${stem}-${n}${ext}`;
    if (!taken.has(name)) return name;
  }
  return `${stem}-${now()}${ext}`;
}

// The destination of an item copied or moved into `folder`, free of the
// `taken` paths: its name, else main-1.tex, main-2.tex …
export function uniqueDestination(folder: string, source: string, taken: ReadonlySet<string>): string {
  const name = lastSegment(source);
  const first = joinPath(folder, name);
  if (!taken.has(first)) return first;
  const [stem, ext] = splitName(name);
  for (let n = 1; ; n++) {
    const p = joinPath(folder, `${stem}-${n}${ext}`);
    if (!taken.has(p)) return p;
  }
}

// Keeps the nodes not inside another kept one, in their order.
export function topmost<T extends { path: string }>(nodes: T[]): T[] {
  let kept: T[] = [];
  for (const n of nodes) {
    if (kept.some((k) => isInside(n.path, k.path))) continue;
    kept = kept.filter((k) => !isInside(k.path, n.path));
    kept.push(n);
  }
  return kept;
}

export function findNode(tree: TreeNode[], path: string): TreeNode | null {
  for (const n of tree) {
    if (n.path === path) return n;
    if (n.children && isInside(path, n.path)) {
      const found = findNode(n.children, path);
      if (found) return found;
    }
  }
  return null;
}

// The nodes of `paths` that the tree holds, in the order of `paths`.
export const findNodes = (tree: TreeNode[], paths: readonly string[]) =>
  paths.map((p) => findNode(tree, p)).filter((n): n is TreeNode => n !== null);

// The tree with the node of `path` replaced by `fn(node)` (null drops it);
// untouched branches keep their identity.
export function updateNode(tree: TreeNode[], path: string, fn: (n: TreeNode) => TreeNode | null): TreeNode[] {
  let changed = false;
  const out: TreeNode[] = [];
  for (const n of tree) {
    if (n.path === path) {
      const r = fn(n);
      changed = true;
      if (r) out.push(r);
    } else if (n.children && isInside(path, n.path)) {
      const children = updateNode(n.children, path, fn);
      if (children !== n.children) {
        changed = true;
        out.push({ ...n, children });
      } else out.push(n);
    } else out.push(n);
  }
  return changed ? out : tree;
}

// `path` as it is after `from` moved to `to` (unchanged when not inside `from`).
export const movedPath = (path: string, from: string, to: string) => (isInside(path, from) ? to + path.slice(from.length) : path);

// Every node below and including `node` with the prefix `from` of its path
// replaced by `to`.
export function rewritePaths(node: TreeNode, from: string, to: string): TreeNode {
  const path = to + node.path.slice(from.length);
  return node.children ? { ...node, path, children: node.children.map((c) => rewritePaths(c, from, to)) } : { ...node, path };
}

// Every node of the tree, depth first.
export function* allNodes(tree: TreeNode[]): Generator<TreeNode> {
  for (const n of tree) {
    yield n;
    if (n.children) yield* allNodes(n.children);
  }
}

export const isOpen = (n: TreeNode, expanded: ReadonlySet<string>) => expanded.has(n.path) || n.expanded === true;

export interface VisibleRow {
  node: TreeNode;
  depth: number;
  // a "加载中…" row below a folder being read
  loadingRow?: boolean;
}

// The rows as displayed: open folders list their children.
export function visibleRows(tree: TreeNode[], expanded: ReadonlySet<string>): VisibleRow[] {
  const rows: VisibleRow[] = [];
  const walk = (nodes: TreeNode[], depth: number) => {
    for (const node of nodes) {
      rows.push({ node, depth });
      if (!node.isDir || !isOpen(node, expanded)) continue;
      if (node.loading) rows.push({ node, depth: depth + 1, loadingRow: true });
      if (node.children) walk(node.children, depth + 1);
    }
  };
  walk(tree, 0);
  return rows;
}

// Ctrl+A: the root and, recursively, the children of folders in `expanded`.
export function selectAllPaths(tree: TreeNode[], expanded: ReadonlySet<string>): string[] {
  const out: string[] = [];
  const walk = (nodes: TreeNode[]) => {
    for (const n of nodes) {
      out.push(n.path);
      if (n.isDir && expanded.has(n.path) && n.children) walk(n.children);
    }
  };
  walk(tree);
  return out;
}

// The file watcher's ignore rule, applied to the path below the project
// root: generated folders and the engines' auxiliary files.
const IGNORED_FOLDERS = ["build", "target", "node_modules", ".git", ".tmp"];
const IGNORED_ENDINGS = ["aux", "log", "out", "toc", "fls", "fdb_latexmk", "synctex.gz", "thm", "lof", "lot"].map((e) => `.${e}`);

export function isIgnoredChange(path: string, root: string): boolean {
  const p = path.replaceAll("\\", "/");
  const r = root.replaceAll("\\", "/").replace(/\/+$/, "");
  // Only what lies below the root is judged: the folders above it are the
  // user's business (a project kept under ~/build still refreshes).
  const rel = (p === r || p.startsWith(`${r}/`) ? p.slice(r.length) : p).toLowerCase();
  const below = rel.startsWith("/") ? rel : `/${rel}`;
  if (IGNORED_FOLDERS.some((f) => below.includes(`/${f}/`) || below.endsWith(`/${f}`))) return true;
  return IGNORED_ENDINGS.some((e) => below.endsWith(e));
}
