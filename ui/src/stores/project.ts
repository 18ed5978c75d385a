// The open project and the recent list. The page starts without a project;
// opening another one replaces it (no action closes a project).
import { create } from "zustand";
import {
  clearRecentProjects,
  initProject,
  openProject,
  readRecentProjects,
  removeRecentProject,
} from "../commands";
import type { ProjectMeta, RecentProject } from "../contract/records";
import { toDisposable, type Disposable } from "../lib/disposable";
import { errorText } from "../lib/errors";
import { appToast } from "../lib/toast";
import { dialog, fs, path as shellPath } from "../platform";

export interface ProjectState {
  root: string | null;
  configPath: string | null;
  name: string | null;
  meta: ProjectMeta | null;
  recent: RecentProject[];
  isLoading: boolean;
  openProjectAtPath: (path: string) => Promise<boolean>;
  initProjectAtPath: (path: string, name: string) => Promise<boolean>;
  pickAndOpenProject: () => Promise<boolean>;
  pickAndCreateProject: () => Promise<boolean>;
  refreshRecent: () => Promise<void>;
  forgetRecent: (root: string) => Promise<void>;
  // Answers whether the list was cleared (a failure is reported here).
  clearRecentProjects: () => Promise<boolean>;
}

export const UNSAVED_ABORT_NOTICE = "未能保存全部更改，已取消打开工程";

// A hook the frame registers; setting one answers a disposable that puts
// the fallback back (unless another hook has replaced it meanwhile).
function hookSlot<H>(fallback: H) {
  let current = fallback;
  return {
    current: () => current,
    set(hook: H): Disposable {
      current = hook;
      return toDisposable(() => {
        if (current === hook) current = fallback;
      });
    },
  };
}

// The steps every view goes through once a project is open; the frame
// registers them at start. Until then an opening runs none.
const openedHook = hookSlot<(root: string) => Promise<void>>(async () => {});
export const setProjectOpenedHook = openedHook.set;

// Asked before an opening replaces every tab (the frame registers the
// editor's save of unsaved edits at start); answers whether nothing unsaved
// is left. Until then an opening asks nothing.
const switchingHook = hookSlot<() => Promise<boolean>>(async () => true);
export const setProjectSwitchingHook = switchingHook.set;

// The folder's own name: the shell's base name, else the last segment.
export async function folderName(path: string): Promise<string> {
  try {
    return await shellPath.basename(path);
  } catch {
    return path.split(/[\\/]/).pop() ?? "";
  }
}

async function hasManifest(folder: string): Promise<boolean> {
  return fs.exists(`${folder}/quarn.toml`).catch(() => false);
}

async function pickFolder(): Promise<string | null> {
  const picked = await dialog.open({ directory: true, multiple: false }).catch(() => null);
  if (picked === null || picked === undefined) return null;
  return String(picked);
}

function askCreate(message: string, title: string): Promise<boolean> {
  return dialog.ask(message, { title, kind: "warning", okLabel: "创建", cancelLabel: "取消" }).catch(() => false);
}

// Opening replaces every tab, so unsaved edits are saved first; a failing
// hook counts as edits left unsaved.
async function saveEditsBeforeOpening(): Promise<boolean> {
  return switchingHook.current()().catch(() => false);
}

export const useProjectStore = create<ProjectState>()((set, get) => {
  // Opens or creates: the answer becomes the open project, or the old one stays.
  async function opening(run: () => Promise<ProjectMeta>, done: string, failed: string): Promise<boolean> {
    set({ isLoading: true });
    if (!(await saveEditsBeforeOpening())) {
      set({ isLoading: false });
      appToast.error(UNSAVED_ABORT_NOTICE);
      return false;
    }
    let meta: ProjectMeta;
    try {
      meta = await run();
    } catch (e) {
      set({ isLoading: false });
      appToast.error(`${failed}: ${errorText(e)}`);
      return false;
    }
    set({ root: meta.root, configPath: meta.config_path, name: meta.name, meta, isLoading: false });
    try {
      await openedHook.current()(meta.root);
    } catch (e) {
      // each step reports its own failures; none fails the opening
      console.warn("project opened hook failed:", e);
    }
    await get().refreshRecent();
    appToast.success(`${done}: ${meta.name}`);
    return true;
  }

  return {
    root: null,
    configPath: null,
    name: null,
    meta: null,
    recent: [],
    isLoading: false,
    openProjectAtPath: async (path) => {
      set({ isLoading: true });
      if (!(await hasManifest(path))) {
        const name = await folderName(path);
        if (!(await askCreate(`目录“${name}”未包含 quarn.toml，是否在此创建新工程？`, "创建新工程"))) {
          set({ isLoading: false });
          return false;
        }
        return get().initProjectAtPath(path, name);
      }
      return opening(() => openProject(path), "已打开工程", "打开工程失败");
    },
    initProjectAtPath: (path, name) => opening(() => initProject(path, name), "已创建工程", "创建工程失败"),
    pickAndOpenProject: async () => {
      const folder = await pickFolder();
      return folder === null ? false : get().openProjectAtPath(folder);
    },
    pickAndCreateProject: async () => {
      const folder = await pickFolder();
      if (folder === null) return false;
      const name = await folderName(folder);
      if (await hasManifest(folder)) {
        appToast.error("该目录已包含 quarn.toml，无法新建工程");
        return false;
      }
      if (!(await askCreate(`是否在新目录“${name}”中创建 quarn 工程？`, "新建工程"))) return false;
      return get().initProjectAtPath(folder, name);
    },
    refreshRecent: async () => {
      try {
        set({ recent: await readRecentProjects() });
      } catch {
        // the list stays as it was
      }
    },
    forgetRecent: async (root) => {
      try {
        await removeRecentProject(root);
      } catch (e) {
        // nothing is shown; the entry stays in the list
        console.warn("remove_recent_project failed:", e);
        return;
      }
      await get().refreshRecent();
    },
    clearRecentProjects: async () => {
      try {
        await clearRecentProjects();
      } catch (e) {
        appToast.error(`清空最近打开失败: ${errorText(e)}`);
        return false;
      }
      await get().refreshRecent();
      return true;
    },
  };
});
