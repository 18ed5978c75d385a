// Display and input rules of the dependencies view.
import type { PackageInstallResult, ProjectDependency } from "../../contract/records";
import type { LogLine } from "../../stores/dependencies";

export interface MirrorPreset {
  label: string;
  url: string;
}

// The tlnet repositories offered under the repository field; a click only
// fills the field.
export const MIRROR_PRESETS: readonly MirrorPreset[] = [
  { label: "CTAN 官方", url: "https://mirror.ctan.org/systems/texlive/tlnet" },
  { label: "清华 TUNA", url: "https://mirrors.tuna.tsinghua.edu.cn/CTAN/systems/texlive/tlnet" },
  { label: "中科大 USTC", url: "https://mirrors.ustc.edu.cn/CTAN/systems/texlive/tlnet" },
  { label: "南京大学 NJU", url: "https://mirrors.nju.edu.cn/CTAN/systems/texlive/tlnet" },
  { label: "阿里云", url: "https://mirrors.aliyun.com/CTAN/systems/texlive/tlnet" },
];

export const REPOSITORY_PLACEHOLDER = MIRROR_PRESETS[0].url;

// A repository that points at a folder of this machine (often the private
// TinyTeX's own tree), from which tlmgr cannot fetch new packages.
export function isLocalRepository(text: string): boolean {
  const t = text.trim();
  if (t.startsWith("http://") || t.startsWith("https://")) return false;
  if (t.startsWith("file:/") || t.startsWith("/") || t.startsWith("\\")) return true;
  if (t.toLowerCase().includes("tinytex") || t.includes(".quarn")) return true;
  return t.length > 2 && t[1] === ":";
}

// The distinct packages to install, in first-seen order (a missing
// dependency of the project, or a file a failed build missed).
export function missingPackageNames(missing: readonly { package: string }[]): string[] {
  const seen = new Set<string>();
  for (const d of missing) if (d.package !== "") seen.add(d.package);
  return [...seen];
}

export const KIND_MARKS: Record<ProjectDependency["kind"], string> = {
  package: "",
  class: "· 类",
  bst: "· bst",
  library: "· 库",
  font: "· 字体",
  input: "",
};

// The lines the log shows: the live ones, else the result's standard output
// split at line ends without blank lines.
export function shownLogLines(live: readonly LogLine[], result: PackageInstallResult | null): LogLine[] {
  if (live.length > 0 || result === null) return [...live];
  return result.stdout
    .split("\n")
    .map((l) => (l.endsWith("\r") ? l.slice(0, -1) : l))
    .filter((l) => l.trim() !== "")
    .map((line) => ({ stream: "stdout" as const, line }));
}

// Rows are keyed by where the dependency was found and its name.
export const dependencyKey = (d: ProjectDependency) => `${d.sourceFile}:${d.line}:${d.name}`;

// How a failed installation is shown: a sentence that says what failed, with
// the installer's own text (or what the user can do) as its detail.
export interface InstallFailure {
  headline: string;
  detail: string | null;
  // No tlmgr: the detail says what the user can do, and the toolchain
  // settings can install a TeX distribution.
  noTlmgr: boolean;
}

export const NO_TLMGR_TEXT = "未找到 tlmgr，无法安装包";

export function installFailure(
  result: PackageInstallResult,
  requested: readonly string[],
  liveLines: number,
): InstallFailure | null {
  if (result.success) return null;
  const stderr = result.stderr.trim();
  const ran = liveLines > 0 || result.stdout.trim() !== "";
  if (!ran) {
    // Refused before tlmgr ran: the first line says why, the rest what to do.
    const [first = "", ...rest] = stderr.split("\n");
    return {
      headline: first.trim() || "宏包安装失败",
      detail: rest.join("\n").trim() || null,
      noTlmgr: stderr.startsWith(NO_TLMGR_TEXT),
    };
  }
  const installed = new Set(result.installed);
  const failed = requested.filter((p) => !installed.has(p));
  return {
    headline: failed.length > 0 ? `未能安装：${failed.join("、")}` : "宏包安装未完全成功",
    detail: stderr || null,
    noTlmgr: false,
  };
}
