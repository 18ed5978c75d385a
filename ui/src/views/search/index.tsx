// The search view: a plain-text search over the project's text files, its
// hits grouped by file, a click opening the file at the hit's line. Its state
// lives here and goes when another side view is chosen.
import { useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import { CaseSensitive, ChevronDown, ChevronRight, FileText, LoaderCircle, Search, WholeWord, type LucideIcon } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { cn } from "../../components/cn";
import { rangeKeeping, useRovingFocus } from "../../lib/rovingFocus";
import { extOf } from "../../lib/tree";
import { fs } from "../../platform";
import { useActivityStore } from "../../stores/activity";
import { useEditorStore } from "../../stores/editor";
import { useProjectStore } from "../../stores/project";
import { useSettingsStore } from "../../stores/settings";
import {
  makePattern,
  runSearch,
  SEARCH_DELAY_MS,
  shownSegments,
  skippedFolders,
  type FileResult,
  type LineHit,
  type SearchOutcome,
} from "./search";

const ROW_HEIGHT = 22;

const EMPTY: SearchOutcome & { run: number } = { results: [], totalHits: 0, truncated: false, run: 0 };

function Toggle({ label, icon: Icon, on, onClick }: { label: string; icon: LucideIcon; on: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={on}
      onClick={onClick}
      className={cn(
        "flex size-6 shrink-0 items-center justify-center rounded",
        on ? "bg-accent text-accent-foreground" : "text-muted-foreground hover:bg-list-hover hover:text-foreground",
      )}
    >
      <Icon className="size-4" />
    </button>
  );
}

function openHit(file: FileResult, hit: LineHit) {
  const editor = useEditorStore.getState();
  void editor.openFile({ path: file.path, name: file.name, isDir: false, ext: extOf(file.name) });
  editor.requestReveal(file.path, hit.line);
}

type Row = { kind: "file"; file: FileResult; folded: boolean } | { kind: "hit"; file: FileResult; hit: LineHit };

// Every published result list starts unfolded (a new list is a new component).
function ResultList({ results }: { results: FileResult[] }) {
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const rows = useMemo(() => {
    const out: Row[] = [];
    for (const file of results) {
      const isFolded = folded.has(file.path);
      out.push({ kind: "file", file, folded: isFolded });
      if (!isFolded) for (const hit of file.hits) out.push({ kind: "hit", file, hit });
    }
    return out;
  }, [results, folded]);
  const scroller = useRef<HTMLDivElement>(null);
  // The list is one stop of the Tab key; the arrow keys move between its rows.
  const virtualRef = useRef<Virtualizer<HTMLDivElement, Element> | null>(null);
  const scrollTo = useCallback((i: number) => virtualRef.current?.scrollToIndex(i, { align: "auto" }), []);
  const roving = useRovingFocus(rows.length, scroller, scrollTo);
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 20,
    rangeExtractor: rangeKeeping(roving.index),
  });
  virtualRef.current = virtual;
  const toggle = (path: string) =>
    setFolded((f) => {
      const next = new Set(f);
      if (!next.delete(path)) next.add(path);
      return next;
    });

  return (
    <div ref={scroller} data-testid="search-results" onKeyDown={roving.onKeyDown} className="min-h-0 flex-1 overflow-auto text-[13px]">
      <div className="relative w-full" style={{ height: virtual.getTotalSize() }}>
        {virtual.getVirtualItems().map((item) => {
          const row = rows[item.index];
          const style = { height: ROW_HEIGHT, transform: `translateY(${item.start}px)` };
          if (row.kind === "file") {
            const Chevron = row.folded ? ChevronRight : ChevronDown;
            return (
              <button
                key={item.key}
                type="button"
                title={row.file.path}
                data-search-file={row.file.path}
                {...roving.rowProps(item.index)}
                onClick={() => toggle(row.file.path)}
                style={style}
                className="absolute top-0 left-0 flex w-full items-center gap-1 px-2 text-left outline-none hover:bg-list-hover focus-visible:outline-solid focus-visible:outline-1 focus-visible:-outline-offset-1 focus-visible:outline-focus-border"
              >
                <Chevron className="size-4 shrink-0 opacity-70" />
                <FileText className="size-4 shrink-0 text-sky-500" />
                <span className="min-w-0 flex-1 truncate">{row.file.name}</span>
                <span className="shrink-0 rounded-full bg-secondary px-1.5 text-[11px] leading-4 text-secondary-foreground">
                  {row.file.hits.length}
                </span>
              </button>
            );
          }
          return (
            <button
              key={item.key}
              type="button"
              data-search-hit={`${row.file.path}:${row.hit.line}`}
              {...roving.rowProps(item.index)}
              onClick={() => openHit(row.file, row.hit)}
              style={style}
              className="absolute top-0 left-0 flex w-full items-center gap-2 pr-2 pl-8 text-left outline-none hover:bg-list-hover focus-visible:outline-solid focus-visible:outline-1 focus-visible:-outline-offset-1 focus-visible:outline-focus-border"
            >
              <span className="shrink-0 text-[11px] text-muted-foreground">{row.hit.line}</span>
              <span className="min-w-0 flex-1 truncate font-mono text-xs">
                {shownSegments(row.hit).map((seg, i) =>
                  seg.marked ? (
                    <mark key={i} className="rounded-sm bg-yellow-300/80 text-black">
                      {seg.text}
                    </mark>
                  ) : (
                    <span key={i}>{seg.text}</span>
                  ),
                )}
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}

export function SearchView() {
  const root = useProjectStore((s) => s.root);
  const excludePatterns = useSettingsStore((s) => s.general.excludePatterns);
  const [query, setQuery] = useState("");
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [wholeWord, setWholeWord] = useState(false);
  const [outcome, setOutcome] = useState<SearchOutcome & { run: number }>(EMPTY);
  const [searching, setSearching] = useState(false);
  // The query of the latest run: the summary names it (data-query), so that
  // what is shown can be told from what is still to come.
  const [ranFor, setRanFor] = useState("");
  const runs = useRef(0);

  // A change of the query or an option starts one run 300 ms after the last
  // change; the run still going stops at once and publishes nothing.
  useEffect(() => {
    runs.current++;
    const timer = setTimeout(() => {
      const pattern = makePattern(query, { caseSensitive, wholeWord });
      const run = ++runs.current;
      setRanFor(query);
      if (!root || !pattern) {
        setOutcome(EMPTY);
        setSearching(false);
        return;
      }
      const stale = () => runs.current !== run;
      setSearching(true);
      setOutcome((o) => ({ ...o, truncated: false }));
      runSearch(fs, root, pattern, skippedFolders(excludePatterns), stale)
        .then((found) => found && setOutcome({ ...found, run }))
        .catch(() => !stale() && setOutcome(EMPTY))
        .finally(() => !stale() && setSearching(false));
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, caseSensitive, wholeWord, root, excludePatterns]);

  // Leaving the view makes any run stale.
  useEffect(
    () => () => {
      runs.current++;
    },
    [],
  );

  // The activity bar's badge follows the number of matching lines while shown.
  useEffect(() => useActivityStore.getState().setSearchBadge(outcome.totalHits), [outcome.totalHits]);

  const trimmed = query.trim();
  const { results, totalHits, truncated } = outcome;
  return (
    <div data-testid="search-view" className="flex size-full flex-col">
      <div className="flex h-[35px] shrink-0 items-center px-4 text-[11px] font-bold tracking-wide uppercase">搜索</div>
      <div className="flex shrink-0 items-center gap-1 px-3 pb-2">
        <div className="relative min-w-0 flex-1">
          <Search className="pointer-events-none absolute top-1/2 left-2 size-3.5 -translate-y-1/2 text-muted-foreground" />
          <input
            data-search-input="true"
            autoFocus
            value={query}
            placeholder="搜索"
            onChange={(e) => setQuery(e.target.value)}
            className="h-7 w-full rounded border border-input bg-background pr-2 pl-7 text-[13px] outline-none placeholder:text-muted-foreground focus-visible:ring-1 focus-visible:ring-ring"
          />
        </div>
        <Toggle label="区分大小写" icon={CaseSensitive} on={caseSensitive} onClick={() => setCaseSensitive((v) => !v)} />
        <Toggle label="全字匹配" icon={WholeWord} on={wholeWord} onClick={() => setWholeWord((v) => !v)} />
      </div>
      {trimmed && (
        <div data-testid="search-summary" data-query={ranFor} data-searching={searching} className="flex shrink-0 items-center gap-1 px-4 pb-1 text-xs text-muted-foreground">
          {searching ? (
            <>
              <LoaderCircle className="size-3 animate-spin" />
              <span> 搜索中…</span>
            </>
          ) : totalHits === 0 ? (
            "无结果"
          ) : (
            <span>
              {totalHits} 个结果 · {results.length} 个文件
              {truncated && <span className="text-amber-500"> · 结果过多已截断</span>}
            </span>
          )}
        </div>
      )}
      {trimmed && results.length > 0 && <ResultList key={outcome.run} results={results} />}
    </div>
  );
}
