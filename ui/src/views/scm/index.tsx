// The source-control view: the changes with their stage buttons and the commit
// box, or the recent commits; a folder without repository offers to create one.
import {
  Check,
  ChevronDown,
  CloudDownload,
  CloudUpload,
  GitBranch,
  Minus,
  Plus,
  RefreshCw,
} from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { cn } from "../../components/cn";
import { IconButton } from "../../components/icon-button";
import type { ScmChange, ScmStatus } from "../../contract/records";
import { useRovingFocus, type RovingFocus } from "../../lib/rovingFocus";
import { slashed } from "../../lib/scmPaths";
import { useActivityStore } from "../../stores/activity";
import { openChangeDiff, useScmStore } from "../../stores/scm";
import { changeCountText, relativeTime, splitChanges, statusMark } from "./rules";

export function ScmView() {
  const activeSubview = useScmStore((s) => s.activeSubview);
  const count = useScmStore((s) => s.status?.changes.length ?? 0);
  useEffect(() => useActivityStore.getState().setScmBadge(count), [count]);
  return (
    <div data-testid="scm-view" className="flex size-full flex-col text-sm">
      <Header count={count} />
      <div className="min-h-0 flex-1">{activeSubview === "history" ? <HistoryView /> : <ChangesView />}</div>
    </div>
  );
}

function Header({ count }: { count: number }) {
  const { activeSubview, setSubview, refresh } = useScmStore(
    useShallow((s) => ({
      activeSubview: s.activeSubview,
      setSubview: s.setSubview,
      refresh: s.refresh,
    })),
  );
  const tab = (view: "changes" | "history", label: string, badge?: ReactNode) => (
    <button
      type="button"
      role="tab"
      aria-selected={activeSubview === view}
      onClick={() => setSubview(view)}
      className={cn(
        "flex h-full items-center gap-1.5 border-b-2 px-1 text-xs font-bold uppercase",
        activeSubview === view ? "border-focus-border" : "border-transparent text-muted-foreground",
      )}
    >
      {label}
      {badge}
    </button>
  );
  return (
    <div role="tablist" className="flex h-[35px] shrink-0 items-center gap-3 border-b border-border px-3">
      {tab(
        "changes",
        "更改",
        count > 0 && (
          <span
            data-testid="scm-change-count"
            className="min-w-4 rounded-full bg-primary px-1 text-center text-[10px] leading-4 text-primary-foreground"
          >
            {changeCountText(count)}
          </span>
        ),
      )}
      {tab("history", "历史")}
      <IconButton className="ml-auto" title="刷新" onClick={() => void refresh()}>
        <RefreshCw className="size-3.5" />
      </IconButton>
    </div>
  );
}

function Upstream({ status }: { status: ScmStatus }) {
  if (!status.upstream) return null;
  return (
    <span data-testid="scm-upstream" className="text-muted-foreground">
      ↑{status.upstream.ahead} ↓{status.upstream.behind}
    </span>
  );
}

function ChangesView() {
  const { isRepo, error, loading, status, init } = useScmStore(
    useShallow((s) => ({
      isRepo: s.isRepo,
      error: s.error,
      loading: s.loading,
      status: s.status,
      init: s.init,
    })),
  );
  if (!isRepo)
    return (
      <div className="flex h-full flex-col items-center justify-center gap-3 p-4 text-center">
        <GitBranch className="size-10 text-muted-foreground opacity-40" />
        <p className="text-muted-foreground">当前工程尚未初始化 Git 仓库</p>
        {error && <p className="rounded border border-destructive/40 bg-destructive/10 px-2 py-1 text-xs text-destructive">{error}</p>}
        <button
          type="button"
          disabled={loading}
          onClick={() => void init()}
          className="rounded bg-primary px-3 py-1.5 text-primary-foreground hover:opacity-90 disabled:opacity-50"
        >
          {loading ? "初始化中…" : "初始化 Git 仓库"}
        </button>
      </div>
    );
  return (
    <div className="flex h-full flex-col">
      {error && <div className="shrink-0 bg-destructive/15 px-3 py-1 text-xs text-destructive">{error}</div>}
      {status && <BranchBar status={status} />}
      <CommitBox />
      {status && <ChangeList changes={status.changes} />}
    </div>
  );
}

function BranchBar({ status }: { status: ScmStatus }) {
  const { busy, pull, push, fetch } = useScmStore(useShallow((s) => ({ busy: s.busy, pull: s.pull, push: s.push, fetch: s.fetch })));
  return (
    <div data-testid="scm-branch-bar" className="flex h-[30px] shrink-0 items-center gap-1.5 px-3 text-xs">
      <GitBranch className="size-3.5" />
      <span className="truncate font-medium">{status.branch}</span>
      <Upstream status={status} />
      <span className="ml-auto flex">
        <IconButton title="拉取" disabled={busy} onClick={() => void pull()}>
          <CloudDownload className="size-3.5" />
        </IconButton>
        <IconButton title="推送" disabled={busy} onClick={() => void push()}>
          <CloudUpload className="size-3.5" />
        </IconButton>
        <IconButton title="获取" disabled={busy} onClick={() => void fetch()}>
          <RefreshCw className="size-3.5" />
        </IconButton>
      </span>
    </div>
  );
}

function CommitBox() {
  const { commitMessage, committing, busy, setCommitMessage, commit, historyPrev, historyNext } = useScmStore(
    useShallow((s) => ({
      commitMessage: s.commitMessage,
      committing: s.committing,
      busy: s.busy,
      setCommitMessage: s.setCommitMessage,
      commit: s.commit,
      historyPrev: s.historyPrev,
      historyNext: s.historyNext,
    })),
  );
  const blank = commitMessage.trim() === "";
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && e.ctrlKey) {
      e.preventDefault();
      if (!committing && !blank) void commit(commitMessage);
    } else if (e.altKey && e.key === "ArrowUp") {
      e.preventDefault();
      historyPrev();
    } else if (e.altKey && e.key === "ArrowDown") {
      e.preventDefault();
      historyNext();
    }
  };
  return (
    <div className="flex shrink-0 flex-col gap-1.5 px-3 pb-2">
      <textarea
        data-testid="scm-commit-message"
        value={commitMessage}
        onChange={(e) => setCommitMessage(e.target.value)}
        onKeyDown={onKeyDown}
        placeholder="提交信息（Ctrl+Enter 提交，Alt+↑/↓ 历史）"
        className="min-h-[56px] resize-none rounded border border-input bg-background px-2 py-1 text-sm outline-none focus:border-focus-border"
      />
      <button
        type="button"
        disabled={committing || busy || blank}
        onClick={() => void commit(commitMessage)}
        className="flex h-7 w-full items-center justify-center gap-0.5 rounded bg-primary text-primary-foreground hover:opacity-90 disabled:opacity-50"
      >
        {committing ? (
          "提交中…"
        ) : (
          <>
            <Check className="size-3.5" /> 提交
          </>
        )}
      </button>
    </div>
  );
}

function ChangeList({ changes }: { changes: ScmChange[] }) {
  const { busy, stageAll, unstageAll } = useScmStore(useShallow((s) => ({ busy: s.busy, stageAll: s.stageAll, unstageAll: s.unstageAll })));
  // Roving focus over the shown change rows, staged first, by index.
  const [folded, setFolded] = useState<Record<string, boolean>>({});
  const { staged, unstaged } = splitChanges(changes);
  const shownRows = (folded["scm-staged"] ? 0 : staged.length) + (folded["scm-unstaged"] ? 0 : unstaged.length);
  const list = useRef<HTMLDivElement>(null);
  const roving = useRovingFocus(shownRows, list);
  if (changes.length === 0)
    return <div className="flex flex-1 items-center justify-center text-muted-foreground">工作区干净</div>;
  return (
    <div ref={list} onKeyDown={roving.onKeyDown} className="min-h-0 flex-1 overflow-auto pb-2">
      {(
        [
          ["scm-staged", "暂存的更改", staged, "取消全部暂存", Minus, unstageAll],
          ["scm-unstaged", "更改", unstaged, "全部暂存", Plus, stageAll],
        ] as const
      ).map(
        ([testId, title, entries, bulkTitle, Icon, bulk]) =>
          entries.length > 0 && (
            <Group
              key={testId}
              testId={testId}
              title={title}
              changes={entries}
              folded={folded[testId] === true}
              onFold={(f) => setFolded((all) => ({ ...all, [testId]: f }))}
              roving={roving}
              firstIndex={testId === "scm-staged" || folded["scm-staged"] ? 0 : staged.length}
              bulk={
                <IconButton title={bulkTitle} disabled={busy} onClick={() => void bulk()}>
                  <Icon className="size-3.5" />
                </IconButton>
              }
            />
          ),
      )}
    </div>
  );
}

function Group(props: {
  testId: string;
  title: string;
  changes: ScmChange[];
  bulk: ReactNode;
  folded: boolean;
  onFold: (folded: boolean) => void;
  roving: RovingFocus;
  firstIndex: number;
}) {
  const { folded, onFold: setFolded } = props;
  return (
    <div data-testid={props.testId}>
      <div
        role="button"
        tabIndex={0}
        aria-expanded={!folded}
        onClick={() => setFolded(!folded)}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") setFolded(!folded);
        }}
        className="group flex h-[22px] cursor-pointer items-center gap-1 px-1 text-xs font-bold uppercase hover:bg-list-hover"
      >
        <ChevronDown className={cn("size-3.5 transition-transform", folded && "-rotate-90")} />
        <span>{props.title}</span>
        <span className="ml-auto hidden group-focus-within:inline-flex group-hover:inline-flex">{props.bulk}</span>
        <span className="min-w-4 rounded-full bg-muted px-1 text-center text-[10px] font-normal leading-4">{props.changes.length}</span>
      </div>
      {!folded &&
        props.changes.map((c, i) => (
          <ChangeRow key={`${c.staged}:${c.path}`} change={c} index={props.firstIndex + i} roving={props.roving} />
        ))}
    </div>
  );
}

// Resolves when the store holds another status (or after 5 s).
function nextStatus(): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      unsubscribe();
      clearTimeout(timer);
      resolve();
    };
    const unsubscribe = useScmStore.subscribe((s, prev) => s.status !== prev.status && done());
    const timer = setTimeout(done, 5000);
  });
}

// A change row: the list's tab stop when focused (Enter opens the comparison,
// Tab goes on to its stage button).
function ChangeRow({ change, index, roving }: { change: ScmChange; index: number; roving: RovingFocus }) {
  const { busy, stage, unstage } = useScmStore(useShallow((s) => ({ busy: s.busy, stage: s.stage, unstage: s.unstage })));
  const { letter, colour } = statusMark(change.status);
  const path = slashed(change.path);
  const row = roving.rowProps(index);
  const buttonTab = { tabIndex: row.tabIndex };
  // A stage button pressed from the keyboard leaves the focus on the list, at
  // the same place once the new status is shown.
  const act = (fn: (paths: string[]) => Promise<void>) => {
    if (document.activeElement?.closest("[data-roving-index]") == null) return void fn([change.path]);
    const shown = nextStatus();
    void fn([change.path])
      .then(() => shown)
      .then(() => roving.focusRow(index));
  };
  return (
    <div
      data-testid="scm-change"
      data-path={path}
      {...row}
      onDoubleClick={() => void openChangeDiff(change.path)}
      onKeyDown={(e) => {
        if (e.key !== "Enter" || e.target !== e.currentTarget) return;
        e.preventDefault();
        void openChangeDiff(change.path);
      }}
      className="group flex h-[22px] cursor-default items-center gap-2 pl-5 pr-1 outline-none focus-within:bg-list-hover hover:bg-list-hover focus-visible:outline-solid focus-visible:outline-1 focus-visible:-outline-offset-1 focus-visible:outline-focus-border"
    >
      <span className={cn("w-3 shrink-0 text-center font-mono text-xs font-bold", colour)}>{letter}</span>
      <span className="min-w-0 flex-1 truncate" title={path}>
        {path}
      </span>
      <span className="hidden group-focus-within:inline-flex group-hover:inline-flex">
        {change.staged ? (
          <IconButton title="取消暂存" disabled={busy} onClick={() => act(unstage)} {...buttonTab}>
            <Minus className="size-3.5" />
          </IconButton>
        ) : (
          <IconButton title="暂存" disabled={busy} onClick={() => act(stage)} {...buttonTab}>
            <Plus className="size-3.5" />
          </IconButton>
        )}
      </span>
    </div>
  );
}

function HistoryView() {
  const { status, log } = useScmStore(useShallow((s) => ({ status: s.status, log: s.log })));
  useEffect(() => void useScmStore.getState().refresh(), []);
  return (
    <div className="flex h-full flex-col">
      {status && (
        <div className="flex h-[30px] shrink-0 items-center gap-1.5 px-3 text-xs">
          <GitBranch className="size-3.5" />
          <span className="truncate font-medium">{status.branch}</span>
          <Upstream status={status} />
        </div>
      )}
      {log.length === 0 ? (
        <div className="flex flex-1 items-center justify-center text-muted-foreground">暂无提交记录</div>
      ) : (
        <ol data-testid="scm-history" className="min-h-0 flex-1 overflow-auto">
          {log.map((entry, i) => (
            <li key={entry.hash} className={cn("flex flex-col gap-0.5 px-3 py-1.5", i === 0 && "bg-list-hover/60")}>
              <div className="flex items-center gap-2">
                <span
                  className={cn(
                    "size-2 shrink-0 rounded-full border border-primary",
                    i === 0 && "bg-primary",
                  )}
                />
                <span className="shrink-0 font-mono text-xs text-muted-foreground">{entry.hash.slice(0, 7)}</span>
                <span className="min-w-0 truncate">{entry.message}</span>
              </div>
              <div className="flex items-center gap-1 pl-4 text-xs text-muted-foreground">
                <span className="truncate">
                  {entry.author}
                  {entry.email !== "" && ` <${entry.email}>`}
                </span>
                <span className="ml-auto shrink-0">{relativeTime(entry.date)}</span>
              </div>
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
