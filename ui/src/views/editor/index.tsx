// The editor area: the tab strip and the active tab's content, chosen by its
// kind. Monaco and the editors come in a chunk of their own, loaded with the
// first editor shown.
import { FileText } from "lucide-react";
import { lazy, Suspense } from "react";
import { useEditorStore } from "../../stores/editor";
import { TabStrip } from "./TabStrip";

const SourceEditor = lazy(() => import("./SourceEditor"));
const DiffEditor = lazy(() => import("./DiffEditor"));
const DiffWorkflowView = lazy(() => import("../diff/DiffWorkflowView").then((m) => ({ default: m.DiffWorkflowView })));
const DiffResultView = lazy(() => import("../diff/DiffResultView").then((m) => ({ default: m.DiffResultView })));

function EmptyState() {
  return (
    <div data-testid="editor-empty" className="flex size-full flex-col items-center justify-center gap-3 text-muted-foreground">
      <FileText className="size-12 opacity-40" strokeWidth={1} />
      <p className="text-sm">从左侧资源管理器双击文件打开编辑</p>
    </div>
  );
}

function TabContent() {
  // Primitives only: typing changes the tab record, not what is shown here.
  const id = useEditorStore((s) => s.activeTabId);
  const kind = useEditorStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.kind);
  const name = useEditorStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.name);
  const workflowId = useEditorStore((s) => s.tabs.find((t) => t.id === s.activeTabId)?.diffWorkflowId);
  if (id === null || name === undefined) return <EmptyState />;
  return (
    <Suspense fallback={<div className="size-full bg-background" />}>
      {kind === "diff-workflow" ? (
        <DiffWorkflowView key={id} workflowId={workflowId ?? id} />
      ) : kind === "diff-result" ? (
        <DiffResultView key={id} tabId={id} />
      ) : kind === "diff" ? (
        <DiffEditor key={id} tabId={id} />
      ) : (
        <SourceEditor key={id} tabId={id} />
      )}
    </Suspense>
  );
}

export function EditorArea() {
  const hasTabs = useEditorStore((s) => s.tabs.length > 0);
  if (!hasTabs) return <EmptyState />;
  return (
    <div data-testid="editor-area" className="flex size-full flex-col">
      <TabStrip />
      <div className="min-h-0 flex-1">
        <TabContent />
      </div>
    </div>
  );
}
