// The open project and the recent list. The page starts without a project;
// opening another one replaces it (no action closes a project).
import { create } from "zustand";
import { clearRecentProjects, initProject, openProject, readRecentProjects } from "../commands";
import { errorText } from "../lib/errors";
import type { ProjectMeta, RecentProject } from "../contract/records";
import { appToast } from "../lib/toast";
import { dialog, fs, path as shellPath } from "../platform";

export interface ProjectState {
  project: ProjectMeta | null;
  recent: RecentProject[];
  isLoading: boolean;
  // Called after every successful open or creation (set by the frame).
  onOpened: ((meta: ProjectMeta) => void) | null;
  refreshRecent: () => Promise<void>;
  clearRecent: () => Promise<void>;
  openProjectAtPath: (path: string) => Promise<boolean>;
  initProjectAtPath: (path: string, name: string) => Promise<boolean>;
  pickAndOpenProject: () => Promise<boolean>;
  pickAndCreateProject: () => Promise<boolean>;
}

async function folderName(path: string): Promise<string> {
  try {
    return await shellPath.basename(path);
  } catch {
    return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
  }
}

async function hasManifest(folder: string): Promise<boolean> {
  return fs.exists(`${folder}/quarn.toml`).catch(() => false);
}

async function pickFolder(): Promise<string | null> {
  const picked = await dialog.open({ directory: true, multiple: false }).catch(() => null);
  return typeof picked === "string" ? picked : null;
}

export const useProjectStore = create<ProjectState>()((set, get) => {
  // Opens or creates: the answer becomes the open project, or the old one stays.
  async function opening(run: () => Promise<ProjectMeta>, done: string, failed: string): Promise<boolean> {
    try {
      const meta = await run();
      set({ project: meta, isLoading: false });
      get().onOpened?.(meta);
      void get().refreshRecent();
      appToast.success(`${done}: ${meta.name}`);
      return true;
    } catch (e) {
      set({ isLoading: false });
      appToast.error(`${failed}: ${errorText(e)}`);
      return false;
    }
  }

  return {
    project: null,
    recent: [],
    isLoading: false,
    onOpened: null,
    refreshRecent: async () => {
      try {
        set({ recent: await readRecentProjects() });
      } catch {
        // the list stays as it was
      }
    },
    clearRecent: async () => {
      try {
        await clearRecentProjects();
        await get().refreshRecent();
        appToast.success("已清空最近打开列表");
      } catch (e) {
        appToast.error(`清空最近打开失败: ${errorText(e)}`);
      }
    },
    openProjectAtPath: async (path) => {
      set({ isLoading: true });
      if (!(await hasManifest(path))) {
        const name = await folderName(path);
        const yes = await dialog
          .ask(`目录“${name}”未包含 quarn.toml，是否在此创建新工程？`, {
            title: "创建新工程",
            kind: "warning",
            okLabel: "创建",
            cancelLabel: "取消",
          })
          .catch(() => false);
        if (!yes) {
          set({ isLoading: false });
          return false;
        }
        return get().initProjectAtPath(path, name);
      }
      return opening(() => openProject(path), "已打开工程", "打开工程失败");
    },
    initProjectAtPath: async (path, name) => {
      set({ isLoading: true });
      return opening(() => initProject(path, name), "已创建工程", "创建工程失败");
    },
    pickAndOpenProject: async () => {
      const folder = await pickFolder();
      return folder ? get().openProjectAtPath(folder) : false;
    },
    pickAndCreateProject: async () => {
      const folder = await pickFolder();
      if (!folder) return false;
      const name = await folderName(folder);
      if (await hasManifest(folder)) {
        appToast.error("该目录已包含 quarn.toml，无法新建工程");
        return false;
      }
      const yes = await dialog
        .ask(`是否在新目录“${name}”中创建 quarn 工程？`, {
          title: "新建工程",
          kind: "warning",
          okLabel: "创建",
          cancelLabel: "取消",
        })
        .catch(() => false);
      return yes ? get().initProjectAtPath(folder, name) : false;
    },
  };
});
