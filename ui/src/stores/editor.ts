// The editor's tabs: opening, editing, saving and closing files, the line a
// view asked to show, and the reaction to files changed outside the program.
// The explorer's tree half (explorerTree.ts) is part of this store.
import { create } from "zustand";
import { errorText } from "../lib/errors";
import { appToast } from "../lib/toast";
import { isInside, lastSegment, movedPath, parentOf } from "../lib/tree";
import { dialog, fs } from "../platform";
import { createTreeSlice, selection, type TabHooks, type TreeState } from "./explorerTree";
import { usePdfStore } from "./pdf";
import { useProjectStore } from "./project";
import { useUiStore } from "./ui";

export interface EditorTab {
  id: string;
  path: string;
  name: string;
  dirty: boolean;
  content: string;
  savedContent: string;
  language: string;
  kind?: "diff" | "diff-result" | "diff-workflow";
  // kind "diff": the committed text shown on the left
  originalContent?: string;
  // kind "diff-workflow": the comparison workflow the tab shows
  diffWorkflowId?: string;
  // kind "diff-result": the comparison result the tab shows
  diffResult?: unknown;
}

export interface FileNode {
  path: string;
  name: string;
  isDir: boolean;
  ext?: string;
}

export interface RevealRequest {
  path: string;
  line: number;
  nonce: number;
}

export interface EditorState extends TreeState, TabHooks {
  tabs: EditorTab[];
  activeTabId: string | null;
  revealRequest: RevealRequest | null;
  openFile: (node: FileNode) => Promise<void>;
  // Resolves once the tab is closed, or kept (an unsaved tab whose question
  // was dismissed or whose save failed).
  closeTab: (id: string, force?: boolean) => Promise<void>;
  setActiveTab: (id: string) => void;
  // Adds the comparison tab and makes it active; a tab of its id already
  // open is made active as it is.
  openDiffTab: (tab: EditorTab) => void;
  updateBuffer: (id: string, text: string) => void;
  // Answers whether the tab is saved (true for tabs that are not files).
  saveTab: (id: string) => Promise<boolean>;
  // Saves every dirty tab in order, each failure reported; answers whether all were saved.
  saveAll: () => Promise<boolean>;
  hasDirty: () => boolean;
  requestReveal: (path: string, line: number) => void;
  clearReveal: () => void;
  // The tree part refreshes the folders of the changed paths; the tab part
  // reloads clean tabs and tells about dirty ones.
  onExternalChange: (paths: string[], root: string) => Promise<void>;
  resetForClosedProject: () => void;
}

const LANGUAGES: ReadonlyArray<[string[], string]> = [
  [["tex", "sty", "cls", "ldf", "clo", "ltx", "ctx", "dtx", "ins", "bbx", "cbx"], "latex"],
  [["bib"], "bibtex"],
  [["toml"], "toml"],
  [["json"], "json"],
  [["md"], "markdown"],
  [["py"], "python"],
  [["sh", "bash"], "shell"],
  [["yml", "yaml"], "yaml"],
  [["html"], "html"],
  [["css"], "css"],
  [["js", "mjs", "cjs"], "javascript"],
  [["ts", "mts", "cts"], "typescript"],
  [["xml"], "xml"],
];

export function languageOf(ext: string | undefined): string {
  const e = (ext ?? "").toLowerCase();
  return LANGUAGES.find(([exts]) => exts.includes(e))?.[1] ?? "plaintext";
}

const NEVER_TEXT = new Set(
  (
    "png jpg jpeg gif bmp ico webp avif heic heif tiff tif raw cr2 nef psd mp3 mp4 m4a m4v mov avi mkv webm " +
    "flac wav ogg opus zip gz tar rar 7z bz2 xz exe dll so dylib class jar eot ttf otf woff woff2 pdf"
  ).split(" "),
);

// Extensions never opened as text ("pdf" goes to the preview before this is asked).
export function isNeverText(ext: string | undefined): boolean {
  return NEVER_TEXT.has((ext ?? "").toLowerCase());
}

const REPLACEMENT = "\uFFFD";
const nonTextNotice = (name: string) => `文件 ${name} 包含非文本内容，无法以文本方式打开`;

// Tabs with a close question on screen: a second Ctrl+W does not ask again.
const closing = new Set<string>();

export const useEditorStore = create<EditorState>()((set, get) => {
  const patchTab = (id: string, patch: (t: EditorTab) => Partial<EditorTab>) =>
    set((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...patch(t) } : t)) }));

  const removeTab = (id: string) =>
    set((s) => {
      const tabs = s.tabs.filter((t) => t.id !== id);
      const activeTabId = s.activeTabId === id ? (tabs.at(-1)?.id ?? null) : s.activeTabId;
      return { tabs, activeTabId };
    });

  const activate = (id: string, path: string) =>
    set({ activeTabId: id, ...selection([path], path) });

  // A clean tab whose file changed outside: read it again. Edits made while
  // the file was being read win over the new text.
  async function reload(tab: EditorTab) {
    let text: string;
    try {
      text = await fs.readTextFile(tab.path);
    } catch {
      await get().closeTab(tab.id, true); // the file is gone
      return;
    }
    const now = get().tabs.find((t) => t.id === tab.id);
    if (!now || now.dirty || now.content !== tab.content) return;
    if (text.includes(REPLACEMENT)) {
      // It is no longer text: a save of the decoded text would damage it.
      appToast.warning(nonTextNotice(tab.name));
      await get().closeTab(tab.id, true);
      return;
    }
    if (text !== now.savedContent || text !== now.content) patchTab(tab.id, () => ({ content: text, savedContent: text, dirty: false }));
  }

  return {
    ...createTreeSlice<EditorState>(set, get, () => useProjectStore.getState()),
    tabs: [],
    activeTabId: null,
    revealRequest: null,
    selectedPaths: [],
    selectedFocus: null,
    selectedPath: null,
    moveTabs: (from, to) =>
      set((s) => {
        const moved = (p: string) => movedPath(p, from, to);
        const tabs = s.tabs.map((t) => {
          if (t.kind || !isInside(t.path, from)) return t;
          const path = moved(t.path);
          return { ...t, id: t.id === t.path ? path : t.id, path, name: lastSegment(path) };
        });
        const active = s.tabs.find((t) => t.id === s.activeTabId);
        const activeTabId = active && !active.kind && isInside(active.path, from) ? moved(active.id) : s.activeTabId;
        return { tabs, activeTabId };
      }),
    closeTabsUnder: (path) =>
      set((s) => {
        const tabs = s.tabs.filter((t) => t.kind || !isInside(t.id, path));
        const activeTabId = tabs.some((t) => t.id === s.activeTabId) ? s.activeTabId : null;
        return { tabs, activeTabId };
      }),
    openFile: async (node) => {
      if (node.isDir) return;
      const ext = (node.ext ?? "").toLowerCase();
      if (ext === "pdf") {
        get().setSelected(node.path);
        usePdfStore.getState().setPdfPath(node.path);
        useUiStore.getState().openPdfPreview();
        return;
      }
      if (isNeverText(ext)) {
        appToast.warning(`不支持以文本方式打开：${node.name}`);
        return;
      }
      if (get().tabs.some((t) => t.id === node.path)) {
        activate(node.path, node.path);
        return;
      }
      // A line asked for in a file that does not open is not kept for later.
      const refused = () => {
        if (get().revealRequest?.path === node.path) set({ revealRequest: null });
      };
      let text: string;
      try {
        text = await fs.readTextFile(node.path);
      } catch (e) {
        refused();
        appToast.error(`打开文件失败: ${errorText(e)}`);
        return;
      }
      if (text.includes(REPLACEMENT)) {
        refused();
        appToast.warning(nonTextNotice(node.name));
        return;
      }
      // Opened twice in quick succession: the first read made the tab.
      if (!get().tabs.some((t) => t.id === node.path)) {
        const tab: EditorTab = {
          id: node.path,
          path: node.path,
          name: node.name,
          dirty: false,
          content: text,
          savedContent: text,
          language: languageOf(ext),
        };
        set((s) => ({ tabs: [...s.tabs, tab] }));
      }
      activate(node.path, node.path);
    },
    closeTab: async (id, force = false) => {
      const tab = get().tabs.find((t) => t.id === id);
      if (!tab) return;
      if (tab.dirty && !force) {
        if (closing.has(id)) return;
        closing.add(id);
        try {
          if (!(await saveOrAsk({ tabId: id }))) return;
        } finally {
          closing.delete(id);
        }
      }
      removeTab(id);
    },
    setActiveTab: (id) => set({ activeTabId: id }),
    openDiffTab: (tab) =>
      set((s) => (s.tabs.some((t) => t.id === tab.id) ? { activeTabId: tab.id } : { tabs: [...s.tabs, tab], activeTabId: tab.id })),
    updateBuffer: (id, text) => patchTab(id, (t) => ({ content: text, dirty: text !== t.savedContent })),
    saveTab: async (id) => {
      const tab = get().tabs.find((t) => t.id === id);
      if (!tab || tab.kind) return true;
      const text = tab.content;
      try {
        await fs.writeTextFile(tab.path, text);
      } catch (e) {
        appToast.error(saveFailedText(tab.name, errorText(e)));
        return false;
      }
      // Typing may have gone on while the file was written.
      patchTab(id, (t) => ({ savedContent: text, dirty: t.content !== text }));
      return true;
    },
    saveAll: async () => {
      let all = true;
      for (const t of get().tabs.filter((t) => t.dirty)) {
        if (!(await get().saveTab(t.id))) all = false;
      }
      return all;
    },
    hasDirty: () => get().tabs.some((t) => t.dirty),
    requestReveal: (path, line) => set({ revealRequest: { path, line, nonce: Date.now() } }),
    clearReveal: () => set({ revealRequest: null }),
    onExternalChange: async (paths, root) => {
      // Tree part: each changed path's folder once, in first-seen order.
      const folders = [...new Set(paths.map((p) => parentOf(p) || root))];
      for (const f of folders) await get().refreshFolder(f === root ? null : f);
      const changed = new Set(paths);
      for (const tab of get().tabs.filter((t) => !t.kind && changed.has(t.path))) {
        const now = get().tabs.find((t) => t.id === tab.id);
        if (!now) continue;
        // One notice per file, however many changes the watcher reports
        // while it shows: a later one replaces it.
        if (now.dirty) appToast.message(`文件已被外部修改: ${now.name}`, { id: `external-change:${now.path}` });
        else await reload(now);
      }
    },
    resetForClosedProject: () =>
      set({
        tabs: [],
        activeTabId: null,
        revealRequest: null,
        tree: [],
        expanded: [],
        selectedPaths: [],
        selectedFocus: null,
        selectedPath: null,
        cutPaths: [],
      }),
  };
});

// ---------------------------------------------------------------------------
// Save or ask: the one path by which unsaved edits are settled before they
// would be lost: closing a tab, closing the window, opening another project.
// Nothing is discarded unless the user said so.

export interface LossQuestion {
  title: string;
  message: string;
  okLabel: string;
  cancelLabel: string;
}

export type SaveOrAskRequest =
  // One tab: ask whether to save it. "保存" saves (a failed save keeps the
  // tab), "不保存" discards, a dismissed question cancels.
  | { tabId: string }
  // Every dirty tab: save them all; when one fails, ask the question, whose
  // OK button gives the edits up; without a question a failed save stops.
  | { allTabs: true; ifSaveFails?: LossQuestion };

export const SAVE_QUESTION = {
  title: "未保存的更改",
  okLabel: "保存",
  cancelLabel: "不保存",
  message: (name: string) => `“${name}”有未保存的更改，是否保存？`,
};

// A failed save: what failed and what to do, the shell's reason as detail.
export const saveFailedText = (name: string, detail: string): string =>
  `保存失败: 未能写入“${name}”。请确认它所在的文件夹还在、可以写入且磁盘未满，然后再保存一次。详情: ${detail}`;

// Answers true when the caller may go on (everything saved, or the user
// chose to lose the edits), false when it must stop.
export async function saveOrAsk(request: SaveOrAskRequest): Promise<boolean> {
  const editor = useEditorStore.getState();
  if ("tabId" in request) {
    const tab = editor.tabs.find((t) => t.id === request.tabId);
    if (!tab?.dirty) return true;
    const answer = await dialog
      .question(SAVE_QUESTION.message(tab.name), {
        title: SAVE_QUESTION.title,
        kind: "warning",
        okLabel: SAVE_QUESTION.okLabel,
        cancelLabel: SAVE_QUESTION.cancelLabel,
      })
      .catch(() => null);
    if (answer === null) return false;
    if (answer === false) return true;
    return useEditorStore.getState().saveTab(tab.id);
  }
  if (!editor.hasDirty() || (await editor.saveAll())) return true;
  // Each failed save has shown its error notice.
  const q = request.ifSaveFails;
  if (!q) return false;
  return dialog
    .ask(q.message, { title: q.title, kind: "warning", okLabel: q.okLabel, cancelLabel: q.cancelLabel })
    .catch(() => false);
}

// Opening another project drops every tab: everything is saved first, and
// when a save fails the opening stops (the old project and its edits stay).
export const saveBeforeProjectSwitch = () => saveOrAsk({ allTabs: true });
