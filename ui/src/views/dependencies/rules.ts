// Display and input rules of the dependencies view.
import type { PackageInstallResult, ProjectDependency } from "../../contract/records";
import type { LogLine } from "../../lib/packageInstall";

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
