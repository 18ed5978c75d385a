// The source-control view: the changes with their stage buttons and the commit
// box, or the recent commits; a folder without repository offers to create one.
import { useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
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
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { cn } from "../../components/cn";
import { IconButton } from "../../components/icon-button";
import type { ScmChange, ScmStatus } from "../../contract/records";
import { rangeKeeping, useRovingFocus } from "../../lib/rovingFocus";
import { slashed, statusMark } from "../../lib/scmPaths";
import { openChangeDiff, useScmStore } from "../../stores/scm";
import { changeCountText, changeLineKey, changeLines, relativeTime, type ChangeGroup } from "./rules";

export function ScmView() {
  const activeSubview = useScmStore((s) => s.activeSubview);
  const count = useScmStore((s) => s.status?.changes.length ?? 0);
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
  const { isRepo, checked, error, loading, status, init, refresh } = useScmStore(
    useShallow((s) => ({
      isRepo: s.isRepo,
      checked: s.checked,
      error: s.error,
      loading: s.loading,
      status: s.status,
      init: s.init,
      refresh: s.refresh,
    })),
  );
  // Nothing known yet: neither a repository nor an offer to make one.
  if (!checked)
    return (
      <div data-testid="scm-reading" className="flex h-full flex-col items-center justify-center gap-3 p-4 text-center">
        <GitBranch className="size-10 text-muted-foreground opacity-40" />
        <p className="text-muted-foreground">正在读取 Git 仓库…</p>
      </div>
    );
  // A repository that cannot be read (a damaged index, a format or an
  // extension not known here): why, and what to do, never an offer to
  // create one over it.
  if (isRepo && !status && error)
    return (
      <div data-testid="scm-unreadable" className="flex h-full flex-col items-center justify-center gap-3 p-4 text-center">
        <GitBranch className="size-10 text-destructive opacity-60" />
        <p className="font-medium">无法读取这个 Git 仓库</p>
        <p className="rounded border border-destructive/40 bg-destructive/10 px-2 py-1 text-left text-xs text-destructive [overflow-wrap:anywhere]">
          {error}
        </p>
        <p className="text-xs text-muted-foreground">请在终端中用 git 查看并修复这个仓库；修复后这里会自动刷新。</p>
        <button
          type="button"
          disabled={loading}
          onClick={() => void refresh()}
          className="rounded border border-border px-3 py-1.5 hover:bg-accent disabled:opacity-50"
        >
          {loading ? "读取中…" : "重新读取"}
        </button>
      </div>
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

const ROW_HEIGHT = 22;

const GROUPS: Record<ChangeGroup, { testId: string; title: string; bulkTitle: string; Icon: typeof Plus }> = {
  staged: { testId: "scm-staged", title: "暂存的更改", bulkTitle: "取消全部暂存", Icon: Minus },
  unstaged: { testId: "scm-unstaged", title: "更改", bulkTitle: "全部暂存", Icon: Plus },
};

// The two groups as one virtualised list: only the lines in view (and a
// margin) are in the document, whatever the number of changes. A new answer
// is laid out in a render of its own, after the one that took it in.
function ChangeList(props: { changes: ScmChange[] }) {
  const changes = useDeferredValue(props.changes);
  const busy = useScmStore((s) => s.busy);
  const [folded, setFolded] = useState<Record<ChangeGroup, boolean>>({ staged: false, unstaged: false });
  const lines = useMemo(() => changeLines(changes, folded), [changes, folded]);
  // Roving focus moves over the change rows only (a group's header is a Tab
  // stop of its own): `rowLines[i]` is the line of row i, `rowOfLine` the way back.
  const { rowLines, rowOfLine } = useMemo(() => {
    const rowLines: number[] = [];
    const rowOfLine = lines.map((l, i) => (l.change ? rowLines.push(i) - 1 : -1));
    return { rowLines, rowOfLine };
  }, [lines]);
  const scroller = useRef<HTMLDivElement>(null);
  const virtualRef = useRef<Virtualizer<HTMLDivElement, Element> | null>(null);
  const rowLinesRef = useRef(rowLines);
  rowLinesRef.current = rowLines;
  const scrollTo = useCallback((i: number) => {
    const line = rowLinesRef.current[i];
    if (line !== undefined) virtualRef.current?.scrollToIndex(line, { align: "auto" });
  }, []);
  const roving = useRovingFocus(rowLines.length, scroller, scrollTo);
  // Stable handles for the memoised rows.
  const rovingRef = useRef(roving);
  rovingRef.current = roving;
  const onRowFocus = useCallback((i: number) => rovingRef.current.rowProps(i).onFocus(), []);
  // A row staged or unstaged from the keyboard: the focus goes back to the
  // list, at the same place, once the list shows the answer that followed
  // (the list draws a deferred copy of the changes).
  const changesRef = useRef(changes);
  changesRef.current = changes;
  const pendingFocus = useRef<{ row: number; before: ScmChange[]; ready: boolean } | null>(null);
  const [focusTick, setFocusTick] = useState(0);
  useEffect(() => {
    const p = pendingFocus.current;
    if (!p || !p.ready || changes === p.before) return;
    pendingFocus.current = null;
    rovingRef.current.focusRow(p.row);
  }, [changes, focusTick]);
  const keepFocusAfter = useCallback((row: number, work: Promise<void>) => {
    const pending = { row, before: changesRef.current, ready: false };
    pendingFocus.current = pending;
    void work.then(
      () => {
        pending.ready = true;
        setFocusTick((t) => t + 1);
      },
      () => {
        if (pendingFocus.current === pending) pendingFocus.current = null;
      },
    );
  }, []);
  const focusedLine = roving.index < 0 ? -1 : (rowLines[roving.index] ?? -1);
  const virtual = useVirtualizer({
    count: lines.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 20,
    paddingEnd: 8,
    rangeExtractor: rangeKeeping(focusedLine),
    // A new function only with new lines: the virtualiser then keeps its
    // measurements while the answer stays the same.
    getItemKey: useCallback((i: number) => changeLineKey(lines[i]), [lines]),
  });
  virtualRef.current = virtual;
  // A group that empties starts unfolded when it comes back.
  const present = new Set(lines.map((l) => l.group));
  if ((folded.staged && !present.has("staged")) || (folded.unstaged && !present.has("unstaged")))
    setFolded({ staged: folded.staged && present.has("staged"), unstaged: folded.unstaged && present.has("unstaged") });
  if (changes.length === 0)
    return <div className="flex flex-1 items-center justify-center text-muted-foreground">工作区干净</div>;
  const items = virtual.getVirtualItems();
  const toggle = (group: ChangeGroup) => setFolded((f) => ({ ...f, [group]: !f[group] }));
  return (
    <div ref={scroller} data-testid="scm-changes" onKeyDown={roving.onKeyDown} className="min-h-0 flex-1 overflow-auto">
      <div className="relative w-full" style={{ height: virtual.getTotalSize() }}>
        {(["staged", "unstaged"] as const).map(
          (group) =>
            present.has(group) && (
              // Each group's lines in view, under one element of the group.
              <div key={group} data-testid={GROUPS[group].testId} role="group" className="contents">
                {items
                  .filter((item) => lines[item.index].group === group)
                  .map((item) => {
                    const line = lines[item.index];
                    return (
                      <div key={item.key} className="absolute top-0 left-0 w-full" style={{ transform: `translateY(${item.start}px)` }}>
                        {line.change ? (
                          <ChangeRow
                            change={line.change}
                            index={item.index}
                            busy={busy}
                            row={rowOfLine[item.index]}
                            tabStop={rowOfLine[item.index] === roving.index}
                            onRowFocus={onRowFocus}
                            keepFocusAfter={keepFocusAfter}
                          />
                        ) : (
                          <GroupHeader group={group} count={line.count} folded={folded[group]} busy={busy} onToggle={toggle} />
                        )}
                      </div>
                    );
                  })}
              </div>
            ),
        )}
      </div>
    </div>
  );
}

const GroupHeader = memo(function GroupHeader(props: {
  group: ChangeGroup;
  count: number;
  folded: boolean;
  busy: boolean;
  onToggle: (group: ChangeGroup) => void;
}) {
  const { title, bulkTitle, Icon } = GROUPS[props.group];
  const bulk = () => {
    const s = useScmStore.getState();
    void (props.group === "staged" ? s.unstageAll() : s.stageAll());
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-expanded={!props.folded}
      onClick={() => props.onToggle(props.group)}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") props.onToggle(props.group);
      }}
      className="group flex h-[22px] cursor-pointer items-center gap-1 px-1 text-xs font-bold uppercase hover:bg-list-hover"
    >
      <ChevronDown className={cn("size-3.5 transition-transform", props.folded && "-rotate-90")} />
      <span>{title}</span>
      <span className="ml-auto hidden group-focus-within:inline-flex group-hover:inline-flex">
        <IconButton title={bulkTitle} disabled={props.busy} onClick={bulk}>
          <Icon className="size-3.5" />
        </IconButton>
      </span>
      <span className="min-w-4 rounded-full bg-muted px-1 text-center text-[10px] font-normal leading-4">{props.count}</span>
    </div>
  );
});

// One change; `index` is its line's position in the change list, `row` its
// place among the rows that the focus roves over. The list's tab stop when
// focused: Enter opens the comparison, Tab goes on to its stage button.
const ChangeRow = memo(function ChangeRow(props: {
  change: ScmChange;
  index: number;
  busy: boolean;
  row: number;
  tabStop: boolean;
  onRowFocus: (row: number) => void;
  keepFocusAfter: (row: number, work: Promise<void>) => void;
}) {
  const { change, index, busy, row } = props;
  const { letter, colour } = statusMark(change.status);
  const path = slashed(change.path);
  const buttonTab = { tabIndex: props.tabStop ? 0 : -1 };
  // A stage button pressed from the keyboard leaves the focus on the list, at
  // the same place once the new status is shown.
  const act = (fn: (paths: string[]) => Promise<void>) => {
    const fromList = document.activeElement?.closest("[data-roving-index]") != null;
    const work = fn([change.path]);
    if (fromList) props.keepFocusAfter(row, work);
    else void work;
  };
  return (
    <div
      data-testid="scm-change"
      data-path={path}
      data-index={index}
      data-roving-index={row}
      tabIndex={props.tabStop ? 0 : -1}
      onFocus={() => props.onRowFocus(row)}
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
          <IconButton title="取消暂存" disabled={busy} onClick={() => act((paths) => useScmStore.getState().unstage(paths))} {...buttonTab}>
            <Minus className="size-3.5" />
          </IconButton>
        ) : (
          <IconButton title="暂存" disabled={busy} onClick={() => act((paths) => useScmStore.getState().stage(paths))} {...buttonTab}>
            <Plus className="size-3.5" />
          </IconButton>
        )}
      </span>
    </div>
  );
});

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
