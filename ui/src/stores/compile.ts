// Build state of the open project: the target list (re-read whenever a
// project opens), the build started from the compile view with its plan,
// step states and console, and the reports of a failed build (missing
// packages, missing fonts) with their repair actions.
import { create } from "zustand";
import {
  buildProject,
  EventJob,
  fontCheck,
  fontCopyFromSystem,
  fontImport,
  installPackages,
  onCompileDone,
  onCompileMissingPackages,
  onCompileOutput,
  onCompilePlan,
  onCompileStepDone,
  onCompileStepStart,
  readQuarnConfig,
  stopBuild as stopBuildCommand,
} from "../commands";
import type { CompileStep, EventMap, MissingPackageItem } from "../contract/events";
import type { QuarnConfig } from "../contract/records";
import { holdTimeout, type Disposable, type Service } from "../lib/disposable";
import { errorText } from "../lib/errors";
import { appToast } from "../lib/toast";
import { useProjectStore } from "./project";

export type BuildStatus = "idle" | "running" | "success" | "error" | "cancelled";
export type StepStatus = "pending" | "running" | "success" | "warning" | "error";

export interface CompileTarget {
  index: number;
  name: string;
  path: string;
  source?: "tex" | "bslide" | null;
}

export interface ConsoleLine {
  line: string;
  stream: "stdout" | "stderr";
}

// The console keeps the newest lines only.
export const OUTPUT_CAP = 10_000;
export const CANCELLED_TEXT = "编译已取消";

export interface CompileState {
  status: BuildStatus;
  output: ConsoleLine[];
  // Lines dropped from the front of `output` since the build started: the
  // line at position i is line number `outputDropped + i` of the build (a
  // stable key for the console's rows).
  outputDropped: number;
  targetIndex: number;
  targets: CompileTarget[];
  plan: CompileStep[];
  stepStatus: Record<number, StepStatus>;
  // The build's engines run with shell escape (its plan says so).
  shellEscape: boolean;
  pdfPath: string | null;
  error: string | null;
  missingFonts: string[] | null;
  // The font check after a failed build could not run: its error, shown as one
  // (never as "no fonts missing").
  fontCheckError: string | null;
  missingPackages: MissingPackageItem[];
  packageInstallPhase: "installing" | null;
  packageInstallMessage: string | null;
  // A failed installation: what failed, and the installer's own text.
  packageInstallError: { headline: string; detail: string } | null;
  refreshingTargets: boolean;
  // The frame's run, which follows the build started last (null until the
  // frame has made one).
  run: CompileRun | null;

  startBuild: (root: string, profile?: string, autoInstall?: boolean) => Promise<void>;
  stopBuild: () => Promise<void>;
  setTarget: (index: number) => void;
  appendOutput: (line: ConsoleLine) => void;
  // Several lines at once (the console's batches; one store update).
  appendLines: (lines: ConsoleLine[]) => void;
  clearOutput: () => void;
  setTargets: (targets: CompileTarget[]) => void;
  setPlan: (steps: CompileStep[]) => void;
  setStepRunning: (index: number) => void;
  setStepDone: (payload: EventMap["compile:step-done"]) => void;
  // Re-reads the `[[bin]]` list; `quiet` shows no notice either way.
  refreshTargets: (root: string, quiet?: boolean) => Promise<void>;
  // The targets of a configuration just read; the choice stays when it still exists.
  applyConfig: (config: QuarnConfig) => CompileTarget[];
  checkMissingFonts: (root: string) => Promise<void>;
  installMissingPackages: (packages: string[]) => Promise<string[]>;
  retryBuildWithAutoInstall: (root: string, profile?: string) => Promise<void>;
  clearMissingPackages: () => void;
  // The repairs of the missing-fonts report; each ends with a new font check.
  importMissingFont: (root: string, name: string, path: string) => Promise<void>;
  copyMissingFontFromSystem: (root: string, name: string) => Promise<void>;
}

// `lines` appended to `prev`, keeping the newest `cap`; `dropped` counts the
// lines removed from the front.
export function appendCapped(
  prev: ConsoleLine[],
  lines: ConsoleLine[],
  cap = OUTPUT_CAP,
): { output: ConsoleLine[]; dropped: number } {
  const total = prev.length + lines.length;
  if (total <= cap) return { output: prev.concat(lines), dropped: 0 };
  const dropped = total - cap;
  if (dropped >= prev.length) return { output: lines.slice(dropped - prev.length), dropped };
  return { output: prev.slice(dropped).concat(lines), dropped };
}

// The console after `lines`, counting what the cap and `skipped` dropped.
function withLines(s: CompileState, lines: ConsoleLine[], skipped = 0) {
  const { output, dropped } = appendCapped(s.output, lines);
  return { output, outputDropped: s.outputDropped + dropped + skipped };
}

const FLUSH_FALLBACK_MS = 250;

export interface CompileRun extends Service<[job: EventJob]> {
  // Whether `job` is the build followed now.
  follows(job: EventJob): boolean;
  // A console line of the followed build, handed on with the next flush.
  queue(line: ConsoleLine): void;
  // Hands the gathered lines to the store now.
  flush(): void;
  // Forgets the gathered lines.
  drop(): void;
}

// Follows the build started last for `useCompileStore`, which it joins at
// creation: `start` follows a new build's job (releasing the previous one),
// `stop` releases it, so late events of a stopped build are not seen. The
// build's console lines arrive in floods (thousands a second): they are
// gathered here and handed to the store once per animation frame, so the
// page draws once per frame, not once per line. A timer stands in where no
// frame comes (a hidden page draws none). The frame owns it.
export function createCompileRun(): CompileRun {
  let pending: ConsoleLine[] = [];
  let pendingDropped = 0;
  let frame: number | null = null;
  let timer: Disposable | null = null;
  // The subscriptions of the build started last (null when none is followed).
  let job: EventJob | null = null;
  let disposed = false;

  const run: CompileRun = {
    start(next) {
      run.stop();
      run.drop();
      if (disposed) {
        next.release();
        return;
      }
      job = next;
    },
    stop() {
      job?.release();
      job = null;
    },
    dispose() {
      disposed = true;
      run.stop();
      run.drop();
      if (useCompileStore.getState().run === run) useCompileStore.setState({ run: null });
    },
    follows: (candidate) => job === candidate,
    queue(line) {
      pending.push(line);
      // Never more than the console can keep waits here either.
      if (pending.length > 2 * OUTPUT_CAP) {
        const cut = pending.length - OUTPUT_CAP;
        pending = pending.slice(cut);
        pendingDropped += cut;
      }
      if (frame === null && typeof requestAnimationFrame === "function") frame = requestAnimationFrame(run.flush);
      if (timer === null) timer = holdTimeout("the console's flush timer", run.flush, FLUSH_FALLBACK_MS);
    },
    flush() {
      const lines = pending;
      const skipped = pendingDropped;
      run.drop();
      if (lines.length === 0 && skipped === 0) return;
      useCompileStore.setState((s) => withLines(s, lines, skipped));
    },
    drop() {
      pending = [];
      pendingDropped = 0;
      if (frame !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
      timer?.dispose();
      frame = null;
      timer = null;
    },
  };
  useCompileStore.setState({ run });
  return run;
}

export const useCompileStore = create<CompileState>()((set, get) => ({
  status: "idle",
  output: [],
  outputDropped: 0,
  targetIndex: 0,
  targets: [],
  plan: [],
  stepStatus: {},
  shellEscape: false,
  pdfPath: null,
  error: null,
  missingFonts: null,
  fontCheckError: null,
  missingPackages: [],
  packageInstallPhase: null,
  packageInstallMessage: null,
  packageInstallError: null,
  refreshingTargets: false,
  run: null,

  startBuild: async (root, profile = "debug", autoInstall = false) => {
    const run = get().run;
    // Without the frame's run no build is followed, so none is started.
    if (run === null || get().status === "running") return;
    const mine = new EventJob();
    run.start(mine);
    set({
      status: "running",
      output: [],
      outputDropped: 0,
      plan: [],
      stepStatus: {},
      shellEscape: false,
      missingPackages: [],
      pdfPath: null,
      error: null,
      missingFonts: null,
      fontCheckError: null,
      packageInstallPhase: null,
      packageInstallError: null,
    });
    const followed = () => run.follows(mine);
    // A build that ran and failed looks for the fonts it may have missed. A
    // build refused before any step (a quarn.toml that cannot be read, a plan
    // that cannot be made) missed none: its refusal is the one report, not
    // repeated by a font check failing for the same reason.
    const failed = (error: string, ran: boolean) => {
      set({ status: "error", error });
      if (ran) void get().checkMissingFonts(root);
    };
    const finish = (p: EventMap["compile:done"]) => {
      if (!followed()) return;
      run.flush();
      // A build that succeeded may still carry a warning (a document that
      // never settled): kept beside its PDF for the user to see.
      if (p.success) set({ status: "success", pdfPath: p.pdfPath || null, error: p.error || null });
      else if (p.error === CANCELLED_TEXT) set({ status: "cancelled", error: p.error });
      else failed(p.error || "编译失败", true);
      run.stop();
    };
    await mine.run(
      [
        () => onCompileOutput((p) => followed() && run.queue({ line: p.line, stream: p.stream })),
        () => onCompileDone(finish),
        () =>
          onCompilePlan((p) => {
            if (!followed()) return;
            get().setPlan(p.steps);
            set({ shellEscape: p.shellEscape });
          }),
        () => onCompileStepStart((p) => followed() && get().setStepRunning(p.index)),
        () => onCompileStepDone((p) => followed() && get().setStepDone(p)),
        () => onCompileMissingPackages((p) => followed() && set({ missingPackages: p.items })),
      ],
      async () => {
        // Stopped (or replaced) while the subscriptions were being set up.
        if (!followed()) {
          mine.release();
          return;
        }
        await buildProject(root, get().targetIndex, profile, autoInstall);
      },
      (text) => {
        if (!followed()) return;
        run.flush();
        failed(text, false);
        run.stop();
      },
    );
  },

  stopBuild: async () => {
    const run = get().run;
    run?.flush();
    set({ status: "cancelled", error: null });
    const stopping = stopBuildCommand().catch(() => {});
    run?.stop();
    await stopping;
  },

  setTarget: (targetIndex) => set({ targetIndex }),

  appendOutput: (line) => get().appendLines([line]),

  appendLines: (lines) => set((s) => withLines(s, lines)),

  clearOutput: () => {
    get().run?.drop();
    set({
      output: [],
      outputDropped: 0,
      error: null,
      missingFonts: null,
      fontCheckError: null,
      missingPackages: [],
      packageInstallError: null,
    });
  },

  setTargets: (targets) => set({ targets }),

  setPlan: (plan) =>
    set((s) => {
      const stepStatus: Record<number, StepStatus> = {};
      for (const step of plan) stepStatus[step.index] = s.stepStatus[step.index] ?? "pending";
      return { plan, stepStatus };
    }),

  setStepRunning: (index) => set((s) => ({ stepStatus: { ...s.stepStatus, [index]: "running" } })),

  setStepDone: (p) =>
    set((s) => ({
      stepStatus: { ...s.stepStatus, [p.index]: p.success ? "success" : p.fatal ? "error" : "warning" },
    })),

  refreshTargets: async (root, quiet = false) => {
    set({ refreshingTargets: true });
    try {
      const config = await readQuarnConfig(root);
      // Everything the view shows from the file comes from this reading: the
      // engine line reads the open project's configuration. A reading for a
      // project that is no longer open is dropped.
      const project = useProjectStore.getState();
      if (project.root !== null && project.root !== root) return;
      if (project.meta) useProjectStore.setState({ meta: { ...project.meta, config } });
      const targets = get().applyConfig(config);
      if (!quiet) appToast.success(`已刷新编译目标（${targets.length} 个）`);
    } catch (e) {
      if (!quiet) appToast.error(`刷新编译目标失败: ${errorText(e)}`);
    } finally {
      set({ refreshingTargets: false });
    }
  },

  applyConfig: (config) => {
    const targets = (config.bin ?? []).map((b, index) => ({ index, name: b.name, path: b.path, source: b.source }));
    set({ targets, targetIndex: get().targetIndex < targets.length ? get().targetIndex : 0 });
    return targets;
  },

  checkMissingFonts: async (root) => {
    try {
      const result = await fontCheck(root);
      set({ missingFonts: Array.isArray(result?.missing) ? result.missing : [], fontCheckError: null });
    } catch (e) {
      set({ missingFonts: null, fontCheckError: errorText(e) });
    }
  },

  installMissingPackages: async (packages) => {
    set({
      packageInstallPhase: "installing",
      packageInstallMessage:
        packages.length > 0 ? `正在通过 tlmgr 安装 ${packages.length} 个宏包，请稍候…` : "正在安装宏包，请稍候…",
      packageInstallError: null,
    });
    try {
      const installed = await installPackages(packages);
      set({ packageInstallPhase: null, packageInstallMessage: null });
      if (installed.length > 0) appToast.success(`已安装 ${installed.length} 个宏包`);
      return installed;
    } catch (e) {
      const headline = packages.length > 0 ? `未能安装宏包 ${packages.join("、")}` : "宏包安装失败";
      set({ packageInstallPhase: null, packageInstallMessage: null, packageInstallError: { headline, detail: errorText(e) } });
      appToast.error(headline);
      throw e;
    }
  },

  retryBuildWithAutoInstall: async (root, profile = "debug") => {
    set({ missingPackages: [], packageInstallError: null, missingFonts: null, fontCheckError: null });
    await get().startBuild(root, profile, true);
  },

  clearMissingPackages: () => set({ missingPackages: [], packageInstallError: null }),

  importMissingFont: async (root, name, path) => {
    try {
      const entry = await fontImport(path, name);
      appToast.success(`已导入字体 ${entry.name}`);
    } catch (e) {
      appToast.error(`导入字体失败：${errorText(e)}`);
      return;
    }
    await get().checkMissingFonts(root);
  },

  copyMissingFontFromSystem: async (root, name) => {
    try {
      const entry = await fontCopyFromSystem(name);
      appToast.success(`已从系统复制字体 ${entry.name}`);
    } catch (e) {
      appToast.error(`从系统复制失败，请尝试手动导入：${errorText(e)}`);
      return;
    }
    await get().checkMissingFonts(root);
  },
}));
