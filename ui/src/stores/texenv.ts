// The TeX toolchain: the last detection of engines and private TinyTeX
// installations, and the installation and removal of TinyTeX followed
// through the installer's events.
import { create } from "zustand";
import {
  detectTexEnvironment,
  installTinytex,
  onTexInstallDone,
  onTexInstallProgress,
  onTexInstallWarning,
  uninstallTinytex,
} from "../commands";
import { EventJob } from "../commands/job";
import type { TexEnvironment, TinytexBundle } from "../contract/records";
import { errorText } from "../lib/errors";

export type InstallPhase = "probing" | "installing" | "finalizing";

export interface TexEnvState {
  detecting: boolean;
  result: TexEnvironment | null;
  installPhase: InstallPhase | null;
  installIndex: number | null;
  installTotal: number | null;
  installMirror: string | null;
  installError: string | null;
  // The installer's warnings of the last installation, in order; kept after it ends.
  installWarnings: string[];
  uninstalling: boolean;
  uninstallError: string | null;
  detect: () => Promise<void>;
  install: (bundle?: TinytexBundle) => Promise<void>;
  // With `folder`, removes that unfinished folder instead of the bundle's.
  uninstall: (bundle?: TinytexBundle, folder?: string) => Promise<void>;
  reset: () => void;
}

const INITIAL = {
  detecting: false,
  result: null,
  installPhase: null,
  installIndex: null,
  installTotal: null,
  installMirror: null,
  installError: null,
  installWarnings: [] as string[],
  uninstalling: false,
  uninstallError: null,
};

const installJob = new EventJob();

export const useTexEnvStore = create<TexEnvState>()((set, get) => ({
  ...INITIAL,

  detect: async () => {
    set({ detecting: true });
    try {
      set({ result: await detectTexEnvironment(), detecting: false });
    } catch (e) {
      set({ detecting: false, installError: errorText(e) });
    }
  },

  install: async (bundle = "1") => {
    if (get().installPhase !== null) return;
    set({
      installPhase: "probing",
      installError: null,
      installIndex: null,
      installTotal: null,
      installMirror: null,
      installWarnings: [],
    });
    const ended = { installPhase: null, installIndex: null, installTotal: null };
    await installJob.run(
      [
        () =>
          onTexInstallProgress((p) => {
            // A payload keeps what it does not name.
            const q = p as { index?: number; total?: number; mirror?: string };
            set((s) => ({
              installPhase: p.phase,
              installIndex: q.index ?? s.installIndex,
              installTotal: q.total ?? s.installTotal,
              installMirror: q.mirror ?? s.installMirror,
            }));
          }),
        () => onTexInstallWarning((p) => set((s) => ({ installWarnings: [...s.installWarnings, p.message] }))),
        () =>
          onTexInstallDone((p) => {
            installJob.release();
            set(ended);
            if (p.success) void get().detect();
            else set({ installError: p.error || "安装失败" });
          }),
      ],
      () => installTinytex(bundle),
      (text) => set({ ...ended, installError: text }),
    );
  },

  uninstall: async (bundle = "1", folder) => {
    set({ uninstalling: true, uninstallError: null });
    try {
      await uninstallTinytex(bundle, folder);
      await get().detect();
      set({ uninstalling: false });
    } catch (e) {
      set({ uninstalling: false, uninstallError: errorText(e) });
    }
  },

  reset: () => {
    installJob.release();
    set(INITIAL);
  },
}));
