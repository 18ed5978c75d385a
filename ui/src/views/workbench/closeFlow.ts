// The window's close request: save what is unsaved, then destroy the window.
// Subscribed once at module level, outside the error boundary, so that a
// crashed view cannot make the window unclosable.
import { onCloseRequested } from "../../commands/app";
import { window as shellWindow } from "../../platform";
import { saveOrAsk, type LossQuestion } from "../../stores/editor";

export const UNSAVED_TITLE = "未保存的更改";
export const UNSAVED_MESSAGE = "有文件未能保存。仍要退出吗？未保存的更改将丢失。";
const QUIT_QUESTION: LossQuestion = { title: UNSAVED_TITLE, message: UNSAVED_MESSAGE, okLabel: "仍然退出", cancelLabel: "取消" };

let running = false;

export async function handleCloseRequest(): Promise<void> {
  if (running) return; // a second request while the first one asks or saves
  running = true;
  try {
    // Each failed save shows its error notice; nothing is lost without asking.
    if (!(await saveOrAsk({ allTabs: true, ifSaveFails: QUIT_QUESTION }))) return;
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
