// The dependencies side view: tlmgr's repository with the preset mirrors, the
// missing packages with their one-click installation, every dependency the
// scanner found, and tlmgr's live output.
import { AlertTriangle, Check, ChevronDown, ChevronRight, Copy, Loader2, RefreshCw, Trash2, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "../../components/button";
import { cn } from "../../components/cn";
import { IconButton } from "../../components/icon-button";
import { missingPackageNames } from "../../lib/packageInstall";
import { appToast } from "../../lib/toast";
import { useDependenciesStore } from "../../stores/dependencies";
import { useProjectStore } from "../../stores/project";
import { useUiStore } from "../../stores/ui";
import {
  dependencyKey,
  isLocalRepository,
  KIND_MARKS,
  MIRROR_PRESETS,
  REPOSITORY_PLACEHOLDER,
  shownLogLines,
} from "./rules";

export function DependenciesView() {
  const root = useProjectStore((s) => s.root);
  const phase = useDependenciesStore((s) => s.phase);
  const scan = useDependenciesStore((s) => s.scan);

  // Shown, or shown for another project: scan again and re-read the
  // repository, once (a scan re-reads it when it ends).
  useEffect(() => {
    const { scan, refreshRepository } = useDependenciesStore.getState();
    if (root) void scan(root);
    else void refreshRepository();
  }, [root]);

  return (
    <div data-testid="dependencies-view" className="flex size-full flex-col text-sm">
      <div className="flex h-[35px] shrink-0 items-center border-b border-border px-3">
        <span className="text-xs font-bold uppercase">依赖管理</span>
        <IconButton
          className="ml-auto"
          title="重新扫描依赖"
          disabled={!root || phase === "scanning"}
          onClick={() => root && void scan(root)}
        >
          {phase === "scanning" ? <Loader2 className="size-3.5 animate-spin" /> : <RefreshCw className="size-3.5" />}
        </IconButton>
      </div>
      {root ? (
        <div className="min-h-0 flex-1 overflow-y-auto">
          <RepositoryPanel />
          <MissingPanel root={root} />
          <DependencyTable />
          <InstallLog />
        </div>
      ) : (
        <p className="p-4 text-xs text-muted-foreground">请先打开一个 quarn 项目，再扫描依赖。</p>
      )}
    </div>
  );
}

function RepositoryPanel() {
  const repositoryUrl = useDependenciesStore((s) => s.repositoryUrl);
  const error = useDependenciesStore((s) => s.error);
  const { refreshRepository, applyRepository } = useDependenciesStore.getState();
  const [edit, setEdit] = useState("");
  const [applying, setApplying] = useState(false);
  const text = edit !== "" ? edit : (repositoryUrl ?? "");

  const apply = async () => {
    setApplying(true);
    try {
      // Once tlmgr took it, the field shows what tlmgr reports again.
      if (await applyRepository(text.trim())) {
        setEdit("");
        appToast.success("已应用 tlmgr 仓库");
      }
    } finally {
      setApplying(false);
    }
  };

  return (
    <section className="flex flex-col gap-2 border-b border-border p-3">
      <div className="flex items-center">
        <span className="text-xs font-semibold">tlmgr 仓库</span>
        <Button
          variant="ghost"
          size="xs"
          className="ml-auto"
          title="重新读取当前仓库"
          onClick={() => void refreshRepository()}
        >
          刷新
        </Button>
      </div>
      <input
        aria-label="tlmgr 仓库"
        spellCheck={false}
        value={text}
        placeholder={REPOSITORY_PLACEHOLDER}
        onChange={(e) => setEdit(e.target.value)}
        className={cn(
          "h-7 w-full rounded-md border border-input bg-transparent px-2 font-mono text-xs outline-none",
          "placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring",
        )}
      />
      {isLocalRepository(text) && (
        <p className="text-xs text-amber-600 dark:text-amber-500">
          当前指向本地目录，将无法安装新宏包。请选择下方镜像并应用。
        </p>
      )}
      {error && (
        <p data-testid="dependencies-error" className="text-xs break-words whitespace-pre-wrap text-destructive">
          {error}
        </p>
      )}
      <div className="flex flex-wrap gap-1">
        {MIRROR_PRESETS.map((m) => (
          <Button key={m.url} variant="outline" size="xs" title={m.url} onClick={() => setEdit(m.url)}>
            {m.label}
          </Button>
        ))}
      </div>
      <Button size="sm" className="w-full" disabled={applying || text.trim() === ""} onClick={() => void apply()}>
        {applying && <Loader2 className="size-3.5 animate-spin" />}
        应用
      </Button>
    </section>
  );
}

function MissingPanel({ root }: { root: string }) {
  const missing = useDependenciesStore((s) => s.missing);
  const installing = useDependenciesStore((s) => s.phase === "installing");
  if (missing.length === 0) return null;
  const names = missingPackageNames(missing);
  const install = async () => {
    const { installMissing, scan } = useDependenciesStore.getState();
    await installMissing(names);
    await scan(root);
  };
  return (
    <section data-testid="missing-packages" className="flex flex-col gap-2 border-b border-border p-3 text-amber-600 dark:text-amber-500">
      <div className="flex items-center gap-1.5 text-xs font-semibold">
        <AlertTriangle className="size-3.5" />
        缺失宏包（{names.length}）
      </div>
      <ul className="max-h-[7rem] overflow-y-auto font-mono text-xs">
        {names.map((n) => (
          <li key={n}>{n}</li>
        ))}
      </ul>
      <Button size="sm" className="w-full" disabled={installing || names.length === 0} onClick={() => void install()}>
        {installing ? (
          <>
            <Loader2 className="size-3.5 animate-spin" />
            正在安装…
          </>
        ) : (
          "一键安装"
        )}
      </Button>
    </section>
  );
}

function DependencyTable() {
  const deps = useDependenciesStore((s) => s.deps);
  if (deps.length === 0)
    return <p className="p-3 text-xs text-muted-foreground">暂无扫描结果。点击右上角刷新按钮开始扫描。</p>;
  return (
    <section className="border-b border-border">
      <div className="flex items-center gap-1.5 px-3 pt-3 pb-1 text-xs font-semibold">
        依赖列表
        <span className="rounded-full bg-muted px-1.5 text-[10px] leading-4 text-muted-foreground">{deps.length}</span>
      </div>
      <div className="max-h-[24rem] overflow-y-auto px-3 pb-3">
        <table data-testid="dependency-table" className="w-full table-fixed text-xs">
          <thead className="sticky top-0 bg-side-bar text-left text-muted-foreground">
            <tr>
              <th className="w-[45%] py-1 font-medium">名称</th>
              <th className="py-1 font-medium">包</th>
              <th className="w-10 py-1 text-center font-medium">状态</th>
            </tr>
          </thead>
          <tbody>
            {deps.map((d) => (
              <tr key={dependencyKey(d)} data-testid="dependency-row" className="border-t border-border/50">
                <td className="truncate py-1 pr-1" title={`${d.sourceFile}:${d.line}`}>
                  <span className="font-mono">{d.name}</span>
                  {KIND_MARKS[d.kind] && (
                    <span className="ml-1 text-[10px] text-muted-foreground">{KIND_MARKS[d.kind]}</span>
                  )}
                </td>
                <td className="truncate py-1 pr-1">
                  {d.package !== d.name && <span className="font-mono">{d.package}</span>}
                  {d.version && <span className="ml-1 text-[10px] text-muted-foreground">{d.version}</span>}
                </td>
                <td className="py-1 text-center">
                  {d.installed ? (
                    <Check aria-label="已安装" className="inline size-3.5 text-green-600 dark:text-green-400" />
                  ) : (
                    <X aria-label="未安装" className="inline size-3.5 text-amber-600 dark:text-amber-500" />
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function InstallLog() {
  const live = useDependenciesStore((s) => s.installLines);
  const result = useDependenciesStore((s) => s.installLog);
  const installing = useDependenciesStore((s) => s.phase === "installing");
  const [open, setOpen] = useState(true);
  const body = useRef<HTMLDivElement>(null);
  const lines = shownLogLines(live, result);

  useEffect(() => {
    if (open && body.current) body.current.scrollTop = body.current.scrollHeight;
  }, [open, live, result]);

  if (live.length === 0 && result === null) return null;

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(lines.map((l) => l.line).join("\n"));
      appToast.success("已复制安装日志");
    } catch {
      appToast.error("复制失败");
    }
  };

  return (
    <section data-testid="install-log" className="p-3">
      <InstallFailureNote />
      <div className="flex items-center gap-1">
        <button
          type="button"
          aria-expanded={open}
          onClick={() => setOpen(!open)}
          className="flex min-w-0 flex-1 items-center gap-1 text-left text-xs font-semibold outline-none focus-visible:ring-1 focus-visible:ring-ring"
        >
          {open ? <ChevronDown className="size-3.5" /> : <ChevronRight className="size-3.5" />}
          安装日志
          {installing ? (
            <span className="ml-1 font-normal text-primary">● 实时</span>
          ) : result?.success ? (
            <span className="ml-1 font-normal text-green-600 dark:text-green-400">✓ 成功</span>
          ) : result && lines.length === 0 ? (
            // Refused before tlmgr ran: nothing was installed and there is no log.
            <span className="ml-1 font-normal text-destructive">✗ 未安装</span>
          ) : result ? (
            <span className="ml-1 font-normal text-amber-600 dark:text-amber-500">⚠ 未完全成功</span>
          ) : null}
        </button>
        <IconButton title="复制日志" onClick={() => void copy()}>
          <Copy className="size-3.5" />
        </IconButton>
        <IconButton title="清除日志" disabled={installing} onClick={() => useDependenciesStore.getState().clearLog()}>
          <Trash2 className="size-3.5" />
        </IconButton>
      </div>
      {open && (installing || lines.length > 0 || result?.repository) && (
        <div
          ref={body}
          data-testid="install-log-body"
          className="mt-1 max-h-[14rem] overflow-y-auto rounded border border-border bg-background/60 p-2 font-mono text-[11px] leading-4"
        >
          {result?.repository && <div className="text-muted-foreground">repository: {result.repository}</div>}
          {lines.map((l, i) => (
            <div key={i} className={cn("break-all whitespace-pre-wrap", l.stream === "stderr" && "text-destructive")}>
              {l.line}
            </div>
          ))}
          {installing && <div className="text-primary">▋</div>}
        </div>
      )}
    </section>
  );
}

// What the last installation failed at: a sentence, then the installer's own
// text, or what the user can do when there is no tlmgr to install with.
function InstallFailureNote() {
  const failure = useDependenciesStore((s) => s.installFailure);
  if (!failure) return null;
  return (
    <div data-testid="install-failure" role="alert" className="mb-2 rounded border border-destructive/40 bg-destructive/5 p-2 text-xs">
      <div className="font-semibold break-words text-destructive">{failure.headline}</div>
      {failure.detail &&
        (failure.noTlmgr ? (
          <p className="mt-1 break-words whitespace-pre-wrap text-foreground">{failure.detail}</p>
        ) : (
          <pre
            data-testid="install-failure-detail"
            className="mt-1 max-h-[8rem] overflow-y-auto font-mono text-[11px] leading-4 break-all whitespace-pre-wrap text-muted-foreground"
          >
            {failure.detail}
          </pre>
        ))}
      {failure.noTlmgr && (
        <Button variant="outline" size="xs" className="mt-2" onClick={() => useUiStore.getState().openSettings("texenv")}>
          打开 TeX 工具链设置
        </Button>
      )}
    </div>
  );
}
