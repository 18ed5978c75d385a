import type { MouseEvent } from "react";
import { window as shellWindow } from "../../platform";

// A drag region of the window: a left press moves the window, a double click
// toggles maximise. Presses on buttons and menus inside are theirs.
export const dragRegion = {
  "data-drag-region": "",
  onMouseDown: (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 0 || e.detail > 1) return;
    if ((e.target as HTMLElement).closest("button, [role=menuitem], a, input")) return;
    shellWindow.getCurrentWindow().startDragging().catch(() => {});
  },
  onDoubleClick: (e: MouseEvent<HTMLElement>) => {
    if ((e.target as HTMLElement).closest("button, [role=menuitem], a, input")) return;
    shellWindow.getCurrentWindow().toggleMaximize().catch(() => {});
  },
};
