// Files dropped from the system onto the window: imported into the folder of
// the tree row under the drop point, or into the project folder.
import { useEffect } from "react";
import { appToast } from "../../lib/toast";
import { webview } from "../../platform";
import { useEditorStore } from "../../stores/editor";
import { useProjectStore } from "../../stores/project";

// The tree path under a point given in the window's physical pixels.
export function dropTarget(x: number, y: number, root: string): string {
  const ratio = window.devicePixelRatio || 1;
  const el = document.elementFromPoint(x / ratio, y / ratio);
  return el?.closest<HTMLElement>("[data-tree-path]")?.dataset.treePath ?? root;
}

export function useWindowDrop() {
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void webview
      .getCurrentWebview()
      .onDragDropEvent(({ payload }) => {
        if (payload.type !== "drop" || payload.paths.length === 0) return;
        const root = useProjectStore.getState().root;
        if (!root) {
          appToast.error("未打开工程，无法导入文件");
          return;
        }
        void useEditorStore.getState().importFilesInto(dropTarget(payload.position.x, payload.position.y, root), payload.paths);
      })
      .then((un) => (gone ? un() : (stop = un)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
}
