import { GitBranch, Play } from "lucide-react";
import { cn } from "../../components/cn";
import { useActivityStore } from "../../stores/activity";
import { useCompileStore, type BuildStatus } from "../../stores/compile";
import { useEditorStore } from "../../stores/editor";
import { useProjectStore } from "../../stores/project";
import { useScmStore } from "../../stores/scm";
import { useUiStore } from "../../stores/ui";

const BUILD_TEXT: Record<BuildStatus, string> = {
  idle: "编译",
  running: "编译中…",
  success: "✓ 编译成功",
  error: "✗ 编译失败",
  cancelled: "已取消",
};

const Gap = () => <span className="flex-1" />;

export function StatusBar() {
  const project = useProjectStore((s) => s.meta);
  // Plain values only: the tabs change with every keystroke in the editor,
  // what the bar shows of them rarely does.
  const unsaved = useEditorStore((s) => s.tabs.reduce((n, t) => n + (t.dirty ? 1 : 0), 0));
  const activeName = useEditorStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.name);
  const activePath = useEditorStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.path);
  const activeDirty = useEditorStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.dirty ?? false);
  const scm = { isRepo: useScmStore((s) => s.isRepo), status: useScmStore((s) => s.status) };
  // Not the whole store: the build's console changes many times a second.
  const build = { status: useCompileStore((s) => s.status), targets: useCompileStore((s) => s.targets) };
  const showScm = project !== null && scm.isRepo && scm.status !== null;
  const showBuild = project !== null && build.targets.length > 0;

  return (
    <footer
      data-testid="status-bar"
      className={cn(
        "flex h-[22px] shrink-0 items-center gap-3 px-3 text-[11px] whitespace-nowrap select-none",
        project ? "bg-status-bar text-status-bar-foreground" : "bg-title-bar text-title-bar-foreground",
      )}
    >
      <span className="font-medium">{project ? project.name : "Quarn"}</span>
      {activeName !== undefined && (
        <span className="min-w-0 truncate" title={activePath}>
          {activeName}
          {activeDirty && " · 未保存"}
        </span>
      )}
      {unsaved > 0 && (
        <>
          <Gap />
          <span className="flex items-center gap-1">
            <span className="size-2 rounded-full bg-primary" />
            {unsaved} 个未保存
          </span>
        </>
      )}
      {showScm && scm.status && (
        <>
          <Gap />
          <button
            type="button"
            title="点击打开源代码管理"
            className="flex items-center gap-1"
            onClick={() => {
              useActivityStore.getState().setView("scm");
              useActivityStore.getState().setCollapsed(false);
            }}
          >
            <GitBranch className="size-3" />
            {scm.status.branch}
            {scm.status.upstream && (
              <span className="opacity-70">
                ↑{scm.status.upstream.ahead} ↓{scm.status.upstream.behind}
              </span>
            )}
          </button>
        </>
      )}
      {showBuild && (
        <>
          <Gap />
          <button
            type="button"
            title="点击打开编译视图"
            className="flex items-center gap-1"
            onClick={() => useUiStore.getState().openCompile()}
          >
            <Play className="size-3" />
            <span
              data-testid="status-build"
              className={cn(
                build.status === "running" && "animate-pulse",
                build.status === "success" && "text-[#86efac]",
                // White on a dark red chip: red text on the bar's blue cannot be read.
                build.status === "error" && "rounded-sm bg-[#b91c1c] px-1 text-white",
              )}
            >
              {BUILD_TEXT[build.status]}
            </span>
          </button>
        </>
      )}
      {!showBuild && !showScm && <Gap />}
      <span className={cn(!showBuild && showScm && "ml-[-4px]")}>UTF-8</span>
    </footer>
  );
}
