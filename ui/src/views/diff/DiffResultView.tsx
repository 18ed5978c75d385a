// The result tab of a comparison: the blocks ("滚动对比", virtualised) and the
// marked source ("仅新增", read-only editor), with the export button working on
// the tab's own snapshot.
import { useVirtualizer } from "@tanstack/react-virtual";
import { lazy, memo, Suspense, useRef, useState } from "react";
import { cn } from "../../components/cn";
import type { DifBlock, DifSegment } from "../../contract/records";
import { exportResult, type DiffResultSnapshot, type DiffStats } from "../../stores/diffWorkflow";
import type { ResultView } from "../../stores/diffWorkflowRules";
import { useEditorStore } from "../../stores/editor";
import { ExportButton } from "./ResultActions";

const ResultSource = lazy(() => import("./ResultSource"));

const VIEWS: ReadonlyArray<[ResultView, string]> = [
  ["blocks", "滚动对比"],
  ["source", "仅新增"],
];

export function DiffResultView({ tabId }: { tabId: string }) {
  const snapshot = useEditorStore((s) => s.tabs.find((t) => t.id === tabId)?.diffResult) as DiffResultSnapshot | undefined;
  const [view, setView] = useState<ResultView>("blocks");
  if (!snapshot) return null;
  const source = { output: snapshot.output, oldText: snapshot.oldContent, newText: snapshot.newContent, options: snapshot.options };
  return (
    <div data-testid="diff-result" data-view={view} className="flex size-full flex-col">
      <div className="flex h-9 shrink-0 items-center gap-1 border-b border-border px-2">
        <div role="tablist" className="flex gap-1">
          {VIEWS.map(([v, label]) => (
            <button
              key={v}
              type="button"
              role="tab"
              aria-selected={view === v}
              onClick={() => setView(v)}
              className={cn(
                "rounded-sm px-2.5 py-1 text-xs",
                view === v ? "bg-list-active font-medium text-foreground" : "text-muted-foreground hover:bg-list-hover",
              )}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="ml-auto">
          <ExportButton onExport={(mode) => exportResult(source, mode, view)} />
        </div>
      </div>
      <div className="min-h-0 flex-1">
        {snapshot.output === "" ? (
          <Centered text="无对比输出" />
        ) : view === "source" ? (
          <Suspense fallback={<div className="size-full bg-background" />}>
            <ResultSource tabId={tabId} text={snapshot.output} />
          </Suspense>
        ) : (
          <BlocksView blocks={snapshot.parsedBlocks} stats={snapshot.stats} />
        )}
      </div>
    </div>
  );
}

const Centered = ({ text }: { text: string }) => (
  <div className="flex size-full items-center justify-center text-sm text-muted-foreground">{text}</div>
);

const BLOCK_STYLE: Record<DifBlock["kind"], string> = {
  insert: "border-green-600 bg-green-500/10",
  delete: "border-red-600 bg-red-500/10",
  match: "border-transparent",
};
const SEGMENT_STYLE: Record<DifSegment["kind"], string> = {
  added: "bg-green-500/20 text-green-700 dark:text-green-400",
  deleted: "bg-red-500/20 text-red-700 line-through dark:text-red-400",
  normal: "",
};

// One block; its text and segments are shown as text, never as markup.
const BlockRow = memo(function BlockRow({ block }: { block: DifBlock }) {
  return (
    <div
      data-kind={block.kind}
      className={cn("border-l-2 px-3 py-1 font-mono text-[13px] leading-5 break-words whitespace-pre-wrap", BLOCK_STYLE[block.kind])}
    >
      {block.segments.length === 0
        ? block.text || " "
        : block.segments.map((s, i) => (
            <span key={i} data-segment={s.kind} className={SEGMENT_STYLE[s.kind]}>
              {s.text}
            </span>
          ))}
    </div>
  );
});

export function BlocksView({ blocks, stats }: { blocks: DifBlock[]; stats: DiffStats | null }) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: blocks.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => 28,
    overscan: 6,
  });
  if (blocks.length === 0) return <Centered text="暂无对比结果" />;
  return (
    <div className="flex size-full flex-col">
      {stats && (
        <div data-testid="diff-counts" className="flex shrink-0 items-center gap-4 border-b border-border px-3 py-1.5 text-xs">
          <span>
            块总数：<b>{blocks.length}</b>
          </span>
          <span className="text-green-600">+{stats.insertBlocks} 新增</span>
          <span className="text-red-600">−{stats.deleteBlocks} 删除</span>
          <span className="text-muted-foreground">={stats.matchBlocks} 相同</span>
        </div>
      )}
      <div ref={scrollRef} data-testid="diff-blocks" className="min-h-0 flex-1 overflow-auto">
        <div className="relative w-full" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => (
            <div
              key={item.key}
              data-index={item.index}
              data-testid="diff-block"
              ref={virtualizer.measureElement}
              className="absolute top-0 left-0 w-full"
              style={{ transform: `translateY(${item.start}px)` }}
            >
              <BlockRow block={blocks[item.index]} />
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
