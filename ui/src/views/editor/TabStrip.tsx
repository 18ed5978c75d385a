// The strip of tabs above the editor: one entry per tab in opening order, the
// active one marked, a dot on unsaved ones, and the build button at the end.
import { Play, X } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import { cn } from "../../components/cn";
import { focusWhenDrawn, nextRovingIndex } from "../../lib/rovingFocus";
import { useCompileStore } from "../../stores/compile";
import { useEditorStore } from "../../stores/editor";
import { useUiStore } from "../../stores/ui";

export function TabStrip() {
  const tabs = useEditorStore((s) => s.tabs);
  const activeTabId = useEditorStore((s) => s.activeTabId);
  const hasTargets = useCompileStore((s) => s.targets.length > 0);
  const building = useCompileStore((s) => s.status === "running");
  const { setActiveTab, closeTab } = useEditorStore.getState();
  // The strip scrolls the active tab into sight (a file opened from
  // elsewhere); nothing around the strip moves.
  const stripRef = useRef<HTMLDivElement>(null);
  const activeRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const strip = stripRef.current;
    const tab = activeRef.current;
    if (!strip || !tab) return;
    const left = tab.offsetLeft - strip.offsetLeft;
    if (left < strip.scrollLeft) strip.scrollLeft = left;
    else if (left + tab.offsetWidth > strip.scrollLeft + strip.clientWidth) strip.scrollLeft = left + tab.offsetWidth - strip.clientWidth;
  }, [activeTabId]);
  // The tab list pattern: the active tab is the strip's stop of the Tab key;
  // Left and Right (Home, End) activate the neighbour (first, last) and focus it.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || !(e.target as HTMLElement).hasAttribute("data-tab-id")) return;
    const key = e.key === "ArrowRight" ? "ArrowDown" : e.key === "ArrowLeft" ? "ArrowUp" : e.key;
    const at = tabs.findIndex((t) => t.id === (e.target as HTMLElement).dataset.tabId);
    const next = nextRovingIndex(key, at, tabs.length);
    if (next === null || (key !== "Home" && key !== "End" && key !== "ArrowDown" && key !== "ArrowUp")) return;
    e.preventDefault();
    const id = tabs[next].id;
    setActiveTab(id);
    focusWhenDrawn(stripRef, `[data-tab-id="${CSS.escape(id)}"]`, false);
  };
  return (
    <div data-testid="tab-strip" className="flex h-[35px] shrink-0 border-b border-tab-border bg-tab-inactive">
      <div ref={stripRef} role="tablist" aria-orientation="horizontal" onKeyDown={onKeyDown} className="flex min-w-0 flex-1 overflow-x-auto overflow-y-hidden [scrollbar-width:thin]">
        {tabs.map((tab) => {
          const active = tab.id === activeTabId;
          return (
            <div
              key={tab.id}
              ref={active ? activeRef : undefined}
              role="tab"
              aria-selected={active}
              tabIndex={active ? 0 : -1}
              title={tab.path}
              data-tab-id={tab.id}
              onClick={() => setActiveTab(tab.id)}
              onAuxClick={(e) => {
                if (e.button === 1) void closeTab(tab.id);
              }}
              className={cn(
                "group relative flex h-full shrink-0 cursor-pointer items-center gap-1.5 border-r border-tab-border pr-1.5 pl-3 text-[13px] outline-none select-none focus-visible:outline-solid focus-visible:outline-1 focus-visible:-outline-offset-1 focus-visible:outline-focus-border",
                active ? "bg-tab-active text-foreground" : "text-muted-foreground hover:text-foreground",
              )}
            >
              {active && <span className="absolute inset-x-0 top-0 h-0.5 bg-focus-border" />}
              <span className="max-w-[10rem] truncate">{tab.name}</span>
              {tab.dirty && <span role="img" aria-label="未保存" className="size-2 shrink-0 rounded-full bg-foreground/70" />}
              <button
                type="button"
                title="关闭"
                aria-label="关闭"
                // Closed from the keyboard with Ctrl+W; not a stop of the Tab key per tab.
                tabIndex={-1}
                onClick={(e) => {
                  e.stopPropagation();
                  void closeTab(tab.id);
                }}
                className="flex size-5 shrink-0 items-center justify-center rounded opacity-0 group-hover:opacity-100 hover:bg-list-hover focus-visible:opacity-100"
              >
                <X className="size-3.5" />
              </button>
            </div>
          );
        })}
      </div>
      {hasTargets && (
        <button
          type="button"
          title="编译 (Ctrl+Shift+B)"
          onClick={() => useUiStore.getState().openCompile()}
          className="flex shrink-0 items-center gap-1 px-3 text-xs text-muted-foreground hover:text-foreground"
        >
          <Play className="size-3.5" />
          {building ? "编译中" : "编译"}
        </button>
      )}
    </div>
  );
}
