import { invoke } from "./core";
import { listen, type UnlistenFn } from "./event";

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave" };

class AppWebview {
  readonly label = "main";
  setZoom(scaleFactor: number) {
    return invoke<void>("plugin:webview|set_webview_zoom", { label: this.label, value: scaleFactor });
  }
  // Files dropped from the system onto the window, with their paths.
  onDragDropEvent(handler: (e: { payload: DragDropEvent }) => void): Promise<UnlistenFn> {
    return listen<DragDropEvent>("webview://drag-drop", (e) => handler({ payload: e.payload }));
  }
}

const current = new AppWebview();
export function getCurrentWebview(): AppWebview {
  return current;
}
