import { Suspense } from "react";
import { useProjectStore } from "../../stores/project";
import { useUiStore } from "../../stores/ui";
import { WelcomePage } from "../welcome";
import { CompileView, EditorArea, PdfPreview, SettingsView } from "./lazyViews";

export function MainArea() {
  const viewMode = useUiStore((s) => s.viewMode);
  const hasProject = useProjectStore((s) => s.root !== null);
  let content;
  if (viewMode === "settings") content = <SettingsView />;
  else if (!hasProject) content = <WelcomePage onOpen={useProjectStore.getState().pickAndOpenProject} />;
  else if (viewMode === "compile") content = <CompileView />;
  else if (viewMode === "pdf-preview") content = <PdfPreview />;
  else content = <EditorArea />;
  return (
    <div data-testid="main-area" data-mode={viewMode} className="size-full bg-background">
      <Suspense fallback={null}>{content}</Suspense>
    </div>
  );
}
