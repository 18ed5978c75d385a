// The rules of a package installation with tlmgr that the dependencies
// store and view and the compile view's report of missing packages share.
import type { PackageInstallResult } from "../contract/records";

// One line of tlmgr's output as the installation sends it.
export interface LogLine {
  stream: "stdout" | "stderr";
  line: string;
}

// The distinct packages to install, in first-seen order (a missing
// dependency of the project, or a file a failed build missed).
export function missingPackageNames(missing: readonly { package: string }[]): string[] {
  const seen = new Set<string>();
  for (const d of missing) if (d.package !== "") seen.add(d.package);
  return [...seen];
}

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
