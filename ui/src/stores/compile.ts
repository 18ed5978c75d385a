// Build state of the open project (the compile view fills it) and its
// targets, re-read from quarn.toml whenever a project opens.
import { create } from "zustand";
import { readQuarnConfig } from "../commands";
import { errorText } from "../lib/errors";
import { appToast } from "../lib/toast";

export type BuildStatus = "idle" | "running" | "success" | "failed" | "cancelled";

export interface CompileTarget {
  index: number;
  name: string;
  path: string;
  source?: "tex" | "bslide" | null;
}

export interface CompileState {
  targets: CompileTarget[];
  targetIndex: number;
  refreshingTargets: boolean;
  status: BuildStatus;
  // Re-reads the `[[bin]]` list; `quiet` shows no notice either way.
  refreshTargets: (root: string, quiet?: boolean) => Promise<void>;
}

export const useCompileStore = create<CompileState>()((set, get) => ({
  targets: [],
  targetIndex: 0,
  refreshingTargets: false,
  status: "idle",
  refreshTargets: async (root, quiet = false) => {
    set({ refreshingTargets: true });
    try {
      const config = await readQuarnConfig(root);
      const targets = (config.bin ?? []).map((b, index) => ({ index, name: b.name, path: b.path, source: b.source }));
      set({ targets, targetIndex: get().targetIndex < targets.length ? get().targetIndex : 0 });
      if (!quiet) appToast.success(`已刷新编译目标（${targets.length} 个）`);
    } catch (e) {
      if (!quiet) appToast.error(`刷新编译目标失败: ${errorText(e)}`);
    } finally {
      set({ refreshingTargets: false });
    }
  },
}));
