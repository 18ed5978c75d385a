// The document-comparison workflows, one per comparison tab, by id. Opening
// a project removes them all.
import { create } from "zustand";

export interface DiffWorkflow {
  id: string;
}

export interface DiffWorkflowState {
  workflows: Record<string, DiffWorkflow>;
  remove: (id: string) => void;
  removeAll: () => void;
}

export const useDiffWorkflowStore = create<DiffWorkflowState>()((set) => ({
  workflows: {},
  remove: (id) =>
    set((s) => {
      const { [id]: _gone, ...rest } = s.workflows;
      return { workflows: rest };
    }),
  removeAll: () => set({ workflows: {} }),
}));
