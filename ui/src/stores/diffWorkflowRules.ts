// Rules of the document comparison: option normalising,
// stage labels, durations, export modes and their file names, and the
// target of writing a result into the project.
import type { DifBlock, DifBlockRef, DifTextRef, DiffOptions } from "../contract/records";

// The options sent until the back end's defaults have arrived, and when they
// cannot be had: the defaults `get_diff_config` itself answers, so that a run
// never sends values the back end refuses.
export const FALLBACK_OPTIONS: DiffOptions = {
  markupType: "underline",
  subtype: "safe",
  mathMarkup: 3,
  additionsOnly: true,
  appendSafecmd: [],
  excludeSafecmd: [],
};

const clampMath = (n: number) => Math.min(3, Math.max(0, Math.round(n))) as DiffOptions["mathMarkup"];
const MATH_WORDS: Record<string, DiffOptions["mathMarkup"]> = { none: 0, whole: 1, coarse: 2, fine: 3, default: 3 };

// A list keeps its strings; a non-blank string is split at commas.
function listOf(v: unknown): string[] {
  if (Array.isArray(v)) return v.filter((x): x is string => typeof x === "string");
  if (typeof v === "string" && v.trim() !== "") return splitCommandList(v);
  return [];
}

// The answer of `get_diff_config` as options: snake_case keys first, then
// camelCase keys, which win.
export function normaliseDiffConfig(raw: unknown, base: DiffOptions = FALLBACK_OPTIONS): DiffOptions {
  const o: DiffOptions = { ...base, appendSafecmd: [...base.appendSafecmd], excludeSafecmd: [...base.excludeSafecmd] };
  if (raw === null || typeof raw !== "object") return o;
  const r = raw as Record<string, unknown>;
  for (const key of ["markup_type", "markupType"]) {
    if (key in r && r[key] !== null && r[key] !== undefined) o.markupType = String(r[key]) as DiffOptions["markupType"];
  }
  if ("subtype" in r && r.subtype !== null && r.subtype !== undefined) o.subtype = String(r.subtype) as DiffOptions["subtype"];
  if ("math_markup" in r) {
    const v = r.math_markup;
    if (typeof v === "number" && Number.isFinite(v)) o.mathMarkup = clampMath(v);
    else if (typeof v === "string") o.mathMarkup = MATH_WORDS[v] ?? 3;
  }
  if (typeof r.mathMarkup === "number" && Number.isFinite(r.mathMarkup)) o.mathMarkup = clampMath(r.mathMarkup);
  for (const key of ["additions_only", "additionsOnly"]) if (key in r) o.additionsOnly = Boolean(r[key]);
  for (const key of ["append_safecmd", "appendSafecmd"]) if (key in r) o.appendSafecmd = listOf(r[key]);
  for (const key of ["exclude_safecmd", "excludeSafecmd"]) if (key in r) o.excludeSafecmd = listOf(r[key]);
  return o;
}

// "foo, bar,," → ["foo", "bar"].
export function splitCommandList(text: string): string[] {
  return text
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

// Labels of the stages the comparison engine reports, in its order; a stage
// without a label shows its own name.
export const STAGE_LABELS: Readonly<Record<string, string>> = {
  splitting: "拆分文档",
  preprocessing: "预处理",
  extracting: "提取文本",
  diffing: "逐词对比",
  extra: "细化差异",
  marking: "标记差异",
  postprocessing: "后处理",
  assembling: "组装结果",
};

export const stageLabel = (stage: string) => (Object.hasOwn(STAGE_LABELS, stage) ? STAGE_LABELS[stage] : stage);

// Whole minutes and remaining seconds, two digits each at least: 125 → "02:05".
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(s / 60))}:${two(s % 60)}`;
}

// The select choices of the options panel; a value outside them shows the first.
export const MARKUP_CHOICES: ReadonlyArray<[string, string]> = [
  ["default", "默认 (彩色)"],
  ["underlined", "下划线"],
  ["ulem", "ulem"],
  ["cfit", "cfit"],
  ["trackchanges", "trackchanges"],
  ["changes", "changes"],
];
export const SUBTYPE_CHOICES: ReadonlyArray<[string, string]> = [
  ["default", "默认"],
  ["safe", "safe"],
  ["ctable", "ctable"],
  ["nned", "nned"],
];
export const MATH_CHOICES: ReadonlyArray<[string, string]> = [
  ["0", "关闭"],
  ["1", "整体"],
  ["2", "粗略"],
  ["3", "精细"],
];
export const shownChoice = (choices: ReadonlyArray<[string, string]>, value: string) =>
  choices.some(([v]) => v === value) ? value : choices[0][0];

// ---- export ---------------------------------------------------------------

export type ExportChoice = "current-view" | "full" | "additions-only" | "deletions-only";
// The view a result is seen in: the blocks ("滚动对比") or the source ("仅新增").
export type ResultView = "blocks" | "source";

export const EXPORT_CHOICES: ReadonlyArray<{ mode: ExportChoice; label: string }> = [
  { mode: "current-view", label: "跟随当前标签页" },
  { mode: "full", label: "完整 DIF" },
  { mode: "additions-only", label: "仅新增" },
  { mode: "deletions-only", label: "仅删除" },
];

export function resolveExportMode(mode: ExportChoice, view: ResultView): Exclude<ExportChoice, "current-view"> {
  if (mode !== "current-view") return mode;
  return view === "source" ? "additions-only" : "full";
}

export const exportFileName = (mode: Exclude<ExportChoice, "current-view">) => `diff-${mode}.tex`;

// ---- writing into the project -----------------------------------------------

const withoutTex = (name: string) => name.replace(/\.tex$/i, "");

// The file name the dialog proposes: "thesis.tex" → "thesis-diff.tex".
export const defaultProjectFileName = (oldName: string | null | undefined, nowMs: number) =>
  oldName ? `${withoutTex(oldName)}-diff.tex` : `diff-${nowMs}.tex`;

export interface ProjectTarget {
  // the path below the project root, with "/" between names
  relative: string;
  // the absolute path and its folder, as front-end paths (root + "/" + names)
  path: string;
  folder: string;
  bin: { name: string; path: string };
}

// Where a result goes inside the project, or the reason it may not go there:
// the directory is relative to the root and never climbs out of it, the file
// name is one plain name.
export function projectTarget(root: string, directory: string, fileName: string): ProjectTarget | { error: string } {
  const name = fileName.trim();
  if (name === "" || name === "." || name === ".." || /[\\/\0]/.test(name))
    return { error: `文件名无效: ${fileName === "" ? "（空）" : fileName}` };
  const dir = directory.trim();
  if (/^[\\/]/.test(dir) || /^[A-Za-z]:/.test(dir) || dir.startsWith("~"))
    return { error: `目标目录必须是工程根目录下的相对路径: ${dir}` };
  const parts = dir.split(/[\\/]+/).filter((p) => p !== "" && p !== ".");
  if (parts.includes("..") || dir.includes("\0")) return { error: `目标目录不能离开工程根目录: ${dir}` };
  const base = root.replace(/\/+$/, "");
  const folder = [base, ...parts].join("/");
  const relative = [...parts, name].join("/");
  return { relative, path: `${folder}/${name}`, folder, bin: { name: withoutTex(name), path: relative } };
}

// The blocks of the "completed" record made whole from the joined output.
export function expandBlockRefs(refs: DifBlockRef[], output: string): DifBlock[] {
  const text = (ref: DifTextRef) => (typeof ref === "string" ? ref : output.slice(ref[0], ref[1]));
  return refs.map(([kind, ref, segments]) => {
    const t = text(ref);
    return {
      kind,
      text: t,
      segments: typeof segments === "string" ? [{ text: t, kind: segments }] : segments.map(([r, k]) => ({ text: text(r), kind: k })),
    };
  });
}
