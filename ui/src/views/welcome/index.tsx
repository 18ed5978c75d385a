// The welcome page, shown while no project is open: open or create a
// project, or pick one of the recently opened.
import { Clock, FileText, FolderOpen, FolderPlus, X } from "lucide-react";
import { useEffect } from "react";
import { Button } from "../../components/button";
import { useProjectStore } from "../../stores/project";

function RecentList() {
  const recent = useProjectStore((s) => s.recent);
  const { openProjectAtPath, forgetRecent } = useProjectStore.getState();
  if (recent.length === 0) return null;
  return (
    <section className="mt-8 w-full">
      <h2 className="mb-2 flex items-center gap-1.5 text-[11px] font-medium tracking-wider text-muted-foreground uppercase">
        <Clock className="size-3.5" /> 最近打开
      </h2>
      <ul data-testid="recent-projects" className="max-h-64 overflow-y-auto rounded-md border border-border bg-card">
        {recent.map((r) => (
          <li key={r.root} className="group relative border-b border-border last:border-b-0">
            <button
              type="button"
              title={r.root}
              onClick={() => void openProjectAtPath(r.root)}
              className="flex w-full flex-col items-start gap-0.5 py-2 pr-9 pl-3 text-left outline-none hover:bg-list-hover focus-visible:bg-list-hover"
            >
              <span className="max-w-full truncate text-sm font-medium">{r.name}</span>
              <span className="max-w-full truncate text-xs text-muted-foreground">{r.root}</span>
            </button>
            <Button
              variant="ghost"
              size="icon-xs"
              title="从列表移除"
              aria-label="从列表移除"
              onClick={() => void forgetRecent(r.root)}
              className="absolute top-1/2 right-1.5 -translate-y-1/2 opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
            >
              <X className="size-3.5" />
            </Button>
          </li>
        ))}
      </ul>
    </section>
  );
}

// `onOpen` is the main area's open action (pick a folder and open it).
export function WelcomePage({ onOpen }: { onOpen: () => Promise<unknown> }) {
  useEffect(() => {
    void useProjectStore.getState().refreshRecent();
  }, []);
  const { pickAndCreateProject } = useProjectStore.getState();
  return (
    <div data-testid="welcome-page" className="size-full overflow-y-auto bg-muted/40">
      <div className="mx-auto flex min-h-full w-full max-w-[28rem] flex-col items-center justify-center px-4 py-10">
        <div className="flex size-14 items-center justify-center rounded-xl bg-primary/15 text-primary">
          <FileText className="size-7" />
        </div>
        <h1 className="mt-4 text-2xl font-semibold">Quarn</h1>
        <p className="mt-2 text-center text-sm text-muted-foreground">
          打开一个 quarn 工程目录开始编辑，目录需含{" "}
          <code className="rounded bg-muted px-1 py-0.5 font-mono text-xs text-foreground">quarn.toml</code>。
        </p>
        <div className="mt-6 flex w-full flex-col gap-2">
          <Button size="lg" className="w-full" onClick={() => void onOpen()}>
            <FolderOpen className="size-4" /> 打开工程…
          </Button>
          <Button size="lg" variant="outline" className="w-full" onClick={() => void pickAndCreateProject()}>
            <FolderPlus className="size-4" /> 新建工程…
          </Button>
        </div>
        <RecentList />
      </div>
    </div>
  );
}
