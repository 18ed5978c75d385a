// The workbench's keyboard rules, tried in order; the first that matches ends
// the handling and suppresses the browser's default.

export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface KeyContext {
  hasActiveTab: boolean;
  // the focus is in a text field, text area, drop-down list, editable element or the source editor
  inTextField: boolean;
  // the focus is on another control outside the explorer's tree (a button, a
  // tab, a list row): Enter, Delete and Ctrl+A are that control's
  onOtherControl: boolean;
  explorerHasNodes: boolean;
  selectedNodes: number;
  // the selection is exactly the project folder itself
  onlyRootSelected: boolean;
  viewMode: string;
}

export type KeyAction =
  | "saveTab"
  | "closeTab"
  | "toggleWordWrap"
  | "toggleSidebar"
  | "toggleFullscreen"
  | "resetZoom"
  | "zoomOut"
  | "zoomIn"
  | "showSearch"
  | "showScm"
  | "openCompile"
  | "closeCompile"
  | "selectAllNodes"
  | "renameNode"
  | "deleteNodes";

// The action of a key press, or null: nothing happens and the browser's
// default stays.
export function matchKeyRule(e: KeyInput, ctx: KeyContext): KeyAction | null {
  const ctrl = e.ctrlKey || e.metaKey;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  // Letters are compared without regard to case or Shift: Ctrl+Shift+S saves, Ctrl+Shift+W closes.
  if (ctrl && k === "s" && ctx.hasActiveTab) return "saveTab";
  if (ctrl && k === "w" && ctx.hasActiveTab) return "closeTab";
  if (e.altKey && !ctrl && (k === "z" || e.code === "KeyZ")) return "toggleWordWrap";
  if (ctrl && !e.shiftKey && k === "b") return "toggleSidebar";
  if (e.key === "F11") return "toggleFullscreen";
  if (ctrl && (k === "0" || e.code === "Numpad0")) return "resetZoom";
  if (ctrl && (k === "-" || e.code === "NumpadSubtract")) return "zoomOut";
  if (ctrl && (k === "=" || e.code === "NumpadAdd")) return "zoomIn";
  if (ctrl && e.shiftKey && k === "f") return "showSearch";
  if (ctrl && e.shiftKey && k === "g") return "showScm";
  if (ctrl && e.shiftKey && k === "b") return ctx.viewMode === "compile" ? "closeCompile" : "openCompile";
  if (ctx.inTextField || ctx.onOtherControl) return null;
  if (ctrl && k === "a" && ctx.explorerHasNodes) return "selectAllNodes";
  if ((e.key === "F2" || (e.key === "Enter" && !ctrl)) && ctx.selectedNodes === 1 && !ctx.onlyRootSelected)
    return "renameNode";
  if ((e.key === "Delete" || e.key === "Backspace") && ctx.selectedNodes > 0 && !ctx.onlyRootSelected)
    return "deleteNodes";
  return null;
}

// Whether the focus is where typing belongs: inputs, text areas, drop-down
// lists, editable elements, the source editor.
export function isTextTarget(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT") return true;
  if ((el as HTMLElement).isContentEditable) return true;
  return el.closest(".monaco-editor") !== null;
}

// Whether the focus is on a control of its own outside the explorer's tree:
// a button, a link, a tab, a menu item, a row of a list with roving focus.
export function isOtherControl(el: Element | null): boolean {
  if (!el || el.closest('[role="tree"]')) return false;
  return el.closest('button, a[href], [role="button"], [role="tab"], [role="menuitem"], [role="option"], [data-roving-index]') !== null;
}
