// The explorer: the open project's folder as a tree, with a header of
// actions, a name filter, a context menu, and drag-and-drop inside the tree.
// The state and the file operations live in the editor store's tree half.
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  ChevronDown,
  ChevronRight,
  ChevronsDownUp,
  ChevronsUpDown,
  File,
  FileCode,
  FilePlus,
  FileText,
  Folder,
  FolderOpen,
  FolderPlus,
  FolderTree,
  LoaderCircle,
  RefreshCw,
  Search,
} from "lucide-react";
import { ContextMenu as Menu } from "radix-ui";
import {
  useEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from "react";
import { cn } from "../../components/cn";
import { IconButton } from "../../components/icon-button";
import { appToast } from "../../lib/toast";
import { focusWhenDrawn, rangeKeeping } from "../../lib/rovingFocus";
import { findNode, findNodes, isOpen, joinPath, parentOf, visibleRows, type TreeNode } from "../../lib/tree";
import { opener } from "../../platform";
import { useEditorStore } from "../../stores/editor";
import { allFolderPaths } from "../../stores/explorerTree";
import { useProjectStore } from "../../stores/project";
import { useScmStore } from "../../stores/scm";
import {
  displayPath,
  explorerMark,
  explorerMarks,
  fileKind,
  filterTree,
  isWindowsPlatform,
  relativePath,
  renameOutcome,
  stemRange,
  treeKeyAction,
} from "./rules";

const ROW_HEIGHT = 22;
export const TREE_DRAG_TYPE = "application/x-quarn-tree";

const windows = () => isWindowsPlatform(navigator as Navigator & { userAgentData?: { platform?: string } });

async function writeClipboard(text: string, notice: string) {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    appToast.error("无法写入剪贴板（可能缺少权限）");
    return;
  }
  appToast.success(notice);
}

export function copyPath(node: TreeNode) {
  const p = displayPath(node.path, windows());
  return writeClipboard(p, `已复制路径: ${p}`);
}

export function copyRelativePath(node: TreeNode) {
  const root = useProjectStore.getState().root;
  const p = root ? relativePath(node.path, root, windows()) : node.name;
  return writeClipboard(p, `已复制相对路径: ${p}`);
}

async function reveal(node: TreeNode) {
  try {
    await opener.revealItemInDir(node.path);
  } catch {
    appToast.error("无法在资源管理器中显示");
  }
}

// The nodes a menu command or a drag acts on.
function actedOn(node: TreeNode): TreeNode[] {
  const { selectedPaths, tree } = useEditorStore.getState();
  if (selectedPaths.length <= 1) return [node];
  const found = findNodes(tree, selectedPaths);
  return found.length ? found : [node];
}

// A plain click's work: select the node alone, then open a folder or a file.
function activate(node: TreeNode) {
  const store = useEditorStore.getState();
  store.select(node, {});
  if (node.isDir) void store.toggleFolder(node);
  else void store.openFile(node);
}

// New entries go to the root, or to the folder holding the primary selection.
function newEntryFolder(): string | null {
  const root = useProjectStore.getState().root;
  if (!root) return null;
  const primary = useEditorStore.getState().selectedPath;
  return primary === null || primary === root ? root : parentOf(primary);
}

function RenameBox({ node }: { node: TreeNode }) {
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(...stemRange(node.name));
  }, [node.name]);
  const finish = (text: string | null) => {
    if (done.current) return;
    done.current = true;
    const store = useEditorStore.getState();
    const outcome = text === null ? { cancel: true as const } : renameOutcome(text, node.name);
    // Ended from the keyboard, the focus goes back to the row (renamed or not).
    const tree = document.activeElement === input.current ? input.current?.closest<HTMLElement>('[role="tree"]') : null;
    const refocus = (path: string) => tree && focusWhenDrawn({ current: tree }, `[data-tree-path="${CSS.escape(path)}"]`, false);
    if ("commit" in outcome)
      void store.commitRename(node, outcome.commit).then(() => {
        // Refused (the name is taken): the box stays for another try.
        if (findNode(useEditorStore.getState().tree, node.path)?.isEditing) done.current = false;
        else refocus(joinPath(parentOf(node.path), outcome.commit));
      });
    else {
      store.setEditing(null);
      refocus(node.path);
    }
  };
  return (
    <input
      ref={input}
      data-rename-box="true"
      defaultValue={node.name}
      spellCheck={false}
      onClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter" && !e.nativeEvent.isComposing) finish(e.currentTarget.value);
        else if (e.key === "Escape") finish(null);
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
      className="h-[20px] min-w-0 flex-1 rounded-sm border border-ring bg-background px-1 text-[13px] outline-none"
    />
  );
}

interface RowProps {
  node: TreeNode;
  depth: number;
  open: boolean;
  selected: boolean;
  cut: boolean;
  dragOver: boolean;
  mark: string | undefined;
  // the tree's one stop of the Tab key
  tabStop: boolean;
  onDragOverRow: (path: string | null) => void;
  onFocusRow: (path: string) => void;
}

function Row({ node, depth, open, selected, cut, dragOver, mark, tabStop, onDragOverRow, onFocusRow }: RowProps) {
  const editing = node.isEditing === true;
  const onClick = (e: MouseEvent) => {
    if (editing) return;
    const store = useEditorStore.getState();
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl || e.shiftKey) {
      store.select(node, { ctrl, shift: e.shiftKey });
      return;
    }
    activate(node);
  };
  const onContextMenu = () => {
    const store = useEditorStore.getState();
    if (!store.selectedPaths.includes(node.path)) store.setSelected(node.path);
    menuTarget.current = node;
  };
  const onDragStart = (e: DragEvent) => {
    e.dataTransfer.setData(TREE_DRAG_TYPE, JSON.stringify(actedOn(node).map((n) => n.path)));
    e.dataTransfer.effectAllowed = "copyMove";
  };
  const onDragOver = (e: DragEvent) => {
    if (!e.dataTransfer.types.includes(TREE_DRAG_TYPE)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = e.ctrlKey || e.metaKey ? "copy" : "move";
    onDragOverRow(node.path);
  };
  const onDrop = (e: DragEvent) => {
    onDragOverRow(null);
    const raw = e.dataTransfer.getData(TREE_DRAG_TYPE);
    if (!raw) return;
    e.preventDefault();
    let paths: unknown;
    try {
      paths = JSON.parse(raw);
    } catch {
      return;
    }
    if (!Array.isArray(paths)) return;
    const store = useEditorStore.getState();
    const nodes = findNodes(store.tree, paths.filter((p): p is string => typeof p === "string"));
    if (nodes.length) void store.moveInto(nodes, node.path, e.ctrlKey || e.metaKey);
  };

  const kind = node.isDir ? null : fileKind(node);
  const Icon = node.isDir ? (open ? FolderOpen : Folder) : kind === "code" ? FileCode : kind === "text" ? FileText : File;
  const Chevron = open ? ChevronDown : ChevronRight;
  const shownMark = mark === undefined ? null : explorerMark(mark);
  return (
    <div
      role="treeitem"
      aria-selected={selected}
      aria-expanded={node.isDir ? open : undefined}
      data-tree-path={node.path}
      tabIndex={tabStop ? 0 : -1}
      onFocus={(e) => e.target === e.currentTarget && onFocusRow(node.path)}
      draggable={!editing}
      onClick={onClick}
      onContextMenu={onContextMenu}
      onDragStart={onDragStart}
      onDragOver={onDragOver}
      onDragLeave={() => onDragOverRow(null)}
      onDrop={onDrop}
      style={{ paddingLeft: depth * 8 + 8, height: ROW_HEIGHT }}
      className={cn(
        "flex w-full cursor-pointer items-center gap-1 pr-2 text-[13px] outline-none select-none focus-visible:outline-solid focus-visible:outline-1 focus-visible:-outline-offset-1 focus-visible:outline-focus-border",
        selected ? "bg-list-active" : "hover:bg-list-hover",
        cut && "opacity-60",
        dragOver && "ring-2 ring-blue-500 ring-inset",
      )}
    >
      {node.isDir ? <Chevron className="size-4 shrink-0 opacity-70" /> : <span className="w-4 shrink-0" />}
      <Icon
        className={cn(
          "size-4 shrink-0",
          node.isDir || kind === "text" ? "text-amber-500" : kind === "code" ? "text-blue-500" : "text-muted-foreground",
        )}
      />
      {editing ? (
        <RenameBox node={node} />
      ) : (
        <span className="flex min-w-0 flex-1 truncate">
          {shownMark && (
            <span data-scm-mark={shownMark.text.trim()} className={cn("shrink-0 font-semibold whitespace-pre", shownMark.colour)}>
              {shownMark.text}
            </span>
          )}
          <span className="truncate">{node.name}</span>
        </span>
      )}
    </div>
  );
}

// The node the open context menu acts on (set by the row's right-click).
const menuTarget: { current: TreeNode | null } = { current: null };

const ITEM =
  "relative flex cursor-default items-center gap-2 rounded-sm px-2 py-1 text-[13px] outline-none select-none data-[highlighted]:bg-list-hover";

function MenuItem({ children, onSelect, destructive }: { children: ReactNode; onSelect: () => void; destructive?: boolean }) {
  return (
    <Menu.Item onSelect={onSelect} className={cn(ITEM, destructive && "text-destructive")}>
      {children}
    </Menu.Item>
  );
}
const Separator = () => <Menu.Separator className="-mx-1 my-1 h-px bg-border" />;

function TreeMenu({ node }: { node: TreeNode | null }) {
  const selectedCount = useEditorStore((s) => s.selectedPaths.length);
  const root = useProjectStore((s) => s.root);
  if (!node) return null;
  const store = useEditorStore.getState();
  const single = selectedCount <= 1;
  const isRoot = node.path === root;
  return (
    <Menu.Portal>
      <Menu.Content
        data-testid="explorer-menu"
        className="z-50 min-w-44 overflow-hidden rounded-sm border border-border bg-popover p-1 text-popover-foreground shadow-md"
      >
        {node.isDir && (
          <>
            <MenuItem onSelect={() => void store.createFile(node.path)}>新建文件</MenuItem>
            <MenuItem onSelect={() => void store.createFolder(node.path)}>新建文件夹</MenuItem>
            <Separator />
          </>
        )}
        {!isRoot && single && (
          <MenuItem onSelect={() => store.setEditing(node.path)}>
            重命名 <span className="ml-auto pl-4 text-[11px] text-muted-foreground">F2</span>
          </MenuItem>
        )}
        {!isRoot && (
          <>
            <MenuItem onSelect={() => store.copyNodes(actedOn(node))}>复制</MenuItem>
            <MenuItem onSelect={() => store.cutNodes(actedOn(node))}>剪切</MenuItem>
          </>
        )}
        {node.isDir && single && <MenuItem onSelect={() => void store.pasteInto(node.path)}>粘贴</MenuItem>}
        <Separator />
        <MenuItem onSelect={() => void copyPath(node)}>复制路径</MenuItem>
        <MenuItem onSelect={() => void copyRelativePath(node)}>复制相对路径</MenuItem>
        {!node.isDir && node.ext === "pdf" && single && (
          <>
            <Separator />
            <MenuItem onSelect={() => void store.openFile(node)}>预览 PDF</MenuItem>
          </>
        )}
        <Separator />
        <MenuItem onSelect={() => void reveal(node)}>在资源管理器中显示</MenuItem>
        {!isRoot && (
          <MenuItem destructive onSelect={() => void store.deleteNodes(actedOn(node))}>
            删除
          </MenuItem>
        )}
      </Menu.Content>
    </Menu.Portal>
  );
}

function TreeRows({ tree }: { tree: TreeNode[] }) {
  const expanded = useEditorStore((s) => s.expanded);
  const selectedPaths = useEditorStore((s) => s.selectedPaths);
  const cutPaths = useEditorStore((s) => s.cutPaths);
  const root = useProjectStore((s) => s.root);
  const scmStatus = useScmStore((s) => s.status);
  const [dragOver, setDragOver] = useState<string | null>(null);
  const [menuNode, setMenuNode] = useState<TreeNode | null>(null);
  const openSet = useMemo(() => new Set(expanded), [expanded]);
  const rows = useMemo(() => visibleRows(tree, openSet), [tree, openSet]);
  const selected = useMemo(() => new Set(selectedPaths), [selectedPaths]);
  const cut = useMemo(() => new Set(cutPaths), [cutPaths]);
  const marks = useMemo(() => explorerMarks(scmStatus, root), [scmStatus, root]);
  const scroller = useRef<HTMLDivElement>(null);
  // Roving focus: the focused row (else the primary selection, else the first
  // row) is the tree's tab stop; arrow keys move it, selection follows.
  const [focusPath, setFocusPath] = useState<string | null>(null);
  const selectedPath = useEditorStore((s) => s.selectedPath);
  const focusIndex = useMemo(() => {
    const find = (p: string | null) => (p === null ? -1 : rows.findIndex((r) => !r.loadingRow && r.node.path === p));
    const i = find(focusPath);
    if (i >= 0) return i;
    const j = find(selectedPath);
    return j >= 0 ? j : rows.length ? 0 : -1;
  }, [rows, focusPath, selectedPath]);
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 20,
    // The focused row stays drawn while it is scrolled out of sight.
    rangeExtractor: rangeKeeping(focusIndex),
    // A row keeps its element while rows come and go above it (a rename box
    // keeps what is typed in it).
    getItemKey: (i) => (rows[i].loadingRow ? `${rows[i].node.path}\u0000loading` : rows[i].node.path),
  });

  const focusRow = (i: number) => {
    const path = rows[i].node.path;
    setFocusPath(path);
    virtual.scrollToIndex(i, { align: "auto" });
    focusWhenDrawn(scroller, `[data-tree-path="${CSS.escape(path)}"]`, false);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey) return;
    // Keys typed in the rename box are the box's.
    if (!(e.target as HTMLElement).hasAttribute("data-tree-path")) return;
    const action = treeKeyAction(e.key, rows, focusIndex, (n) => isOpen(n, openSet));
    if (!action) return;
    e.preventDefault();
    const store = useEditorStore.getState();
    if ("focus" in action) {
      store.setSelectedPaths([rows[action.focus].node.path]);
      focusRow(action.focus);
    } else if ("toggle" in action) void store.toggleFolder(action.toggle);
    else activate(action.activate);
  };

  return (
    <Menu.Root onOpenChange={(open) => !open && setMenuNode(null)}>
      <Menu.Trigger asChild>
        <div
          ref={scroller}
          role="tree"
          aria-multiselectable
          data-testid="explorer-tree"
          className="min-h-0 flex-1 overflow-auto"
          onKeyDown={onKeyDown}
          onContextMenu={(e) => {
            // Outside any row: the menu of the project folder.
            if (!(e.target as Element).closest("[data-tree-path]")) menuTarget.current = tree[0] ?? null;
            setMenuNode(menuTarget.current);
          }}
        >
          <div className="relative w-full" style={{ height: virtual.getTotalSize() }}>
            {virtual.getVirtualItems().map((item) => {
              const { node, depth, loadingRow } = rows[item.index];
              return (
                <div key={item.key} className="absolute top-0 left-0 w-full" style={{ transform: `translateY(${item.start}px)` }}>
                  {loadingRow ? (
                    <div
                      style={{ paddingLeft: depth * 8 + 8, height: ROW_HEIGHT }}
                      className="flex items-center gap-1 text-[13px] text-muted-foreground"
                    >
                      <LoaderCircle className="size-3.5 animate-spin" /> 加载中…
                    </div>
                  ) : (
                    <Row
                      node={node}
                      depth={depth}
                      open={node.isDir && (openSet.has(node.path) || node.expanded === true)}
                      selected={selected.has(node.path)}
                      cut={cut.has(node.path)}
                      dragOver={dragOver === node.path}
                      mark={node.isDir ? undefined : marks.get(node.path)}
                      tabStop={item.index === focusIndex}
                      onDragOverRow={setDragOver}
                      onFocusRow={setFocusPath}
                    />
                  )}
                </div>
              );
            })}
          </div>
        </div>
      </Menu.Trigger>
      <TreeMenu node={menuNode} />
    </Menu.Root>
  );
}

export function ExplorerView() {
  const tree = useEditorStore((s) => s.tree);
  const treeLoading = useEditorStore((s) => s.treeLoading);
  const anyExpanded = useEditorStore((s) => s.expanded.length > 0);
  const root = useProjectStore((s) => s.root);
  const [filterShown, setFilterShown] = useState(false);
  const [filter, setFilter] = useState("");
  const shown = useMemo(() => (filter === "" ? (tree.length ? tree : null) : filterTree(tree, filter)), [tree, filter]);

  const create = (kind: "file" | "folder") => {
    const folder = newEntryFolder();
    if (folder === null) return;
    const store = useEditorStore.getState();
    void (kind === "file" ? store.createFile(folder) : store.createFolder(folder));
  };
  const toggleAll = () => {
    const store = useEditorStore.getState();
    store.setExpandedPaths(anyExpanded ? [] : allFolderPaths(store.tree));
  };
  const refresh = () => {
    if (!root) return;
    void useEditorStore.getState().loadTree(root);
    appToast.success("已刷新");
  };

  let body;
  if (treeLoading && tree.length === 0) {
    body = (
      <div className="flex h-[22px] items-center gap-2 px-4 text-[13px] text-muted-foreground">
        <LoaderCircle className="size-3.5 animate-spin" /> 加载中…
      </div>
    );
  } else if (!shown) {
    body = (
      <div className="flex flex-1 flex-col items-center justify-center gap-2 text-[13px] text-muted-foreground">
        <FolderTree className="size-8 opacity-60" />
        {filter !== "" ? "无匹配项" : "空工程"}
      </div>
    );
  } else {
    body = <TreeRows tree={shown} />;
  }

  return (
    <div data-testid="explorer-view" className="flex size-full flex-col">
      <div className="flex h-[35px] shrink-0 items-center gap-0.5 pr-2 pl-4">
        <span className="flex-1 text-[11px] font-bold tracking-wide uppercase">资源管理器</span>
        <IconButton title="搜索过滤" onClick={() => setFilterShown((v) => !v)}>
          <Search className="size-4" />
        </IconButton>
        <IconButton title={anyExpanded ? "全部折叠" : "全部展开"} onClick={toggleAll}>
          {anyExpanded ? <ChevronsDownUp className="size-4" /> : <ChevronsUpDown className="size-4" />}
        </IconButton>
        <IconButton title="新建文件" onClick={() => create("file")}>
          <FilePlus className="size-4" />
        </IconButton>
        <IconButton title="新建文件夹" onClick={() => create("folder")}>
          <FolderPlus className="size-4" />
        </IconButton>
        <IconButton title="刷新" onClick={refresh}>
          <RefreshCw className="size-4" />
        </IconButton>
      </div>
      {filterShown && (
        <div className="shrink-0 px-3 pb-2">
          <input
            autoFocus
            value={filter}
            placeholder="按名称过滤…"
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Escape") return;
              setFilter("");
              setFilterShown(false);
            }}
            className="h-7 w-full rounded border border-input bg-background px-2 text-[13px] outline-none placeholder:text-muted-foreground focus-visible:ring-1 focus-visible:ring-ring"
          />
        </div>
      )}
      {body}
    </div>
  );
}
