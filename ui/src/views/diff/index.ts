// The document-comparison tab: opened or focused from the activity bar, the
// comparison strip and the Tools menu.
import { useEditorStore } from "../../stores/editor";
import { useUiStore } from "../../stores/ui";

export const DIFF_WORKFLOW_TAB = "diff-workflow";

export function createOrFocusDiffWorkflowTab(): void {
  const editor = useEditorStore.getState();
  const existing = editor.tabs.find((t) => t.kind === "diff-workflow");
  if (existing) editor.setActiveTab(existing.id);
  else
    useEditorStore.setState((s) => ({
      tabs: [
        ...s.tabs,
        {
          id: DIFF_WORKFLOW_TAB,
          path: "",
          name: "文档对比",
          dirty: false,
          content: "",
          savedContent: "",
          language: "plaintext",
          kind: "diff-workflow",
        },
      ],
      activeTabId: DIFF_WORKFLOW_TAB,
    }));
  useUiStore.getState().closeSettings();
}

export function isComparisonTabActive(tabs: { id: string; kind?: string }[], activeTabId: string | null): boolean {
  return tabs.some((t) => t.id === activeTabId && (t.kind === "diff-workflow" || t.kind === "diff-result"));
}
