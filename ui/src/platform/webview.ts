import { invokeRaw as invoke } from "./core";
import type { DragDropEvent } from "../contract/events";
import { listen, type UnlistenFn } from "./event";

export type { DragDropEvent };


class AppWebview {
  readonly label = "main";
  setZoom(scaleFactor: number) {
    return invoke<void>("plugin:webview|set_webview_zoom", { label: this.label, value: scaleFactor });
  }
  // Files dropped from the system onto the window, with their paths.
  onDragDropEvent(handler: (e: { payload: DragDropEvent }) => void): Promise<UnlistenFn> {
    return listen("webview://drag-drop", (e) => handler({ payload: e.payload }));
  }
}

const current = new AppWebview();
export function getCurrentWebview(): AppWebview {
  return current;
}
