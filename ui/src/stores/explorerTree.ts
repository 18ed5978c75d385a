// The tree half of the editor store: the project folder as a lazily read
// tree, the selection, and the file operations of the explorer. Every file
// operation goes through the shell's file system; the tabs follow what moves.
import { errorText } from "../lib/errors";
import { appToast } from "../lib/toast";
import {
  allNodes,
  findNode,
  HIDDEN_NAMES,
  isInside,
  movedPath,
  joinPath,
  lastSegment,
  makeNode,
  parentOf,
  rewritePaths,
  sortNodes,
  topmost,
  uniqueDefaultName,
  uniqueDestination,
  updateNode,
  type TreeNode,
} from "../lib/tree";
import { dialog, fs } from "../platform";
import { useSettingsStore } from "./settings";

export type { TreeNode };

export interface TreeState {
  tree: TreeNode[];
  expanded: string[];
  selectedPaths: string[];
  selectedFocus: string | null;
  selectedPath: string | null;
  cutPaths: string[];
  treeLoading: boolean;
  loadTree: (root: string) => Promise<void>;
  toggleFolder: (node: TreeNode) => Promise<void>;
  refreshFolder: (path: string | null) => Promise<void>;
  setSelected: (path: string | null) => void;
  setSelectedPaths: (paths: string[]) => void;
  setExpandedPaths: (paths: string[]) => void;
  select: (node: TreeNode, mods: { ctrl?: boolean; shift?: boolean }) => void;
  setEditing: (path: string | null) => void;
  createFolder: (parent: string) => Promise<void>;
  createFile: (parent: string) => Promise<void>;
  commitRename: (node: TreeNode, newName: string) => Promise<void>;
  deleteNodes: (nodes: TreeNode[]) => Promise<void>;
  copyNodes: (nodes: TreeNode[]) => void;
  cutNodes: (nodes: TreeNode[]) => void;
  pasteInto: (folder: string) => Promise<void>;
  moveInto: (nodes: TreeNode[], target: string, copy: boolean) => Promise<void>;
  importFilesInto: (target: string, paths: string[]) => Promise<void>;
}

// What the tree half needs of the tab half.
export interface TabHooks {
  // Tabs of files at or below `from` take the new place below `to`.
  moveTabs: (from: string, to: string) => void;
  // Tabs of files at or below `path` close without a question.
  closeTabsUnder: (path: string) => void;
}

// Folders deeper than this are not copied further (a guard against
// pathological trees; links are never followed).
export const MAX_COPY_DEPTH = 64;
// Attempts at a free name when the disk holds names the tree has not read.
const MAX_NAME_ATTEMPTS = 1000;

export async function readFolder(path: string): Promise<TreeNode[]> {
  const entries = await fs.readDir(path);
  return sortNodes(entries.filter((e) => !HIDDEN_NAMES.has(e.name)).map((e) => makeNode(path, e.name, e.isDirectory)));
}

const primaryOf = (paths: string[], focus: string | null) =>
  focus !== null && paths.includes(focus) ? focus : (paths[0] ?? null);

// The selection's three fields, the primary one derived from the other two.
export const selection = (paths: string[], focus: string | null) => ({
  selectedPaths: paths,
  selectedFocus: focus,
  selectedPath: primaryOf(paths, focus),
});

const deleteQuestion = (nodes: TreeNode[]) =>
  nodes.length === 1 ? `确定删除“${nodes[0].name}”？此操作不可撤销` : `确定删除 ${nodes.length} 项？此操作不可撤销`;
const selfMoveFailure = (name: string) => `不能将“${name}”移动到自身或其子目录`;
const partial = (what: string, failed: number, total: number, first: string) => `${what}部分失败（${failed}/${total}）: ${first}`;

// Copies a file or a folder's contents to `to`, which must not exist yet.
// Links are never followed: a link given or met inside is skipped (it is
// neither copied as what it names nor entered), so a link to an ancestor
// cannot recurse; a link given itself is refused. Answers the number of links
// skipped inside.
export async function copyTree(from: string, to: string): Promise<number> {
  const info = await fs.stat(from);
  if (info.isSymlink) throw new Error(`不复制符号链接: ${from}`);
  if (!info.isDirectory) {
    await fs.copyFile(from, to);
    return 0;
  }
  let skipped = 0;
  const walk = async (src: string, dst: string, depth: number) => {
    if (depth > MAX_COPY_DEPTH) throw new Error(`目录层级超过 ${MAX_COPY_DEPTH} 层: ${src}`);
    await fs.mkdir(dst, { recursive: true });
    for (const e of await fs.readDir(src)) {
      const s = `${src}/${e.name}`;
      const d = `${dst}/${e.name}`;
      if (e.isSymlink) skipped++;
      else if (e.isDirectory) await walk(s, d, depth + 1);
      else await fs.copyFile(s, d);
    }
  };
  await walk(from, to, 0);
  return skipped;
}

// Paths taken in `folder`: what the tree holds and what the disk holds now
// (a folder never opened may hold names the tree has not read).
async function takenPaths(tree: TreeNode[], folder: string): Promise<Set<string>> {
  const taken = new Set<string>();
  const node = findNode(tree, folder);
  for (const c of node?.children ?? []) taken.add(c.path);
  try {
    for (const e of await fs.readDir(folder)) taken.add(joinPath(folder, e.name));
  } catch {
    // the operation itself will report a folder it cannot use
  }
  return taken;
}

type Setter<S> = (partial: Partial<S> | ((s: S) => Partial<S>)) => void;

// The open project as the tree sees it: its root (null before one is open)
// and the name the root node shows.
export type TreeProject = () => { root: string | null; name: string | null };

export function createTreeSlice<S extends TreeState & TabHooks>(set: Setter<S>, get: () => S, project: TreeProject) {
  // The explorer's clipboard: the page's own, not the system's; it outlives
  // a change of project.
  let clipboard: { paths: string[]; cut: boolean } | null = null;
  const patch = (p: Partial<TreeState>) => set(p as Partial<S>);
  const update = (fn: (s: S) => Partial<TreeState>) => set(fn as (s: S) => Partial<S>);
  const patchTree = (path: string, fn: (n: TreeNode) => TreeNode | null) =>
    update((s) => ({ tree: updateNode(s.tree, path, fn) }));

  const rootNode = (): TreeNode | null => get().tree[0] ?? null;
  const isRoot = (path: string) => rootNode()?.path === path;
  // What an operation acts on: the outermost of `nodes`, never the root.
  const operands = (nodes: TreeNode[]) => topmost(nodes.filter((n) => !isRoot(n.path)));

  // The page's clipboard takes the items; a cut marks them in the tree.
  function clip(nodes: TreeNode[], cut: boolean) {
    const items = operands(nodes);
    if (items.length === 0) return;
    clipboard = { paths: items.map((n) => n.path), cut };
    if (cut) patch({ cutPaths: items.map((n) => n.path) });
    const what = cut ? "剪切" : "复制";
    appToast.success(items.length === 1 ? `已${what}: ${items[0].name}` : `已${what} ${items.length} 项`);
  }

  // The selection loses `paths` (deleted or moved away).
  function forget(paths: string[]) {
    const gone = (p: string) => paths.some((d) => isInside(p, d));
    const s = get();
    const selectedPaths = s.selectedPaths.filter((p) => !gone(p));
    const selectedFocus = s.selectedFocus !== null && gone(s.selectedFocus) ? null : s.selectedFocus;
    patch({
      ...selection(selectedPaths, selectedFocus),
      cutPaths: s.cutPaths.filter((p) => !gone(p)),
    });
  }

  // A new entry under `parent` with a free default name. The disk may hold
  // the name already (a folder not read since): exclusive creation refuses
  // it and the next name is tried, so nothing that exists is touched.
  async function createEntry(parent: string, base: string, isDir: boolean) {
    const taken = new Set((findNode(get().tree, parent)?.children ?? []).map((c) => c.name));
    for (let attempt = 0; attempt < MAX_NAME_ATTEMPTS; attempt++) {
      const name = uniqueDefaultName(base, taken);
      const path = joinPath(parent, name);
      try {
        if (isDir) await fs.mkdir(path);
        else await fs.writeTextFile(path, "", { createNew: true });
      } catch (e) {
        if (await fs.exists(path).catch(() => false)) {
          taken.add(name);
          continue;
        }
        appToast.error(`${isDir ? "创建文件夹失败" : "创建文件失败"}: ${errorText(e)}`);
        return;
      }
      const node = makeNode(parent, name, isDir);
      patchTree(parent, (p) => ({ ...p, children: sortNodes([...(p.children ?? []), node]) }));
      await get().refreshFolder(parent === "" ? null : parent);
      get().setEditing(path);
      return;
    }
    appToast.error(`${isDir ? "创建文件夹失败" : "创建文件失败"}: 没有可用的名称`);
  }

  const state: Omit<TreeState, "selectedPaths" | "selectedFocus" | "selectedPath"> = {
    tree: [],
    expanded: [],
    cutPaths: [],
    treeLoading: false,

    loadTree: async (root) => {
      patch({ treeLoading: true });
      let children: TreeNode[];
      try {
        children = await readFolder(root);
      } catch (e) {
        patch({ treeLoading: false });
        appToast.error(`读取工程目录失败: ${errorText(e)}`);
        return;
      }
      const name = project().name || lastSegment(root) || root;
      const node: TreeNode = { path: root, name, isDir: true, expanded: true, children };
      update((s) => ({
        tree: [node],
        expanded: s.expanded.includes(root) ? s.expanded : [...s.expanded, root],
        treeLoading: false,
      }));
      // Folders that were open stay open with their entries (outer ones
      // first, so that inner ones are found); one that fails stays empty.
      const open = get()
        .expanded.filter((p) => p !== root && isInside(p, root))
        .sort((a, b) => a.length - b.length);
      for (const path of open) {
        if (!findNode(get().tree, path)?.isDir) continue;
        try {
          const kids = await readFolder(path);
          patchTree(path, (n) => ({ ...n, expanded: true, children: kids }));
        } catch {
          // shown open and empty until toggled
        }
      }
    },

    toggleFolder: async (node) => {
      if (!node.isDir) return;
      const path = node.path;
      if (get().expanded.includes(path)) {
        update((s) => ({ expanded: s.expanded.filter((p) => p !== path) }));
        patchTree(path, (n) => ({ ...n, expanded: false }));
        return;
      }
      const current = findNode(get().tree, path) ?? node;
      let children = current.children;
      if (!children?.length) {
        patchTree(path, (n) => ({ ...n, expanded: true, loading: true }));
        try {
          children = await readFolder(path);
        } catch (e) {
          patchTree(path, (n) => ({ ...n, loading: false }));
          appToast.error(`展开文件夹失败: ${errorText(e)}`);
          return;
        }
      }
      update((s) => ({ expanded: s.expanded.includes(path) ? s.expanded : [...s.expanded, path] }));
      patchTree(path, (n) => ({ ...n, expanded: true, loading: false, children }));
    },

    refreshFolder: async (path) => {
      const folder = path ?? rootNode()?.path;
      if (folder === undefined || !findNode(get().tree, folder)) return;
      // A listing read while the tree changed (a rename, a move) may be stale:
      // read again, a few times at most.
      let fresh: TreeNode[] = [];
      for (let attempt = 0; attempt < 3; attempt++) {
        const before = get().tree;
        try {
          fresh = await readFolder(folder);
        } catch {
          return;
        }
        if (get().tree === before) break;
      }
      patchTree(folder, (n) => {
        const old = new Map((n.children ?? []).map((c) => [c.path, c]));
        const children = fresh.map((f) => {
          const o = old.get(f.path);
          const kept = o?.isEditing ? { ...f, isEditing: true } : f;
          return o?.isDir && f.isDir && o.expanded ? { ...kept, expanded: true, children: o.children } : kept;
        });
        return { ...n, children };
      });
    },

    setSelected: (path) =>
      patch({ ...selection(path === null ? [] : [path], path), cutPaths: [] }),

    setSelectedPaths: (paths) => patch(selection([...paths], paths.at(-1) ?? null)),

    setExpandedPaths: (paths) => {
      const open = new Set(paths);
      const mark = (nodes: TreeNode[]): TreeNode[] =>
        nodes.map((n) => (n.isDir ? { ...n, expanded: open.has(n.path), children: n.children && mark(n.children) } : n));
      update((s) => ({ expanded: [...open], tree: mark(s.tree) }));
    },

    select: (node, mods) => {
      const s = get();
      if (mods.shift && s.selectedFocus !== null && s.selectedFocus !== node.path) {
        const parent = findNode(s.tree, parentOf(node.path));
        const siblings = parent?.children ?? s.tree;
        const a = siblings.findIndex((n) => n.path === s.selectedFocus);
        const b = siblings.findIndex((n) => n.path === node.path);
        if (a >= 0 && b >= 0) {
          const range = siblings.slice(Math.min(a, b), Math.max(a, b) + 1).map((n) => n.path);
          patch(selection(range, node.path));
          return;
        }
      }
      if (mods.ctrl) {
        const has = s.selectedPaths.includes(node.path);
        const selectedPaths = has ? s.selectedPaths.filter((p) => p !== node.path) : [...s.selectedPaths, node.path];
        patch(selection(selectedPaths, node.path));
        return;
      }
      patch({ ...selection([node.path], node.path), cutPaths: [] });
    },

    setEditing: (path) => {
      const mark = (nodes: TreeNode[]): TreeNode[] =>
        nodes.map((n) => {
          const children = n.children && mark(n.children);
          const isEditing = n.path === path;
          return (n.isEditing ?? false) === isEditing && children === n.children ? n : { ...n, isEditing, children };
        });
      update((s) => ({ tree: mark(s.tree) }));
    },

    createFolder: (parent) => createEntry(parent, "新建文件夹", true),
    createFile: (parent) => createEntry(parent, "untitled.tex", false),

    commitRename: async (node, newName) => {
      const parent = parentOf(node.path);
      const to = joinPath(parent, newName);
      if (to === node.path) {
        get().setEditing(null);
        return;
      }
      try {
        if (await fs.exists(to)) {
          appToast.error(`已存在同名项: ${newName}`);
          return;
        }
        await fs.rename(node.path, to);
      } catch (e) {
        appToast.error(`重命名失败: ${errorText(e)}`);
        return;
      }
      patchTree(node.path, (n) => ({ ...rewritePaths(n, node.path, to), name: newName, isEditing: false }));
      const moved = (p: string) => movedPath(p, node.path, to);
      update((s) => ({
        expanded: s.expanded.map(moved),
        ...selection(s.selectedPaths.map(moved), s.selectedFocus === null ? null : moved(s.selectedFocus)),
      }));
      get().moveTabs(node.path, to);
      get().setEditing(null);
    },

    deleteNodes: async (nodes) => {
      // The project root is never deleted, whatever the selection holds.
      const targets = operands(nodes);
      if (targets.length === 0) return;
      if (useSettingsStore.getState().general.confirmDelete) {
        const ok = await dialog
          .ask(deleteQuestion(targets), { title: "删除", kind: "warning", okLabel: "删除", cancelLabel: "取消" })
          .catch(() => false);
        if (!ok) return;
      }
      const failures: string[] = [];
      const deleted: string[] = [];
      for (const n of targets) {
        try {
          await fs.remove(n.path, n.isDir ? { recursive: true } : {});
        } catch (e) {
          failures.push(errorText(e));
          continue;
        }
        deleted.push(n.path);
        patchTree(n.path, () => null);
        get().closeTabsUnder(n.path);
      }
      forget(deleted);
      if (failures.length) appToast.error(partial("删除", failures.length, targets.length, failures[0]));
      else appToast.success(targets.length === 1 ? `已删除: ${targets[0].name}` : `已删除 ${targets.length} 项`);
    },

    copyNodes: (nodes) => clip(nodes, false),
    cutNodes: (nodes) => clip(nodes, true),

    pasteInto: async (folder) => {
      if (!clipboard || clipboard.paths.length === 0) {
        appToast.error("剪贴板为空");
        return;
      }
      const { paths, cut } = clipboard;
      const taken = await takenPaths(get().tree, folder);
      const failures: string[] = [];
      for (const from of paths) {
        const name = lastSegment(from);
        if (isInside(folder, from)) {
          failures.push(selfMoveFailure(name));
          continue;
        }
        const to = uniqueDestination(folder, from, taken);
        taken.add(to);
        try {
          if (cut) {
            // A cut item moves: nothing of it is lost on the way.
            await fs.rename(from, to);
            forget([from]);
            patchTree(from, () => null);
            get().moveTabs(from, to);
          } else {
            await copyTree(from, to);
          }
        } catch (e) {
          failures.push(errorText(e));
        }
      }
      if (cut) clipboard = null;
      patch({ cutPaths: [] });
      await get().refreshFolder(folder);
      if (failures.length) appToast.error(partial("粘贴", failures.length, paths.length, failures[0]));
      else appToast.success("粘贴成功");
    },

    moveInto: async (nodes, target, copy) => {
      const items = operands(nodes);
      if (items.length === 0) return;
      const targetNode = findNode(get().tree, target);
      const folder = targetNode && !targetNode.isDir ? parentOf(target) : target;
      const taken = await takenPaths(get().tree, folder);
      const failures: string[] = [];
      const moved: string[] = [];
      for (const n of items) {
        if (parentOf(n.path) === folder) continue;
        if (isInside(folder, n.path)) {
          failures.push(selfMoveFailure(n.name));
          continue;
        }
        const to = uniqueDestination(folder, n.path, taken);
        taken.add(to);
        try {
          if (copy) await copyTree(n.path, to);
          else {
            await fs.rename(n.path, to);
            moved.push(n.path);
            patchTree(n.path, () => null);
            get().moveTabs(n.path, to);
          }
        } catch (e) {
          failures.push(errorText(e));
        }
      }
      forget(moved);
      await get().refreshFolder(folder);
      const what = copy ? "复制" : "移动";
      if (failures.length) appToast.error(partial(what, failures.length, items.length, failures[0]));
      else appToast.success(copy ? "已复制到目标" : "已移动到目标");
    },

    importFilesInto: async (target, paths) => {
      if (!project().root) {
        appToast.error("未打开工程");
        return;
      }
      if (paths.length === 0) return;
      const targetNode = findNode(get().tree, target);
      const folder = targetNode?.isDir ? target : parentOf(target);
      const taken = await takenPaths(get().tree, folder);
      const failures: string[] = [];
      let copied = 0;
      for (const from of paths) {
        const to = uniqueDestination(folder, from, taken);
        taken.add(to);
        try {
          await copyTree(from, to);
          copied++;
        } catch (e) {
          failures.push(errorText(e));
        }
      }
      await get().refreshFolder(folder);
      if (failures.length) appToast.error(partial("导入", failures.length, paths.length, failures[0]));
      else appToast.success(copied === 1 ? "已导入 1 项" : `已导入 ${copied} 项`);
    },
  };
  return state;
}

// Every folder node's path (expand all).
export const allFolderPaths = (tree: TreeNode[]) => [...allNodes(tree)].filter((n) => n.isDir).map((n) => n.path);
