// The build console: up to ten thousand lines, only those in sight drawn
// (rows measured as they wrap), following the end while the user is near it.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Check, Copy, Trash2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Button } from "../../components/button";
import { cn } from "../../components/cn";
import { useCompileStore, type ConsoleLine } from "../../stores/compile";
import { lineTone, TONE_CLASS } from "./rules";

const LINE_HEIGHT = 18;
const PROBE = "0".repeat(100);
const PRINTABLE_ASCII = /^[\x20-\x7e]*$/;

// Whether a line surely takes one row of a pane `columns` characters wide:
// printable ASCII in the monospaced font, shorter than the row. Such rows
// are not measured (measuring every row as it appears costs a layout each);
// any other line is.
export function fitsOneRow(text: string, columns: number): boolean {
  return text.length < columns && PRINTABLE_ASCII.test(text);
}

// A row's expected height, remembered per line and pane width (the list
// asks for every line's on each change).
const estimates = new WeakMap<ConsoleLine, { columns: number; height: number }>();
function rowEstimate(line: ConsoleLine | undefined, columns: number): number {
  if (!line) return LINE_HEIGHT;
  const known = estimates.get(line);
  if (known && known.columns === columns) return known.height;
  const text = line.line;
  const height = fitsOneRow(text, columns)
    ? LINE_HEIGHT
    : LINE_HEIGHT * Math.max(1, Math.ceil(text.length / Math.max(1, columns)));
  estimates.set(line, { columns, height });
  return height;
}

// Closer to the end than this, the pane follows new lines.
const FOLLOW_DISTANCE = 50;

export function OutputPane() {
  const output = useCompileStore((s) => s.output);
  const dropped = useCompileStore((s) => s.outputDropped);
  const running = useCompileStore((s) => s.status === "running");
  const scroller = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const [copied, setCopied] = useState(false);

  const probe = useRef<HTMLSpanElement>(null);
  const [columns, setColumns] = useState(0);

  // How many characters a row holds, kept current as the pane resizes.
  useLayoutEffect(() => {
    const el = scroller.current;
    const p = probe.current;
    if (!el || !p) return;
    const measure = () => {
      const style = getComputedStyle(el);
      const width = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      const char = p.getBoundingClientRect().width / PROBE.length;
      setColumns(char > 0 ? Math.floor(width / char) : 0);
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const virtual = useVirtualizer({
    count: output.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => rowEstimate(output[i], columns),
    // A line keeps its measured height when older lines are dropped.
    getItemKey: (i) => dropped + i,
    overscan: 12,
  });
  const total = virtual.getTotalSize();
  // Another width: every row's height may have changed.
  useLayoutEffect(() => virtual.measure(), [columns, virtual]);

  // New lines, or rows that grew once measured: stay at the end when
  // following; else keep the lines in sight where they are as older ones
  // are dropped above them.
  const droppedBefore = useRef(dropped);
  useLayoutEffect(() => {
    const el = scroller.current;
    const gone = dropped - droppedBefore.current;
    droppedBefore.current = dropped;
    if (!el) return;
    if (following.current) el.scrollTop = el.scrollHeight;
    else if (gone > 0) el.scrollTop = Math.max(0, el.scrollTop - gone * LINE_HEIGHT);
  }, [output, total, dropped]);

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
        className="relative min-h-0 flex-1 overflow-auto bg-card px-3 py-1 font-mono text-xs [contain:strict]"
        onScroll={(e) => {
          const el = e.currentTarget;
          following.current = el.scrollHeight - el.scrollTop - el.clientHeight < FOLLOW_DISTANCE;
        }}
      >
        <span ref={probe} aria-hidden className="pointer-events-none invisible absolute whitespace-pre">
          {PROBE}
        </span>
        {output.length === 0 ? (
          <div className="py-1 text-muted-foreground italic">输出将显示在此处…</div>
        ) : (
          <div className="relative w-full" style={{ height: total }}>
            {virtual.getVirtualItems().map((item) => {
              const line = output[item.index];
              const tone = lineTone(line);
              return (
                <div
                  key={item.key}
                  ref={fitsOneRow(line.line, columns) ? undefined : virtual.measureElement}
                  data-index={item.index}
                  data-line={dropped + item.index}
                  data-tone={tone}
                  className={cn(
                    "absolute top-0 left-0 min-h-[18px] w-full leading-[18px] whitespace-pre-wrap [overflow-wrap:anywhere]",
                    TONE_CLASS[tone],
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
