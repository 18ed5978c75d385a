// Display rules of the compile view: the tone of a console line, the
// progress of a build, the labels of targets and steps.
import type { CompileStep } from "../../contract/events";
import type { CompileTarget, ConsoleLine, StepStatus } from "../../stores/compile";

export type LineTone = "stderr" | "header" | "ok" | "bad" | "warn" | "normal";

const STEP_HEADER = /^\[\d+\/\d+\]/;

// An error as the build reports it under a failed step ("LaTeX error: …",
// "missing file: …"), or as the engine writes it with -file-line-error
// ("./main.tex:5: Undefined control sequence.").
const ERROR_LINE = /^(?:LaTeX error: |missing file: |[^\s:]+\.[A-Za-z]+:\d+: \S)/;

// The colour role of a console line, tested in a fixed order on the line
// with its leading white space removed.
export function lineTone({ line, stream }: ConsoleLine): LineTone {
  if (stream === "stderr") return "stderr";
  const t = line.trimStart();
  if (STEP_HEADER.test(t)) return "header";
  if (t.startsWith("✓") || t.includes("完成")) return "ok";
  if (t.startsWith("✗") || t.includes("失败") || t.startsWith("!") || t.includes("Emergency stop") || ERROR_LINE.test(t))
    return "bad";
  if (t.includes("Warning") || t.includes("Overfull") || t.includes("Underfull") || t.includes("No file")) return "warn";
  return "normal";
}

export const TONE_CLASS: Record<LineTone, string> = {
  stderr: "text-[#ea8a2e]",
  header: "text-primary font-semibold dark:text-[#4fa8e8]",
  ok: "text-[#16a34a] dark:text-[#4ade80]",
  bad: "text-destructive",
  warn: "text-[#a16207] dark:text-[#facc15]",
  normal: "text-foreground",
};

// Over the result of a build whose engines could run any command.
export const SHELL_ESCAPE_WARNING = "⚠ 已启用 shell escape（quarn.toml [build] shell_escape）";

const FINISHED: ReadonlySet<StepStatus> = new Set(["success", "warning", "error"]);

// Finished steps as a share of the plan, in percent (0 without a plan).
export function progressPercent(plan: CompileStep[], stepStatus: Record<number, StepStatus>): number {
  if (plan.length === 0) return 0;
  const finished = plan.filter((s) => FINISHED.has(stepStatus[s.index] ?? "pending")).length;
  return (finished / plan.length) * 100;
}

// The badge of the running step: "{kind} {n}/{total}", or null.
export function runningBadge(plan: CompileStep[], stepStatus: Record<number, StepStatus>): string | null {
  const step = plan.find((s) => stepStatus[s.index] === "running");
  return step ? `${step.kind} ${step.index + 1}/${plan.length}` : null;
}

export const targetLabel = (t: CompileTarget) => (t.source === "bslide" ? `${t.name}（bslide）` : t.name);

export const STEP_LABEL: Record<StepStatus, string> = {
  pending: "未开始",
  running: "运行中",
  success: "完成",
  warning: "警告",
  error: "失败",
};
