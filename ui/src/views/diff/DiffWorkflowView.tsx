// The comparison tab: the two documents, the options, the run's status with
// its timer, and what can be done with a finished comparison.
import { AlertTriangle, CheckCircle2, ChevronRight, Eye, FileText, FolderOpen, Loader2, Plus, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "../../components/button";
import { cn } from "../../components/cn";
import { Input } from "../../components/input";
import { createDiffWorkflowTab, useDiffWorkflowStore, type DiffDocument, type DiffWorkflow } from "../../stores/diffWorkflow";
import {
  formatDuration,
  MARKUP_CHOICES,
  MATH_CHOICES,
  shownChoice,
  splitCommandList,
  SUBTYPE_CHOICES,
} from "../../stores/diffWorkflowRules";
import { ExportButton, SaveToProjectButton } from "./ResultActions";

const store = () => useDiffWorkflowStore.getState();

export function DiffWorkflowView({ workflowId }: { workflowId: string }) {
  const w = useDiffWorkflowStore((s) => s.workflows[workflowId]);
  useEffect(() => {
    // A tab whose workflow is gone (restored by a test or a fast close) gets a fresh one.
    if (!store().workflows[workflowId]) {
      store().create(workflowId);
      void store().loadDefaultConfig(workflowId);
    }
  }, [workflowId]);
  if (!w) return null;
  return (
    <div data-testid="diff-workflow" data-status={w.status} className="size-full overflow-auto">
      <div className="mx-auto flex max-w-4xl flex-col gap-6 px-6 py-8">
        <SetupSection w={w} />
        <StatusSection w={w} />
      </div>
    </div>
  );
}

function SetupSection({ w }: { w: DiffWorkflow }) {
  const busy = w.status === "running" || w.status === "cancelling";
  const [optionsOpen, setOptionsOpen] = useState(false);
  return (
    <section className="flex flex-col gap-4">
      <div>
        <h2 className="text-lg font-semibold">选择文件并对比</h2>
        <p className="mt-1 text-sm text-muted-foreground">
          选择两个 LaTeX 文件，点击「预览」可在新标签页查看，就绪后点击「开始对比」。
        </p>
      </div>
      <div className="grid grid-cols-2 gap-4">
        <DocumentCard which="old" label="旧版（基准）" doc={w.oldDoc} workflowId={w.id} />
        <DocumentCard which="new" label="新版（修订）" doc={w.newDoc} workflowId={w.id} />
      </div>
      <div className="flex items-center gap-2">
        <Button size="lg" disabled={!w.oldDoc || !w.newDoc || busy} onClick={() => void store().startComparison(w.id)}>
          {busy ? "正在对比…" : "开始对比"}
        </Button>
        <Button variant="outline" title="在新标签页开始另一次对比" onClick={() => createDiffWorkflowTab()}>
          <Plus className="size-4" />
          新建对比
        </Button>
      </div>
      <div>
        <button
          type="button"
          aria-expanded={optionsOpen}
          className="flex items-center gap-1 text-sm font-medium text-muted-foreground hover:text-foreground"
          onClick={() => setOptionsOpen((o) => !o)}
        >
          <ChevronRight className={cn("size-4 transition-transform", optionsOpen && "rotate-90")} />
          对比选项
        </button>
        {optionsOpen && (
          <div data-testid="diff-options" className="mt-2 rounded-lg border border-border bg-card p-4">
            <h3 className="font-medium">对比选项</h3>
            <p className="mb-4 text-xs text-muted-foreground">调整 latexdiff 输出行为，以满足不同的对比需求。</p>
            <OptionsPanel w={w} />
          </div>
        )}
      </div>
    </section>
  );
}

function DocumentCard({ which, label, doc, workflowId }: { which: "old" | "new"; label: string; doc: DiffDocument | null; workflowId: string }) {
  const pick = () => void (which === "old" ? store().pickOldDoc(workflowId) : store().pickNewDoc(workflowId));
  const clear = () => (which === "old" ? store().clearOldDoc(workflowId) : store().clearNewDoc(workflowId));
  if (!doc)
    return (
      <button
        type="button"
        data-testid={`diff-pick-${which}`}
        onClick={pick}
        className="flex h-32 flex-col items-center justify-center gap-2 rounded-lg border-2 border-dashed border-border text-sm text-muted-foreground hover:border-primary hover:text-foreground"
      >
        <FolderOpen className="size-6" />
        打开{label}文件…
      </button>
    );
  return (
    <div data-testid={`diff-doc-${which}`} className="flex h-32 flex-col gap-1 rounded-lg border border-border bg-card p-3">
      <div className="flex items-center justify-between text-xs text-muted-foreground">
        <span>{label}</span>
        <Button variant="ghost" size="icon-xs" title="清除" aria-label="清除" onClick={clear}>
          <X className="size-3.5" />
        </Button>
      </div>
      <div className="flex min-w-0 items-center gap-1.5 font-medium" title={doc.path}>
        <FileText className="size-4 shrink-0" />
        <span className="truncate">{doc.name}</span>
      </div>
      <div className="truncate text-xs text-muted-foreground">{doc.path}</div>
      <div className="mt-auto flex items-center justify-between text-xs text-muted-foreground">
        <span>{doc.lineCount} 行</span>
        <Button variant="outline" size="xs" title="在新标签页预览文件内容" onClick={() => store().openDocInTab(workflowId, which)}>
          <Eye className="size-3.5" />
          预览
        </Button>
      </div>
    </div>
  );
}

function ShownSelect({ label, note, value, choices }: { label: string; note: string; value: string; choices: ReadonlyArray<[string, string]> }) {
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span className="font-medium">{label}</span>
      <select disabled className="h-8 rounded-md border border-border bg-background px-2 opacity-60" value={shownChoice(choices, value)}>
        {choices.map(([v, l]) => (
          <option key={v} value={v}>
            {l}
          </option>
        ))}
      </select>
      <span className="text-xs text-muted-foreground">{note}</span>
    </label>
  );
}

// A comma-separated list field: shows what was typed while typing, and the
// list itself otherwise.
function ListField({ label, keyName, placeholder, list, onList }: { label: string; keyName: string; placeholder: string; list: string[]; onList: (l: string[]) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span className="font-medium">
        {label} <span className="text-xs font-normal text-muted-foreground">（{keyName}）</span>
      </span>
      <Input
        placeholder={placeholder}
        value={typed ?? list.join(",")}
        onChange={(e) => {
          setTyped(e.target.value);
          onList(splitCommandList(e.target.value));
        }}
        onBlur={() => setTyped(null)}
      />
    </label>
  );
}

function OptionsPanel({ w }: { w: DiffWorkflow }) {
  const o = w.options;
  return (
    <div className="flex flex-col gap-4">
      <label className="flex items-start gap-2 text-sm">
        <input type="checkbox" checked disabled className="mt-0.5" />
        <span>
          <span className="font-medium">仅显示新增内容</span>
          <span className="block text-xs text-muted-foreground">
            当前引擎始终为仅新增模式：输出新版文档，新增/修改内容以<code className="mx-0.5 rounded bg-muted px-1">\textcolor{"{red}"}</code>
            标红，删除内容不保留。
          </span>
        </span>
      </label>
      <div className="grid grid-cols-3 gap-4">
        <ShownSelect label="标记样式" note="（当前引擎不使用，仅保留以兼容配置）" value={o.markupType} choices={MARKUP_CHOICES} />
        <ShownSelect label="子类型" note="（当前引擎不使用）" value={o.subtype} choices={SUBTYPE_CHOICES} />
        <ShownSelect label="公式标记" note="（当前引擎不使用）" value={String(o.mathMarkup)} choices={MATH_CHOICES} />
      </div>
      <div className="flex flex-col gap-3">
        <div>
          <h4 className="text-sm font-medium">安全命令</h4>
          <p className="text-xs text-muted-foreground">在 latexdiff 的 safecmd 列表中追加或排除命令，多个用逗号分隔。</p>
        </div>
        <ListField
          label="追加安全命令"
          keyName="appendSafecmd"
          placeholder="例如：myCommand, anotherCmd"
          list={o.appendSafecmd}
          onList={(l) => store().setOptions(w.id, { appendSafecmd: l })}
        />
        <ListField
          label="排除安全命令"
          keyName="excludeSafecmd"
          placeholder="例如：oldCommand, legacyCmd"
          list={o.excludeSafecmd}
          onList={(l) => store().setOptions(w.id, { excludeSafecmd: l })}
        />
      </div>
    </div>
  );
}

// The run's elapsed time: counted each second while it runs, kept when it ends.
function useElapsed(status: DiffWorkflow["status"]): { seconds: number | null; live: boolean } {
  const start = useRef<number | null>(null);
  const [seconds, setSeconds] = useState<number | null>(null);
  const live = status === "running" || status === "cancelling";
  useEffect(() => {
    if (status === "running" && start.current === null) {
      start.current = Date.now();
      setSeconds(0);
    }
    if (!live) {
      if (start.current !== null) setSeconds(Math.round((Date.now() - start.current) / 1000));
      start.current = null;
      return;
    }
    const timer = setInterval(() => {
      if (start.current !== null) setSeconds(Math.floor((Date.now() - start.current) / 1000));
    }, 1000);
    return () => clearInterval(timer);
  }, [status, live]);
  return { seconds, live };
}

function Card({ icon, title, detail, action, children, testId }: { icon: ReactNode; title: ReactNode; detail?: ReactNode; action?: ReactNode; children?: ReactNode; testId?: string }) {
  return (
    <div data-testid={testId} className="rounded-lg border border-border bg-card p-3">
      <div className="flex items-center gap-3">
        <span className="shrink-0">{icon}</span>
        <div className="min-w-0 flex-1">
          <div className="truncate text-sm font-medium whitespace-pre">{title}</div>
          {detail !== undefined && <div className="text-xs whitespace-pre text-muted-foreground">{detail}</div>}
        </div>
        {action}
      </div>
      {children && <div className="mt-3">{children}</div>}
    </div>
  );
}

function StatusSection({ w }: { w: DiffWorkflow }) {
  const { seconds } = useElapsed(w.status);
  if (w.status === "idle" && !w.oldDoc && !w.newDoc && !w.error) return null;
  const busy = w.status === "running" || w.status === "cancelling";
  const p = w.progress;
  const indeterminate = !p || (p.stage !== "started" && p.percent === 0);
  return (
    <section data-testid="diff-status" className="flex flex-col gap-2">
      {w.oldDoc && <Card icon={<FileText className="size-4" />} title={`旧版  ${w.oldDoc.name}`} detail={`${w.oldDoc.lineCount} 行`} />}
      {w.newDoc && <Card icon={<FileText className="size-4" />} title={`新版  ${w.newDoc.name}`} detail={`${w.newDoc.lineCount} 行`} />}
      {busy && (
        <Card
          testId="diff-progress"
          icon={
            // Spun as a box, not as the SVG itself: the compositor runs a
            // box's transform, so the page is not painted again every frame
            // while the comparison's records arrive.
            <span className="inline-flex animate-spin will-change-transform">
              <Loader2 className="size-4 text-primary" />
            </span>
          }
          title={p?.detail ?? "正在准备…"}
          detail={[p && p.percent > 0 ? `${p.percent}%` : "", `已用 ${formatDuration(seconds ?? 0)}`].filter(Boolean).join("  ")}
          action={
            <Button variant="destructive" size="sm" disabled={w.status === "cancelling"} onClick={() => void store().cancelComparison(w.id)}>
              {w.status === "cancelling" ? "取消中…" : "取消"}
            </Button>
          }
        >
          <div className="relative h-1.5 overflow-hidden rounded-full bg-muted">
            {indeterminate ? (
              <div className="diff-slide absolute inset-y-0 w-1/2 rounded-full bg-primary" />
            ) : (
              // Filled by moving a full-width bar in from the left: the
              // compositor animates a transform, a width lays the page out
              // again every frame of the transition.
              <div
                className="h-full w-full rounded-full bg-primary transition-transform will-change-transform"
                style={{ transform: `translateX(${p.percent - 100}%)` }}
              />
            )}
          </div>
        </Card>
      )}
      {w.status === "completed" && (
        <Card
          testId="diff-completed"
          icon={<CheckCircle2 className="size-4 text-green-600" />}
          title="对比完成"
          detail={
            <>
              {w.stats && (
                <>
                  +{w.stats.insertBlocks} <span className="text-green-600">新增</span> −{w.stats.deleteBlocks}{" "}
                  <span className="text-red-600">删除</span> ={w.stats.matchBlocks} <span className="text-muted-foreground">相同</span>
                </>
              )}
              {seconds !== null && `  耗时 ${formatDuration(seconds)}`}
            </>
          }
          action={
            <Button size="sm" onClick={() => store().openResultInTab(w.id)}>
              查看结果
            </Button>
          }
        >
          <div className="flex items-center gap-2">
            <ExportButton onExport={(mode) => store().exportAs(w.id, mode)} />
            <SaveToProjectButton workflowId={w.id} oldName={w.oldDoc?.name ?? null} />
          </div>
        </Card>
      )}
      {w.status === "error" && (
        <Card testId="diff-error" icon={<AlertTriangle className="size-4 text-destructive" />} title="对比失败" detail={w.error ?? "未知错误"} />
      )}
      {w.status !== "error" && w.error && <p className="text-sm text-destructive">{w.error}</p>}
    </section>
  );
}
