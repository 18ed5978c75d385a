// The window's close request: save what is unsaved, then destroy the window.
// Subscribed once at module level, outside the error boundary, so that a
// crashed view cannot make the window unclosable.
import { onCloseRequested } from "../../commands/app";
import { dialog, window as shellWindow } from "../../platform";
import { useEditorStore } from "../../stores/editor";

export const UNSAVED_TITLE = "未保存的更改";
export const UNSAVED_MESSAGE = "有文件未能保存。仍要退出吗？未保存的更改将丢失。";

let running = false;

export async function handleCloseRequest(): Promise<void> {
  if (running) return; // a second request while the first one asks or saves
  running = true;
  try {
    const editor = useEditorStore.getState();
    const saved = editor.hasDirty() ? await editor.saveAll() : true;
    if (!saved) {
      // Each failed save has shown its error notice; nothing is lost without asking.
      const quit = await dialog
        .ask(UNSAVED_MESSAGE, { title: UNSAVED_TITLE, kind: "warning", okLabel: "仍然退出", cancelLabel: "取消" })
        .catch(() => false);
      if (!quit) return;
    }
    await shellWindow.getCurrentWindow().destroy();
  } catch {
    // the window stays; a later request tries again
  } finally {
    running = false;
  }
}

export function installCloseFlow(): void {
  onCloseRequested(() => void handleCloseRequest()).catch(() => {});
}
