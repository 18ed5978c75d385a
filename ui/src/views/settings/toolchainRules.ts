// Display rules of the TeX toolchain and fonts pages.
import type { TexEngine } from "../../contract/records";
import type { InstallPhase } from "../../stores/texenv";

// The folder of the bundle the page installs.
export const TINYTEX_1_FOLDER = "tinytex-basic";

export const UNINSTALL_QUESTION = "确认卸载 TinyTeX-1？这将删除安装目录。";
// The question before an unfinished installation's folder is removed.
export const removeUnfinishedQuestion = (folder: string) =>
  folder === TINYTEX_1_FOLDER
    ? "确认删除未完成的 TinyTeX-1 安装？这将删除安装目录。"
    : `确认删除未完成的安装 ${folder}？这将删除该目录。`;

export function installPhaseText(phase: InstallPhase, index: number | null, total: number | null): string {
  switch (phase) {
    case "probing":
      return "正在选择最快的国内镜像（可能需要数秒）…";
    case "installing":
      return index !== null && total !== null ? `正在安装 TinyTeX-1（${index}/${total}）…` : "正在安装 TinyTeX-1 …";
    case "finalizing":
      return "正在生成格式文件（mktexlsr / fmtutil）…";
  }
}

const SOURCE_BADGES: Record<string, string> = { tinytex: "TinyTeX", "system-path": "PATH" };

export const engineSourceBadge = (source: TexEngine["source"] | string) => SOURCE_BADGES[source] ?? source;

// Recommendation links leave the page only for https addresses.
export function isOpenableLink(url: string): boolean {
  try {
    return new URL(url).protocol === "https:";
  } catch {
    return false;
  }
}
