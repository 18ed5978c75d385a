import { Suspense } from "react";
import { useActivityStore } from "../../stores/activity";
import { DependenciesView, ExplorerView, ScmView, SearchView } from "./lazyViews";

export function SidePanel() {
  const { view, collapsed } = useActivityStore();
  if (collapsed) return null;
  return (
    <div data-testid="side-panel" data-view={view} className="size-full bg-side-bar text-side-bar-foreground">
      <Suspense fallback={null}>
        {view === "search" ? (
          <SearchView />
        ) : view === "scm" ? (
          <ScmView />
        ) : view === "dependencies" ? (
          <DependenciesView />
        ) : (
          <ExplorerView />
        )}
      </Suspense>
    </div>
  );
}
