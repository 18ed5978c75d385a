// The build console: up to ten thousand lines, only those in sight drawn
// (rows measured as they wrap), following the end while the user is near it.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Check, Copy, Trash2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Button } from "../../components/button";
import { cn } from "../../components/cn";
import { useCompileStore } from "../../stores/compile";
import { lineTone, TONE_CLASS } from "./rules";

const LINE_HEIGHT = 18;
// Closer to the end than this, the pane follows new lines.
const FOLLOW_DISTANCE = 50;

export function OutputPane() {
  const output = useCompileStore((s) => s.output);
  const dropped = useCompileStore((s) => s.outputDropped);
  const running = useCompileStore((s) => s.status === "running");
  const scroller = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const [copied, setCopied] = useState(false);

  const virtual = useVirtualizer({
    count: output.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => LINE_HEIGHT,
    // A line keeps its measured height when older lines are dropped.
    getItemKey: (i) => dropped + i,
    overscan: 30,
  });
  const total = virtual.getTotalSize();

  // New lines, or rows that grew once measured: stay at the end when following.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [output, total]);

  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);

  const copyAll = async () => {
    try {
      await navigator.clipboard.writeText(useCompileStore.getState().output.map((l) => l.line).join("\n"));
      setCopied(true);
    } catch {
      // the clipboard refused: nothing to show
    }
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex h-8 shrink-0 items-center gap-2 border-b border-border px-3 text-xs">
        <span data-testid="compile-line-count" className="text-muted-foreground">
          {output.length} 行
        </span>
        <span className="flex-1" />
        <Button variant="ghost" size="xs" title="复制全部输出" disabled={output.length === 0} onClick={() => void copyAll()}>
          {copied ? <Check className="size-3.5" /> : <Copy className="size-3.5" />}
          {copied ? "已复制" : "复制"}
        </Button>
        <Button
          variant="ghost"
          size="xs"
          title="清空输出"
          disabled={running || output.length === 0}
          onClick={() => useCompileStore.getState().clearOutput()}
        >
          <Trash2 className="size-3.5" />
          清空
        </Button>
      </div>
      <div
        ref={scroller}
        data-testid="compile-output"
        className="min-h-0 flex-1 overflow-auto bg-card px-3 py-1 font-mono text-xs"
        onScroll={(e) => {
          const el = e.currentTarget;
          following.current = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_DISTANCE;
        }}
      >
        {output.length === 0 ? (
          <div className="py-1 text-muted-foreground italic">输出将显示在此处…</div>
        ) : (
          <div className="relative w-full" style={{ height: total }}>
            {virtual.getVirtualItems().map((item) => {
              const line = output[item.index];
              return (
                <div
                  key={item.key}
                  ref={virtual.measureElement}
                  data-index={item.index}
                  data-line={dropped + item.index}
                  data-tone={lineTone(line)}
                  className={cn(
                    "absolute top-0 left-0 w-full leading-[18px] whitespace-pre-wrap [overflow-wrap:anywhere]",
                    TONE_CLASS[lineTone(line)],
                  )}
                  style={{ transform: `translateY(${item.start}px)` }}
                >
                  {line.line === "" ? " " : line.line}
                </div>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}
