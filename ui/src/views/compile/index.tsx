// The compile view: choose a target, start and stop a build, follow its steps
// and console, open the PDF, and repair what a failed build reported missing.
import {
  AlertTriangle,
  Check,
  ChevronDown,
  Circle,
  FileText,
  FolderOpen,
  Loader2,
  Play,
  RefreshCw,
  Square,
  X,
} from "lucide-react";
import { BackButton } from "../../components/BackButton";
import { useShallow } from "zustand/react/shallow";
import { Button } from "../../components/button";
import { cn } from "../../components/cn";
import { errorText } from "../../lib/errors";
import { appToast } from "../../lib/toast";
import { revealItemInDir } from "../../platform/opener";
import { useCompileStore, type BuildStatus, type StepStatus } from "../../stores/compile";
import { usePdfStore } from "../../stores/pdf";
import { useProjectStore } from "../../stores/project";
import { useSettingsStore } from "../../stores/settings";
import { useUiStore } from "../../stores/ui";
import { OutputPane } from "./OutputPane";
import { FontCheckErrorReport, MissingFontsReport, MissingPackagesReport } from "./Reports";
import { progressPercent, runningBadge, SHELL_ESCAPE_WARNING, STEP_LABEL, targetLabel, TONE_CLASS } from "./rules";

export function CompileView() {
  const status = useCompileStore((s) => s.status);
  const missingPackages = useCompileStore((s) => s.missingPackages);
  const missingFonts = useCompileStore((s) => s.missingFonts);
  const fontCheckError = useCompileStore((s) => s.fontCheckError);
  return (
    <div data-testid="compile-view" data-status={status} className="flex size-full flex-col text-sm">
      <Header />
      {status === "running" && <ProgressBar />}
      <Toolbar />
      <StepList />
      <OutputPane />
      {status === "error" && missingPackages.length > 0 && <MissingPackagesReport />}
      {status === "error" && missingFonts && missingFonts.length > 0 && <MissingFontsReport fonts={missingFonts} />}
      {status === "error" && fontCheckError && <FontCheckErrorReport error={fontCheckError} />}
      <ResultBar />
    </div>
  );
}

function Header() {
  return (
    <div className="flex h-[35px] shrink-0 items-center gap-2 border-b border-border px-2">
      <BackButton title="返回编辑器" onClick={() => useUiStore.getState().closeCompile()} />
      <span className="font-semibold">编译</span>
    </div>
  );
}

function ProgressBar() {
  const plan = useCompileStore((s) => s.plan);
  const stepStatus = useCompileStore((s) => s.stepStatus);
  const percent = progressPercent(plan, stepStatus);
  return (
    <div data-testid="compile-progress" className="h-[2px] w-full shrink-0 bg-muted">
      <div className="h-full bg-primary transition-[width]" style={{ width: `${percent}%` }} />
    </div>
  );
}

function Toolbar() {
  const root = useProjectStore((s) => s.root);
  const tools = useProjectStore((s) => s.meta?.config.tools);
  const { status, targets, targetIndex, refreshingTargets, plan, stepStatus } = useCompileStore(
    useShallow((s) => ({
      status: s.status,
      targets: s.targets,
      targetIndex: s.targetIndex,
      refreshingTargets: s.refreshingTargets,
      plan: s.plan,
      stepStatus: s.stepStatus,
    })),
  );
  const running = status === "running";
  const badge = running ? runningBadge(plan, stepStatus) : null;
  const openProjectSettings = () => useUiStore.getState().openSettings("project");
  const build = () => {
    if (!root) return;
    const store = useCompileStore.getState();
    if (running) void store.stopBuild();
    else void store.startBuild(root, "debug", useSettingsStore.getState().general.autoInstallMissingPackages);
  };
  return (
    <div className="shrink-0 space-y-2 border-b border-border px-3 py-2">
      <div className="flex flex-wrap items-center gap-2">
        {targets.length > 0 && (
          <label className="flex items-center gap-1.5 text-xs text-muted-foreground">
            目标
            {/* Drawn by the page, not as the system's widget: WebKitGTK draws
                that light whatever the theme, with the page's light text on it. */}
            <span className="relative flex items-center">
              <select
                data-testid="compile-target"
                className="h-7 max-w-56 appearance-none rounded-md border border-border bg-background pr-6 pl-1.5 text-xs text-foreground"
                value={targetIndex}
                disabled={running}
                onChange={(e) => useCompileStore.getState().setTarget(Number(e.target.value))}
              >
                {targets.map((t) => (
                  <option key={t.index} value={t.index} className="bg-background text-foreground">
                    {targetLabel(t)}
                  </option>
                ))}
              </select>
              <ChevronDown aria-hidden className="pointer-events-none absolute right-1.5 size-3.5 text-muted-foreground" />
            </span>
          </label>
        )}
        <Button
          variant="ghost"
          size="icon-sm"
          title="刷新编译目标（重新读取 quarn.toml）"
          aria-label="刷新编译目标（重新读取 quarn.toml）"
          disabled={refreshingTargets || running || !root}
          onClick={() => root && void useCompileStore.getState().refreshTargets(root)}
        >
          {refreshingTargets ? <Loader2 className="size-3.5 animate-spin" /> : <RefreshCw className="size-3.5" />}
        </Button>
        <Button
          data-testid="compile-button"
          size="sm"
          variant={running ? "destructive" : "default"}
          disabled={targets.length === 0 && !running}
          onClick={build}
        >
          {running ? <Square className="size-3.5" /> : <Play className="size-3.5" />}
          {running ? "终止" : "编译"}
        </Button>
        {badge && (
          <span data-testid="compile-step-badge" className="rounded bg-primary/15 px-1.5 py-0.5 text-xs text-primary dark:text-[#4fa8e8]">
            {badge}
          </span>
        )}
      </div>
      {targets.length === 0 && (
        <div data-testid="compile-no-targets" className="flex flex-wrap items-center gap-1 text-xs text-muted-foreground">
          未配置编译目标。请在 quarn.toml 的<code className="rounded bg-muted px-1 font-mono">[[bin]]</code>
          中定义编译入口。
          <Button variant="outline" size="xs" onClick={openProjectSettings}>
            去设置
          </Button>
        </div>
      )}
      <div data-testid="compile-tools" className="flex items-center gap-1.5 text-xs text-muted-foreground">
        <span>{tools?.tex || "pdflatex"}</span>
        <span>·</span>
        <span>{tools?.bib || "bibtex"}</span>
        <span>·</span>
        <Button variant="link" size="xs" className="h-auto px-0" onClick={openProjectSettings}>
          编译设置 →
        </Button>
      </div>
    </div>
  );
}

const STEP_TINT: Record<StepStatus, string> = {
  pending: "bg-muted/60 text-muted-foreground",
  running: "bg-primary/10 text-primary dark:bg-primary/25 dark:text-[#4fa8e8]",
  success: "bg-[#16a34a]/10 text-[#16a34a] dark:text-[#4ade80]",
  warning: "bg-[#ca8a04]/10 text-[#a16207] dark:text-[#facc15]",
  error: "bg-destructive/10 text-destructive",
};

function StepIcon({ status }: { status: StepStatus }) {
  const c = "size-3.5 shrink-0";
  if (status === "running") return <Loader2 className={cn(c, "animate-spin")} />;
  if (status === "success") return <Check className={c} />;
  if (status === "warning") return <AlertTriangle className={c} />;
  if (status === "error") return <X className={c} />;
  return <Circle className={c} />;
}

function StepList() {
  const plan = useCompileStore((s) => s.plan);
  const stepStatus = useCompileStore((s) => s.stepStatus);
  if (plan.length === 0) return null;
  return (
    <div className="max-h-[40%] shrink-0 overflow-auto border-b border-border px-3 py-2">
      <div className="mb-1.5 text-xs font-semibold text-muted-foreground">编译步骤</div>
      <ol className="space-y-1">
        {plan.map((step) => {
          const st = stepStatus[step.index] ?? "pending";
          return (
            <li
              key={step.index}
              data-testid="compile-step"
              data-status={st}
              className={cn("flex items-center gap-2 rounded px-2 py-1", STEP_TINT[st])}
            >
              <StepIcon status={st} />
              <div className="min-w-0 flex-1">
                <div className="text-xs font-medium">
                  {step.index + 1}. {step.kind}
                </div>
                <div className="truncate text-[11px] opacity-80" title={`${step.engine} · ${step.input}`}>
                  {step.engine} · {step.input}
                </div>
              </div>
              <span className="shrink-0 text-[11px]">{STEP_LABEL[st]}</span>
            </li>
          );
        })}
      </ol>
    </div>
  );
}

// The result of the last build; above it, for as long as it is shown, the
// warning of a build whose engines could run any command (the console's
// first line says it too, but a long build scrolls that away).
function ResultBar() {
  const { status, pdfPath, error, shellEscape } = useCompileStore(
    useShallow((s) => ({ status: s.status, pdfPath: s.pdfPath, error: s.error, shellEscape: s.shellEscape })),
  );
  const result = resultRow(status, pdfPath, error);
  if (!result) return null;
  return (
    <>
      {shellEscape && (
        <div
          role="status"
          data-testid="compile-shell-escape"
          className={cn("shrink-0 border-t border-border bg-[#ca8a04]/10 px-3 py-1.5 text-xs", TONE_CLASS.warn)}
        >
          {SHELL_ESCAPE_WARNING}
        </div>
      )}
      {result}
    </>
  );
}

function resultRow(status: BuildStatus, pdfPath: string | null, error: string | null) {
  if (status === "success" && pdfPath)
    return (
      <>
      {error && (
        <div data-testid="compile-warning" className="flex shrink-0 gap-1.5 border-t border-border px-3 py-1.5 text-xs text-amber-600 dark:text-amber-400">
          <span>⚠</span>
          <span className="max-h-40 min-w-0 overflow-auto whitespace-pre-wrap break-words">{error}</span>
        </div>
      )}
      <div data-testid="compile-result" data-result="success" className="flex shrink-0 items-center gap-2 border-t border-border px-3 py-1.5 text-xs">
        <FileText className="size-3.5 shrink-0 text-[#16a34a]" />
        <span className="min-w-0 flex-1 truncate" title={pdfPath}>
          {pdfPath}
        </span>
        <Button
          size="xs"
          onClick={() => {
            usePdfStore.getState().setPdfPath(pdfPath);
            useUiStore.getState().openPdfPreview();
          }}
        >
          预览 PDF
        </Button>
        <Button variant="outline" size="xs" onClick={() => void revealItemInDir(pdfPath).catch((e) => appToast.error(`打开文件夹失败: ${errorText(e)}`))}>
          <FolderOpen className="size-3.5" />
          打开文件夹
        </Button>
      </div>
      </>
    );
  if (status === "cancelled")
    return (
      <div data-testid="compile-result" data-result="cancelled" className="shrink-0 border-t border-border px-3 py-1.5 text-xs text-muted-foreground">
        ⏹ 编译已取消
      </div>
    );
  if (status === "error" && error)
    return (
      <div data-testid="compile-result" data-result="error" className="flex shrink-0 gap-1.5 border-t border-border px-3 py-1.5 text-xs text-destructive">
        <span>⚠</span>
        <span className="max-h-40 min-w-0 overflow-auto whitespace-pre-wrap break-words">{error}</span>
      </div>
    );
  return null;
}
