// The document comparison's ways in (activity bar, comparison strip, Tools
// menu). Its two screens, `DiffWorkflowView` and `DiffResultView`, are loaded
// by the editor area with the first comparison tab shown.
export { createDiffWorkflowTab, createOrFocusDiffWorkflowTab } from "../../stores/diffWorkflow";

// Whether the active tab is a comparison tab (kind "diff-workflow"); a result
// tab or a document preview is not one.
export function isComparisonTabActive(tabs: { id: string; kind?: string }[], activeTabId: string | null): boolean {
  return tabs.some((t) => t.id === activeTabId && t.kind === "diff-workflow");
}
