// The strip of tabs above the editor: one entry per tab in opening order, the
// active one marked, a dot on unsaved ones, and the build button at the end.
import { Play, X } from "lucide-react";
import { cn } from "../../components/cn";
import { useCompileStore } from "../../stores/compile";
import { useEditorStore } from "../../stores/editor";
import { useUiStore } from "../../stores/ui";

export function TabStrip() {
  const tabs = useEditorStore((s) => s.tabs);
  const activeTabId = useEditorStore((s) => s.activeTabId);
  const hasTargets = useCompileStore((s) => s.targets.length > 0);
  const building = useCompileStore((s) => s.status === "running");
  const { setActiveTab, closeTab } = useEditorStore.getState();
  return (
    <div data-testid="tab-strip" className="flex h-[35px] shrink-0 border-b border-tab-border bg-tab-inactive">
      <div role="tablist" className="flex min-w-0 flex-1 overflow-x-auto overflow-y-hidden [scrollbar-width:thin]">
        {tabs.map((tab) => {
          const active = tab.id === activeTabId;
          return (
            <div
              key={tab.id}
              role="tab"
              aria-selected={active}
              title={tab.path}
              data-tab-id={tab.id}
              onClick={() => setActiveTab(tab.id)}
              onAuxClick={(e) => {
                if (e.button === 1) void closeTab(tab.id);
              }}
              className={cn(
                "group relative flex h-full shrink-0 cursor-pointer items-center gap-1.5 border-r border-tab-border pr-1.5 pl-3 text-[13px] select-none",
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
