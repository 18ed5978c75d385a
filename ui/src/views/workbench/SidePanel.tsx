import { useActivityStore } from "../../stores/activity";
import { DependenciesView } from "../dependencies";
import { ExplorerView } from "../explorer";
import { ScmView } from "../scm";
import { SearchView } from "../search";

export function SidePanel() {
  const { view, collapsed } = useActivityStore();
  if (collapsed) return null;
  return (
    <div data-testid="side-panel" data-view={view} className="size-full bg-side-bar text-side-bar-foreground">
      {view === "search" ? (
        <SearchView />
      ) : view === "scm" ? (
        <ScmView />
      ) : view === "dependencies" ? (
        <DependenciesView />
      ) : (
        <ExplorerView />
      )}
    </div>
  );
}
