// The document comparison: its tab, its result tab and the ways in (activity
// bar, comparison strip, Tools menu).
export { createDiffWorkflowTab, createOrFocusDiffWorkflowTab } from "../../stores/diffWorkflow";
export { DiffResultView } from "./DiffResultView";
export { DiffWorkflowView } from "./DiffWorkflowView";

export function isComparisonTabActive(tabs: { id: string; kind?: string }[], activeTabId: string | null): boolean {
  return tabs.some((t) => t.id === activeTabId && (t.kind === "diff-workflow" || t.kind === "diff-result"));
}
