// Build state of the open project (the compile view fills it).
import { create } from "zustand";

export type BuildStatus = "idle" | "running" | "success" | "failed" | "cancelled";

export interface CompileState {
  targets: { name: string; path: string }[];
  status: BuildStatus;
}

export const useCompileStore = create<CompileState>()(() => ({ targets: [], status: "idle" }));
