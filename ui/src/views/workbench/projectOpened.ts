// What every view goes through once a project has been opened, in this
// order: the editor is emptied, comparison workflows removed, the tree
// loaded, the watcher and source-control polling started, the compile
// targets re-read. Each step reports its own failures.
import { useCompileStore } from "../../stores/compile";
import { useDiffWorkflowStore } from "../../stores/diffWorkflow";
import { useEditorStore } from "../../stores/editor";
import { loadTree } from "../../stores/explorer";
import { useScmStore } from "../../stores/scm";
import type { WorkbenchServices } from "./services";

export async function projectOpened(root: string, { fileWatcher }: Pick<WorkbenchServices, "fileWatcher">): Promise<void> {
  useEditorStore.getState().resetForClosedProject();
  useDiffWorkflowStore.getState().removeAll();
  await loadTree(root);
  fileWatcher.start(root);
  useScmStore.getState().start(root);
  await useCompileStore.getState().refreshTargets(root, true);
}
