// Display rules of the source-control view.
import type { ScmChange } from "../../contract/records";

export type ChangeGroup = "staged" | "unstaged";

// A line of the change list: a group's header (with its number of entries)
// or one change of an unfolded group. Staged first; each group in the order
// of the status, and only when it has entries.
export type ChangeLine = { group: ChangeGroup; count: number; change?: undefined } | { group: ChangeGroup; change: ScmChange };

export function changeLines(changes: ScmChange[], folded: Record<ChangeGroup, boolean>): ChangeLine[] {
  const lines: ChangeLine[] = [];
  for (const group of ["staged", "unstaged"] as const) {
    const entries = changes.filter((c) => c.staged === (group === "staged"));
    if (entries.length === 0) continue;
    lines.push({ group, count: entries.length });
    if (!folded[group]) for (const change of entries) lines.push({ group, change });
  }
  return lines;
}

// A line's key, the same for as long as the line is in the list.
export const changeLineKey = (line: ChangeLine) =>
  line.change ? `${line.change.staged}:${line.change.path}` : `group:${line.group}`;

export const changeCountText = (n: number) => (n > 99 ? "99+" : String(n));

// The time since a commit, as the history list shows it.
export function relativeTime(date: string, now: number = Date.now()): string {
  try {
    const t = new Date(date);
    const ms = now - t.getTime();
    if (Number.isNaN(ms)) throw new RangeError("invalid date");
    const minutes = Math.floor(ms / 60000);
    if (minutes < 1) return "刚刚";
    if (minutes < 60) return `${minutes} 分钟前`;
    const hours = Math.floor(minutes / 60);
    if (hours < 24) return `${hours} 小时前`;
    const days = Math.floor(hours / 24);
    if (days < 7) return `${days} 天前`;
    return t.toLocaleDateString("zh-CN", { month: "short", day: "numeric" });
  } catch {
    return date.slice(0, 10);
  }
}
