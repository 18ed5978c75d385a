// The document-comparison workflows, one per comparison tab, by id: the two
// documents, the options, the streamed run with its progress and result, the
// export and the writing into the project. Opening a project removes them all;
// closing a comparison tab removes its workflow (and cancels its run).
import { create } from "zustand";
import {
  cancelDiff,
  diffCompareTextStream,
  exportDifOutput,
  getDiffConfig,
  parseDifOutput,
  readQuarnConfig,
  writeQuarnConfig,
} from "../commands";
import type { DifBlock, DiffOptions, DiffStreamRecord } from "../contract/records";
import { errorText } from "../lib/errors";
import { appToast } from "../lib/toast";
import { extOf, lastSegment } from "../lib/tree";
import { dialog, fs, isUploadGone, path as pathApi, uploadText, type UploadedText } from "../platform";
import {
  expandBlockRefs,
  exportFileName,
  FALLBACK_OPTIONS,
  normaliseDiffConfig,
  projectTarget,
  resolveExportMode,
  stageLabel,
  type ExportChoice,
  type ResultView,
} from "./diffWorkflowRules";
import { languageOf, useEditorStore, type EditorTab } from "./editor";
import { useProjectStore } from "./project";
import { quarnConfigChanged } from "./projectConfig";
import { useUiStore } from "./ui";

export interface DiffDocument {
  path: string;
  name: string;
  content: string;
  lineCount: number;
}

export interface DiffProgress {
  stage: string;
  detail: string;
  percent: number;
}

export interface DiffStats {
  insertBlocks: number;
  deleteBlocks: number;
  matchBlocks: number;
}

export type DiffStatus = "idle" | "running" | "cancelling" | "completed" | "error";

export interface DiffWorkflow {
  id: string;
  oldDoc: DiffDocument | null;
  newDoc: DiffDocument | null;
  taskId: string | null;
  status: DiffStatus;
  progress: DiffProgress | null;
  stats: DiffStats | null;
  output: string;
  parsedBlocks: DifBlock[];
  options: DiffOptions;
  error: string | null;
}

// What a result tab keeps, so that it stays valid after its workflow is gone.
export interface DiffResultSnapshot {
  output: string;
  parsedBlocks: DifBlock[];
  stats: DiffStats | null;
  oldName: string;
  newName: string;
  options: DiffOptions;
  oldContent: string;
  newContent: string;
}

export interface SaveToProjectRequest {
  fileName: string;
  directory: string;
  registerAsBin: boolean;
}

export interface DiffWorkflowState {
  workflows: Record<string, DiffWorkflow>;
  create: (id: string) => DiffWorkflow;
  remove: (id: string) => void;
  removeAll: () => void;
  get: (id: string) => DiffWorkflow | undefined;
  loadDefaultConfig: (id: string) => Promise<void>;
  setOptions: (id: string, changes: Partial<DiffOptions>) => void;
  pickOldDoc: (id: string) => Promise<void>;
  pickNewDoc: (id: string) => Promise<void>;
  clearOldDoc: (id: string) => void;
  clearNewDoc: (id: string) => void;
  startComparison: (id: string) => Promise<void>;
  cancelComparison: (id: string) => Promise<void>;
  parseAccumulatedOutput: (id: string) => Promise<void>;
  openDocInTab: (id: string, which: "old" | "new") => void;
  exportAs: (id: string, mode: ExportChoice) => Promise<void>;
  saveToProject: (id: string, request: SaveToProjectRequest) => Promise<void>;
  openResultInTab: (id: string) => void;
}

const initial = (id: string): DiffWorkflow => ({
  id,
  oldDoc: null,
  newDoc: null,
  taskId: null,
  status: "idle",
  progress: null,
  stats: null,
  output: "",
  parsedBlocks: [],
  options: { ...FALLBACK_OPTIONS },
  error: null,
});

// The output pieces of each running task, joined once when the run completes
// (a 20 MB result arrives in over a thousand pieces).
const pending = new Map<string, string[]>();

// Each loaded document's text is sent to the host once, in the background as
// soon as it is loaded, and the comparisons name it instead of sending it
// again; null when it could not be sent, and the text then goes with the call.
const heldTexts = new WeakMap<DiffDocument, Promise<UploadedText | null>>();
const settledTexts = new WeakMap<DiffDocument, UploadedText | null>();

export function holdDocumentText(doc: DiffDocument): Promise<UploadedText | null> {
  let held = heldTexts.get(doc);
  if (!held) {
    held = Promise.resolve()
      .then(() => uploadText(doc.content))
      .catch(() => null)
      .then((h) => {
        settledTexts.set(doc, h);
        return h;
      });
    heldTexts.set(doc, held);
  }
  return held;
}

function forgetDocumentText(doc: DiffDocument) {
  heldTexts.delete(doc);
  settledTexts.delete(doc);
}

const STARTED: DiffProgress = { stage: "started", detail: "开始对比", percent: 0 };
const PARSING = (percent: number): DiffProgress => ({ stage: "parsing", detail: "解析差异标记", percent });

// Reads a picked document; null when the dialog was cancelled.
async function pickDocument(): Promise<DiffDocument | null> {
  const picked = await dialog.open({ multiple: false, directory: false, filters: [{ name: "LaTeX", extensions: ["tex"] }] });
  const chosen = Array.isArray(picked) ? picked[0] : picked;
  if (!chosen) return null;
  const [content, name] = await Promise.all([fs.readTextFile(chosen), pathApi.basename(chosen)]);
  return { path: chosen, name, content, lineCount: content.split("\n").length };
}

// Exports a result: "full" is written by the page, the others by the back end.
export async function exportResult(
  source: { output: string; oldText: string; newText: string; options: DiffOptions },
  mode: ExportChoice,
  view: ResultView,
): Promise<void> {
  const resolved = resolveExportMode(mode, view);
  try {
    const target = await dialog.save({ defaultPath: exportFileName(resolved), filters: [{ name: "LaTeX", extensions: ["tex"] }] });
    if (!target) return;
    // The picked file's folder exists (the dialog chose it).
    if (resolved === "full") await fs.writeTextFile(target, source.output);
    else await exportDifOutput(target, resolved, source.output, source.oldText, source.newText, source.options);
    appToast.success("导出成功");
  } catch (e) {
    appToast.error(`导出失败: ${errorText(e)}`);
  }
}

// Creates the folder with its missing ancestors, then replaces the file (the
// shell writes it atomically).
async function writeTextFileMakingFolder(target: string, text: string, folder: string): Promise<void> {
  await fs.mkdir(folder, { recursive: true });
  await fs.writeTextFile(target, text);
}

// Opens a file written into the project: its tab when open, else a new one.
async function openWrittenFile(filePath: string): Promise<void> {
  const editor = useEditorStore.getState();
  if (editor.tabs.some((t) => t.id === filePath)) {
    editor.setActiveTab(filePath);
    return;
  }
  let text: string;
  try {
    text = await fs.readTextFile(filePath);
  } catch (e) {
    appToast.error(`打开文件失败: ${errorText(e)}`);
    return;
  }
  const name = lastSegment(filePath);
  const tab: EditorTab = {
    id: filePath,
    path: filePath,
    name,
    dirty: false,
    content: text,
    savedContent: text,
    language: languageOf(extOf(name)),
  };
  useEditorStore.setState((s) => (s.tabs.some((t) => t.id === filePath) ? { activeTabId: filePath } : { tabs: [...s.tabs, tab], activeTabId: filePath }));
  useUiStore.getState().closeSettings();
}

// The explorer re-reads the folders from the root down to the written file's
// folder, so that folders created for it show too (the explorer skips a path
// that is not in its tree).
async function refreshExplorerFolders(root: string, folder: string): Promise<void> {
  const editor = useEditorStore.getState();
  const base = root.replace(/\/+$/, "");
  await editor.refreshFolder(null);
  const below = folder.slice(base.length).split("/").filter(Boolean);
  for (let i = 1; i <= below.length; i++) await editor.refreshFolder([base, ...below.slice(0, i)].join("/"));
}

export const useDiffWorkflowStore = create<DiffWorkflowState>()((set, get) => {
  const patch = (id: string, change: Partial<DiffWorkflow> | ((w: DiffWorkflow) => Partial<DiffWorkflow>)) =>
    set((s) => {
      const w = s.workflows[id];
      if (!w) return s;
      return { workflows: { ...s.workflows, [id]: { ...w, ...(typeof change === "function" ? change(w) : change) } } };
    });

  // Applies a change only while the workflow still runs that task.
  const patchTask = (id: string, taskId: string, change: Partial<DiffWorkflow>) =>
    set((s) => {
      const w = s.workflows[id];
      if (!w || w.taskId !== taskId) return s;
      return { workflows: { ...s.workflows, [id]: { ...w, ...change } } };
    });

  async function pickInto(id: string, slot: "oldDoc" | "newDoc", failure: string) {
    try {
      const doc = await pickDocument();
      if (doc) {
        patch(id, { [slot]: doc, error: null });
        void holdDocumentText(doc);
      }
    } catch (e) {
      appToast.error(`${failure}: ${errorText(e)}`);
    }
  }

  const isCurrent = (id: string, taskId: string) => get().workflows[id]?.taskId === taskId;

  function onRecord(id: string, taskId: string, r: DiffStreamRecord) {
    if (!isCurrent(id, taskId)) return;
    switch (r.type) {
      case "started":
        patchTask(id, taskId, { progress: STARTED });
        break;
      case "stage_started":
        patchTask(id, taskId, { progress: { stage: r.stage, detail: stageLabel(r.stage), percent: 0 } });
        break;
      case "stage_progress":
        patchTask(id, taskId, { progress: { stage: r.stage, detail: stageLabel(r.stage), percent: r.percent } });
        break;
      case "parsing_started":
        patchTask(id, taskId, { progress: PARSING(0) });
        break;
      case "parsing_progress":
        patchTask(id, taskId, { progress: PARSING(r.percent) });
        break;
      case "stats":
        patchTask(id, taskId, {
          stats: { insertBlocks: r.insert_blocks, deleteBlocks: r.delete_blocks, matchBlocks: r.match_blocks },
        });
        break;
      case "output_chunk": {
        const pieces = pending.get(taskId);
        if (pieces) pieces.push(r.chunk);
        else pending.set(taskId, [r.chunk]);
        break;
      }
      case "completed": {
        const output = (pending.get(taskId) ?? []).join("");
        pending.delete(taskId);
        // The record carries the blocks; without them the output is split here.
        const blocks = Array.isArray(r.blocks) ? expandBlockRefs(r.blocks, output) : null;
        patchTask(id, taskId, {
          output,
          ...(blocks ? { parsedBlocks: blocks } : {}),
          progress: { stage: "completed", detail: "对比完成", percent: 100 },
          status: "completed",
          taskId: null,
        });
        if (!blocks) void get().parseAccumulatedOutput(id);
        break;
      }
      case "cancelled":
        pending.delete(taskId);
        patchTask(id, taskId, { status: "idle", taskId: null, progress: null, output: "", parsedBlocks: [] });
        appToast.info("对比已取消");
        break;
      case "error":
        pending.delete(taskId);
        patchTask(id, taskId, { status: "error", error: r.message, taskId: null });
        appToast.error(`对比失败: ${r.message}`);
        break;
      default:
        break; // "stage_completed" and records this page does not know
    }
  }

  return {
    workflows: {},
    create: (id) => {
      const existing = get().workflows[id];
      if (existing) return existing;
      const w = initial(id);
      set((s) => ({ workflows: { ...s.workflows, [id]: w } }));
      return w;
    },
    remove: (id) => {
      const w = get().workflows[id];
      if (!w) return;
      if (w.taskId) {
        pending.delete(w.taskId);
        if (w.status === "running") void cancelDiff(w.taskId).catch(() => {});
      }
      set((s) => {
        const { [id]: _gone, ...rest } = s.workflows;
        return { workflows: rest };
      });
    },
    removeAll: () => {
      for (const id of Object.keys(get().workflows)) get().remove(id);
    },
    get: (id) => get().workflows[id],
    loadDefaultConfig: async (id) => {
      let options: DiffOptions;
      try {
        options = normaliseDiffConfig(await getDiffConfig());
      } catch {
        options = { ...FALLBACK_OPTIONS };
      }
      patch(id, { options });
    },
    setOptions: (id, changes) => patch(id, (w) => ({ options: { ...w.options, ...changes } })),
    pickOldDoc: (id) => pickInto(id, "oldDoc", "读取旧版文件失败"),
    pickNewDoc: (id) => pickInto(id, "newDoc", "读取新版文件失败"),
    clearOldDoc: (id) => patch(id, { oldDoc: null }),
    clearNewDoc: (id) => patch(id, { newDoc: null }),
    startComparison: async (id) => {
      let w = get().workflows[id];
      if (!w) return;
      if (!w.oldDoc || !w.newDoc) {
        patch(id, { error: "需要先加载旧版和新版文档" });
        return;
      }
      if (w.taskId && w.status === "running") await get().cancelComparison(id);
      w = get().workflows[id];
      if (!w?.oldDoc || !w.newDoc) return;
      if (w.taskId) pending.delete(w.taskId);
      const taskId = crypto.randomUUID();
      patch(id, { taskId, status: "running", error: null, output: "", parsedBlocks: [], stats: null, progress: STARTED });
      const { oldDoc, newDoc, options } = w;
      const run = (oldText: string | UploadedText, newText: string | UploadedText) =>
        diffCompareTextStream(taskId, oldText, newText, options, (r) => onRecord(id, taskId, r));
      try {
        // The texts are named once the host holds them (sent when loaded); a
        // text still on its way is waited for.
        let texts: [UploadedText | null, UploadedText | null];
        const oldSettled = settledTexts.get(oldDoc);
        const newSettled = settledTexts.get(newDoc);
        if (oldSettled !== undefined && newSettled !== undefined) {
          texts = [oldSettled, newSettled];
        } else {
          texts = await Promise.all([holdDocumentText(oldDoc), holdDocumentText(newDoc)]);
          if (!isCurrent(id, taskId)) return;
          if (get().workflows[id]?.status === "cancelling") {
            onRecord(id, taskId, { task_id: taskId, type: "cancelled" });
            return;
          }
        }
        try {
          await run(texts[0] ?? oldDoc.content, texts[1] ?? newDoc.content);
        } catch (e) {
          // The host let go of a held text (unused too long): the texts go with the call.
          if (!isUploadGone(e)) throw e;
          forgetDocumentText(oldDoc);
          forgetDocumentText(newDoc);
          await run(oldDoc.content, newDoc.content);
        }
        // The records come before the answer. A run cancelled while it still
        // waited for one of the back end's comparison slots ends without a
        // final record; any other run without one ended unexpectedly.
        const now = get().workflows[id];
        if (now?.taskId === taskId) {
          pending.delete(taskId);
          if (now.status === "cancelling") onRecord(id, taskId, { task_id: taskId, type: "cancelled" });
          else onRecord(id, taskId, { task_id: taskId, type: "error", message: "对比意外结束，未收到结果" });
        }
      } catch (e) {
        pending.delete(taskId);
        if (!isCurrent(id, taskId)) return;
        const message = errorText(e);
        patchTask(id, taskId, { status: "error", error: message, taskId: null });
        appToast.error(`对比失败: ${message}`);
      }
    },
    cancelComparison: async (id) => {
      const w = get().workflows[id];
      if (!w?.taskId || w.status !== "running") return;
      patch(id, { status: "cancelling" });
      try {
        await cancelDiff(w.taskId);
      } catch (e) {
        appToast.error(`取消对比失败: ${errorText(e)}`);
      }
    },
    parseAccumulatedOutput: async (id) => {
      const w = get().workflows[id];
      if (!w) return;
      if (w.output === "") {
        patch(id, { parsedBlocks: [] });
        return;
      }
      const output = w.output;
      try {
        const blocks = await parseDifOutput(output);
        // A later run replaced this output meanwhile: its blocks are not these.
        patch(id, (now) => (now.output === output ? { parsedBlocks: blocks } : {}));
      } catch (e) {
        patch(id, (now) => (now.output === output ? { error: `解析 DIF 输出失败: ${errorText(e)}` } : {}));
      }
    },
    openDocInTab: (id, which) => {
      const w = get().workflows[id];
      const doc = which === "old" ? w?.oldDoc : w?.newDoc;
      if (!doc) {
        appToast.error(which === "old" ? "未加载旧版文件" : "未加载新版文件");
        return;
      }
      const tabId = `diff-doc-preview:${id}:${which}`;
      useEditorStore.setState((s) =>
        s.tabs.some((t) => t.id === tabId)
          ? { activeTabId: tabId }
          : {
              tabs: [
                ...s.tabs,
                {
                  id: tabId,
                  path: doc.path,
                  name: doc.name,
                  dirty: false,
                  content: doc.content,
                  savedContent: doc.content,
                  language: languageOf(extOf(doc.name)),
                },
              ],
              activeTabId: tabId,
            },
      );
    },
    exportAs: async (id, mode) => {
      const w = get().workflows[id];
      if (!w?.output || !w.oldDoc || !w.newDoc) {
        appToast.error("没有可导出的对比结果");
        return;
      }
      // The workflow tab counts as the blocks view.
      await exportResult({ output: w.output, oldText: w.oldDoc.content, newText: w.newDoc.content, options: w.options }, mode, "blocks");
    },
    saveToProject: async (id, { fileName, directory, registerAsBin }) => {
      const root = useProjectStore.getState().root;
      if (!root) {
        appToast.error("未打开工程，无法写入");
        return;
      }
      const w = get().workflows[id];
      if (!w?.output || !w.oldDoc || !w.newDoc) {
        appToast.error("没有可保存的对比结果");
        return;
      }
      let written: string;
      try {
        const target = projectTarget(root, directory, fileName);
        if ("error" in target) throw new Error(target.error);
        await writeTextFileMakingFolder(target.path, w.output, target.folder);
        if (registerAsBin) {
          const config = await readQuarnConfig(root);
          await writeQuarnConfig(root, { ...config, bin: [...(config.bin ?? []), target.bin] });
          void quarnConfigChanged(root);
        }
        await refreshExplorerFolders(root, target.folder);
        written = target.path;
      } catch (e) {
        appToast.error(`写入工程失败: ${errorText(e)}`);
        return;
      }
      appToast.success("已写入工程", { action: { label: "打开", onClick: () => void openWrittenFile(written) } });
    },
    openResultInTab: (id) => {
      const w = get().workflows[id];
      if (!w?.output || !w.oldDoc || !w.newDoc) {
        appToast.error("没有可打开的对比结果");
        return;
      }
      const snapshot: DiffResultSnapshot = {
        output: w.output,
        parsedBlocks: w.parsedBlocks,
        stats: w.stats,
        oldName: w.oldDoc.name,
        newName: w.newDoc.name,
        options: w.options,
        oldContent: w.oldDoc.content,
        newContent: w.newDoc.content,
      };
      const tabId = `diff-result:${snapshot.oldName}→${snapshot.newName}:${Date.now()}`;
      useEditorStore.getState().openDiffTab({
        id: tabId,
        path: tabId,
        name: `${snapshot.oldName} → ${snapshot.newName}`,
        dirty: false,
        content: w.output,
        savedContent: w.output,
        language: "latex",
        kind: "diff-result",
        diffResult: snapshot,
      });
    },
  };
});

// A new comparison tab with its workflow, made active.
export function createDiffWorkflowTab(): string {
  const random = Array.from(crypto.getRandomValues(new Uint8Array(6)), (b) => (b % 36).toString(36)).join("");
  const id = `diff-workflow:${Date.now()}:${random}`;
  useEditorStore.getState().openDiffTab({
    id,
    path: id,
    name: "文档对比",
    dirty: false,
    content: "",
    savedContent: "",
    language: "latex",
    kind: "diff-workflow",
    diffWorkflowId: id,
  });
  useUiStore.getState().closeSettings();
  useDiffWorkflowStore.getState().create(id);
  void useDiffWorkflowStore.getState().loadDefaultConfig(id);
  return id;
}

// The last comparison tab in tab order made active, or a new one.
export function createOrFocusDiffWorkflowTab(): void {
  const tabs = useEditorStore.getState().tabs;
  const last = [...tabs].reverse().find((t) => t.kind === "diff-workflow");
  if (!last) {
    createDiffWorkflowTab();
    return;
  }
  useEditorStore.getState().setActiveTab(last.id);
  useUiStore.getState().closeSettings();
  if (last.diffWorkflowId) useDiffWorkflowStore.getState().create(last.diffWorkflowId);
}

// A comparison tab that leaves the editor (closed, or every tab dropped when
// a project opens) takes its workflow with it, cancelling a running task.
useEditorStore.subscribe((now, before) => {
  if (now.tabs === before.tabs) return;
  const kept = new Set(now.tabs.map((t) => t.diffWorkflowId).filter(Boolean));
  for (const t of before.tabs) {
    if (t.kind === "diff-workflow" && t.diffWorkflowId && !kept.has(t.diffWorkflowId)) useDiffWorkflowStore.getState().remove(t.diffWorkflowId);
  }
});
