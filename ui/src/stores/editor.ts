// The editor's tabs: opening, editing, saving and closing files. The source
// editor and the comparison tabs fill their parts of the tab record later.
import { create } from "zustand";
import { errorText } from "../lib/errors";
import { appToast } from "../lib/toast";
import { dialog, fs } from "../platform";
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
  // The left side of a comparison tab.
  originalContent?: string;
}

export interface FileNode {
  path: string;
  name: string;
  isDir: boolean;
  ext?: string;
}

export interface EditorState {
  tabs: EditorTab[];
  activeTabId: string | null;
  openFile: (node: FileNode) => Promise<void>;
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

export const useEditorStore = create<EditorState>()((set, get) => ({
  tabs: [],
  activeTabId: null,
  openFile: async (node) => {
    if (node.isDir) return;
    const ext = (node.ext ?? "").toLowerCase();
    if (ext === "pdf") {
      useUiStore.getState().openPdfPreview();
      return;
    }
    if (NEVER_TEXT.has(ext)) {
      appToast.warning(`不支持以文本方式打开：${node.name}`);
      return;
    }
    if (get().tabs.some((t) => t.id === node.path)) {
      set({ activeTabId: node.path });
      return;
    }
    try {
      const text = await fs.readTextFile(node.path);
      if (text.includes("\uFFFD")) {
        appToast.warning(`文件 ${node.name} 包含非文本内容，无法以文本方式打开`);
        return;
      }
      const tab: EditorTab = {
        id: node.path,
        path: node.path,
        name: node.name,
        dirty: false,
        content: text,
        savedContent: text,
        language: languageOf(ext),
      };
      set((s) => ({ tabs: [...s.tabs, tab], activeTabId: tab.id }));
    } catch (e) {
      appToast.error(`打开文件失败: ${errorText(e)}`);
    }
  },
  closeTab: async (id, force = false) => {
    const tab = get().tabs.find((t) => t.id === id);
    if (!tab) return;
    if (tab.dirty && !force) {
      const save = await dialog
        .ask(`“${tab.name}”有未保存的更改，是否保存？`, {
          title: "未保存的更改",
          kind: "warning",
          okLabel: "保存",
          cancelLabel: "不保存",
        })
        .catch(() => false);
      if (save) await get().saveTab(id);
    }
    set((s) => {
      const tabs = s.tabs.filter((t) => t.id !== id);
      const activeTabId = s.activeTabId === id ? (tabs.at(-1)?.id ?? null) : s.activeTabId;
      return { tabs, activeTabId };
    });
  },
  setActiveTab: (id) => set({ activeTabId: id }),
  openDiffTab: (tab) =>
    set((s) => (s.tabs.some((t) => t.id === tab.id) ? { activeTabId: tab.id } : { tabs: [...s.tabs, tab], activeTabId: tab.id })),
  updateBuffer: (id, text) =>
    set((s) => ({
      tabs: s.tabs.map((t) => (t.id === id ? { ...t, content: text, dirty: text !== t.savedContent } : t)),
    })),
  saveTab: async (id) => {
    const tab = get().tabs.find((t) => t.id === id);
    if (!tab || tab.kind) return true;
    const text = tab.content;
    try {
      await fs.writeTextFile(tab.path, text);
      set((s) => ({
        tabs: s.tabs.map((t) => (t.id === id ? { ...t, savedContent: text, dirty: t.content !== text } : t)),
      }));
      return true;
    } catch (e) {
      appToast.error(`保存失败: ${errorText(e)}`);
      return false;
    }
  },
  saveAll: async () => {
    let all = true;
    for (const t of get().tabs.filter((t) => t.dirty)) {
      if (!(await get().saveTab(t.id))) all = false;
    }
    return all;
  },
  hasDirty: () => get().tabs.some((t) => t.dirty),
  resetForClosedProject: () => set({ tabs: [], activeTabId: null }),
}));
