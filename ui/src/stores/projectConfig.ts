// The page's own changes of quarn.toml (the project settings, 写入工程, a save
// of the file in the editor): the open project's configuration and the compile
// targets are read again at once, so the compile view never shows an old
// target list or engine.
import { useCompileStore } from "./compile";
import { useEditorStore } from "./editor";
import { useProjectStore } from "./project";

export async function quarnConfigChanged(root: string): Promise<void> {
  if (useProjectStore.getState().root !== root) return;
  // A file that does not read now is reported by the next build or refresh.
  await useCompileStore.getState().refreshTargets(root, true);
}

const manifestOf = (root: string | null) => (root ? `${root}/quarn.toml` : null);

// A save of quarn.toml from its editor tab (its saved text changed).
useEditorStore.subscribe((s, prev) => {
  if (s.tabs === prev.tabs) return;
  const root = useProjectStore.getState().root;
  const manifest = manifestOf(root);
  if (!root || !manifest) return;
  const now = s.tabs.find((t) => !t.kind && t.path === manifest);
  const before = prev.tabs.find((t) => !t.kind && t.path === manifest);
  if (now && before && now.savedContent !== before.savedContent) void quarnConfigChanged(root);
});
