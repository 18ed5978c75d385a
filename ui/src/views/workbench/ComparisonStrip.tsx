import { GitCompare } from "lucide-react";
import { useEditorStore } from "../../stores/editor";
import { createOrFocusDiffWorkflowTab, isComparisonTabActive } from "../diff";
import { BarButton } from "./ActivityBar";

export function ComparisonStrip() {
  const active = useEditorStore((s) => isComparisonTabActive(s.tabs, s.activeTabId));
  return (
    <aside
      data-testid="comparison-strip"
      className="flex w-12 shrink-0 flex-col border-l border-black/20 bg-activity-bar py-2 text-activity-bar-foreground"
    >
      <BarButton label="文档对比" icon={GitCompare} active={active} edge="right" onClick={createOrFocusDiffWorkflowTab} />
    </aside>
  );
}
