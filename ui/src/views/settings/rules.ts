// Input and display rules of the settings pages.
import type { QuarnConfig, UpdateCheckResult } from "../../contract/records";

// A number field's entry: null when it does not read as a number (ignored),
// 0 for an empty entry, else the number unchanged (the field's minimum and
// maximum bound only its spinner).
export function numberEntry(text: string, badInput = false): number | null {
  if (badInput) return null;
  if (text.trim() === "") return 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : null;
}

// One name a line (CR LF or LF), each trimmed, empty lines dropped.
export function splitLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
}

// Names separated by commas, each trimmed, empty pieces dropped.
export function splitAuthors(text: string): string[] {
  return text
    .split(",")
    .map((a) => a.trim())
    .filter((a) => a !== "");
}

export type Group = "package" | "tools" | "build";

// A copy of the configuration in which only one key of one group changed;
// `undefined` removes the key. Every other key, shown or not, stays as read.
export function withKey(config: QuarnConfig, group: Group, key: string, value: unknown): QuarnConfig {
  const next: Record<string, unknown> = { ...((config[group] as Record<string, unknown> | null) ?? {}) };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return { ...config, [group]: next } as QuarnConfig;
}

// A text field whose empty entry removes its key.
export const textOrAbsent = (text: string): string | undefined => (text === "" ? undefined : text);

// The three-way choice of a flag: "" (not set), "true", "false".
export const flagChoice = (v: unknown): string => (v === true ? "true" : v === false ? "false" : "");
export const choiceFlag = (choice: string): boolean | undefined =>
  choice === "true" ? true : choice === "false" ? false : undefined;

// The status beside "检查更新"; `version` is the about page's version. A
// check that failed says so with its reason, never "已是最新版本".
export function checkStatusText(checking: boolean, result: UpdateCheckResult | null, version: string): string | null {
  if (checking) return "正在检查更新…";
  if (result && !result.hasUpdate && (result.error || result.currentVersion === ""))
    return result.error ? `检查更新失败: ${result.error}` : "检查更新失败";
  if (result?.hasUpdate) return `发现新版本 ${result.latestVersion}`;
  if (result) return `已是最新版本（v${version}）`;
  return null;
}
