// The dependencies of the open project as the back end's scanner finds them,
// the package installation with tlmgr's live output, and tlmgr's repository.
import { create } from "zustand";
import {
  getMissingPackages,
  getTlmgrRepository,
  installPackagesStreaming,
  onDepInstallDone,
  onDepInstallLine,
  scanDependencies,
  setTlmgrRepository,
} from "../commands";
import { EventJob } from "../commands/job";
import type { PackageInstallResult, ProjectDependency } from "../contract/records";
import { errorText } from "../lib/errors";
import { installFailure, type InstallFailure, type LogLine } from "../lib/packageInstall";

export const PARTIAL_INSTALL_TEXT =
  "部分宏包未能成功安装，请查看下方 tlmgr 日志（常见原因：仓库不可达或包名不存在）。";

export interface DependenciesState {
  deps: ProjectDependency[];
  missing: ProjectDependency[];
  phase: "idle" | "scanning" | "installing";
  installLines: LogLine[];
  installLog: PackageInstallResult | null;
  // What the last installation failed at; null after a success.
  installFailure: InstallFailure | null;
  repositoryUrl: string | null;
  error: string | null;
  scan: (root: string) => Promise<void>;
  installMissing: (packages: string[]) => Promise<void>;
  refreshRepository: () => Promise<void>;
  // true when tlmgr took the repository.
  applyRepository: (url: string) => Promise<boolean>;
  clearLog: () => void;
  reset: () => void;
}

const INITIAL = {
  deps: [] as ProjectDependency[],
  missing: [] as ProjectDependency[],
  phase: "idle" as const,
  installLines: [] as LogLine[],
  installLog: null,
  installFailure: null,
  repositoryUrl: null,
  error: null,
};

// Only one installation is followed at a time.
const installJob = new EventJob();

export const useDependenciesStore = create<DependenciesState>()((set, get) => ({
  ...INITIAL,

  scan: async (root) => {
    // The rescan after a partial installation keeps its notice beside the log.
    set((s) => ({ phase: "scanning", error: s.error === PARTIAL_INSTALL_TEXT ? s.error : null }));
    try {
      const [deps, missing] = await Promise.all([scanDependencies(root), getMissingPackages(root)]);
      set({ deps, missing, phase: "idle" });
    } catch (e) {
      set({ phase: "idle", error: errorText(e) });
    }
    // After a failed scan too: the view asks for the repository only through here.
    void get().refreshRepository();
  },

  installMissing: async (packages) => {
    if (packages.length === 0) return;
    set({ phase: "installing", error: null, installLog: null, installFailure: null, installLines: [] });
    await installJob.run(
      [
        () => onDepInstallLine((p) => set((s) => ({ installLines: [...s.installLines, p] }))),
        () =>
          onDepInstallDone((result) => {
            installJob.release();
            const lines = get().installLines.length;
            // The notice of a partial installation stands beside tlmgr's log;
            // one refused before tlmgr ran has no log: its failure says it all.
            const tlmgrRan = lines > 0 || result.stdout.trim() !== "";
            set({
              installLog: result,
              installFailure: installFailure(result, packages, lines),
              phase: "idle",
              error: !result.success && tlmgrRan ? PARTIAL_INSTALL_TEXT : null,
            });
          }),
      ],
      () => installPackagesStreaming(packages),
      (text) => set({ phase: "idle", error: text }),
    );
  },

  refreshRepository: async () => {
    try {
      set({ repositoryUrl: await getTlmgrRepository() });
    } catch (e) {
      set({ error: errorText(e) });
    }
  },

  applyRepository: async (url) => {
    set({ error: null });
    try {
      await setTlmgrRepository(url);
    } catch (e) {
      set({ error: errorText(e) });
      return false;
    }
    set({ repositoryUrl: url });
    // What tlmgr now reports, which is what the field shows from here on.
    await get().refreshRepository();
    return true;
  },

  clearLog: () => set({ installLines: [], installLog: null, installFailure: null, error: null }),

  reset: () => {
    installJob.release();
    set(INITIAL);
  },
}));
