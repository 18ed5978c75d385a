// Source-control state of the open project (the view fills it by polling).
import { create } from "zustand";
import type { ScmStatus } from "../contract/records";

export interface ScmState {
  isRepo: boolean;
  status: ScmStatus | null;
}

export const useScmStore = create<ScmState>()(() => ({ isRepo: false, status: null }));
