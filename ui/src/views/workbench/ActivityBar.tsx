import { Files, GitBranch, GitCompare, Moon, Package, Play, Search, Settings, Sun, type LucideIcon } from "lucide-react";
import { cn } from "../../components/cn";
import { useTheme } from "../../components/theme";
import { useActivityStore, type SideView } from "../../stores/activity";
import { useEditorStore } from "../../stores/editor";
import { useUiStore } from "../../stores/ui";
import { createOrFocusDiffWorkflowTab, isComparisonTabActive } from "../diff";
import { badgeText } from "./rules";

export function BarButton({
  label,
  icon: Icon,
  active,
  badge = 0,
  edge = "left",
  onClick,
}: {
  label: string;
  icon: LucideIcon;
  active?: boolean;
  badge?: number;
  edge?: "left" | "right";
  onClick: () => void;
}) {
  const text = badgeText(badge);
  // The badge sits in the button's top-right corner, above the icon's drawn
  // part (a 24 px icon is drawn 3 px inside its frame), so "999+" leaves the
  // icon visible.
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      aria-pressed={active ?? false}
      onClick={onClick}
      className={cn(
        "relative flex size-12 items-center justify-center text-white/60 hover:bg-white/5 hover:text-white",
        active && "bg-white/5 text-white",
      )}
    >
      {active && <span className={cn("absolute inset-y-0 w-0.5 bg-focus-border", edge === "left" ? "left-0" : "right-0")} />}
      <Icon className="size-6" strokeWidth={1.5} />
      {text && (
        <span
          data-testid="badge"
          className="absolute top-0 right-0.5 flex h-4 min-w-4 items-center justify-center rounded-full bg-accent px-1 text-[10px] font-medium text-accent-foreground"
        >
          {text}
        </span>
      )}
    </button>
  );
}

const TOP: { view: SideView; label: string; icon: LucideIcon }[] = [
  { view: "explorer", label: "资源管理器", icon: Files },
  { view: "search", label: "搜索", icon: Search },
  { view: "scm", label: "源代码管理", icon: GitBranch },
  { view: "dependencies", label: "依赖管理", icon: Package },
];

export function ActivityBar() {
  const { view, collapsed, searchBadge, scmBadge, toggleView } = useActivityStore();
  const comparisonActive = useEditorStore((s) => isComparisonTabActive(s.tabs, s.activeTabId));
  const { resolvedTheme, setTheme } = useTheme();
  const { openCompile, openSettings } = useUiStore.getState();
  const badges: Partial<Record<SideView, number>> = { search: searchBadge, scm: scmBadge };
  return (
    <nav
      data-testid="activity-bar"
      className="flex w-12 shrink-0 flex-col justify-between border-r border-black/20 bg-activity-bar text-activity-bar-foreground"
    >
      <div className="flex flex-col">
        {TOP.map((item) => (
          <BarButton
            key={item.view}
            label={item.label}
            icon={item.icon}
            active={view === item.view && !collapsed}
            badge={badges[item.view]}
            onClick={() => toggleView(item.view)}
          />
        ))}
      </div>
      <div className="flex flex-col">
        <BarButton label="编译" icon={Play} onClick={openCompile} />
        <BarButton label="文档对比" icon={GitCompare} active={comparisonActive} onClick={createOrFocusDiffWorkflowTab} />
        {resolvedTheme === "dark" ? (
          <BarButton label="切换到亮色" icon={Sun} onClick={() => setTheme("light")} />
        ) : (
          <BarButton label="切换到暗色" icon={Moon} onClick={() => setTheme("dark")} />
        )}
        <BarButton label="设置" icon={Settings} onClick={() => openSettings()} />
      </div>
    </nav>
  );
}
