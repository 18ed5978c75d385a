import { Suspense, useState } from "react";
import { cn } from "../../components/cn";
import { useProjectStore } from "../../stores/project";
import { useUiStore } from "../../stores/ui";
import { WelcomePage } from "../welcome";
import { CompileView, EditorArea, PdfPreview, SettingsView } from "./lazyViews";

export function MainArea() {
  const viewMode = useUiStore((s) => s.viewMode);
  const hasProject = useProjectStore((s) => s.root !== null);
  const editorShown = hasProject && viewMode === "editor";
  // Once shown, the editor stays beneath the other views (unseen, out of the
  // focus order) while a project is open: back from the preview or the
  // compile view it is there from the first frame, where a new one would
  // take a busy web view a second to draw.
  const [keepEditor, setKeepEditor] = useState(false);
  if (editorShown !== keepEditor && (editorShown || !hasProject)) setKeepEditor(editorShown);
  let content = null;
  if (viewMode === "settings") content = <SettingsView />;
  else if (!hasProject) content = <WelcomePage onOpen={useProjectStore.getState().pickAndOpenProject} />;
  else if (viewMode === "compile") content = <CompileView />;
  else if (viewMode === "pdf-preview") content = <PdfPreview />;
  return (
    <div data-testid="main-area" data-mode={viewMode} className="relative size-full bg-background">
      {(keepEditor || editorShown) && (
        <div className={cn("absolute inset-0", !editorShown && "invisible")} inert={!editorShown} aria-hidden={!editorShown || undefined}>
          <Suspense fallback={null}>
            <EditorArea />
          </Suspense>
        </div>
      )}
      {content && (
        <div className="absolute inset-0 bg-background">
          <Suspense fallback={null}>{content}</Suspense>
        </div>
      )}
    </div>
  );
}
