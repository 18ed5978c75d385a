// The services the frame owns: made when it mounts, disposed when it goes
// (timers, watches, subscriptions and listeners with them). The stores they
// serve reach them through their own state; the steps run when a project
// opens start and stop them.
import { DisposableStore, type Disposable } from "../../lib/disposable";
import { createCompileRun, type CompileRun } from "../../stores/compile";
import { createFileWatcher, type FileWatcher } from "../../stores/explorer";
import { createScmPoller, type ScmPoller } from "../../stores/scm";

export interface WorkbenchServices extends Disposable {
  readonly fileWatcher: FileWatcher;
  readonly scmPoller: ScmPoller;
  readonly compileRun: CompileRun;
}

export function createWorkbenchServices(): WorkbenchServices {
  const owned = new DisposableStore();
  const scmPoller = owned.add(createScmPoller());
  return {
    fileWatcher: owned.add(createFileWatcher(() => scmPoller.gitChanged())),
    scmPoller,
    compileRun: owned.add(createCompileRun()),
    dispose: () => owned.dispose(),
  };
}
