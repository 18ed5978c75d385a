// The workbench's one key-down handler on the window.
import { useEffect } from "react";
import { useActivityStore } from "../../stores/activity";
import { findNodes, selectAllPaths } from "../../lib/tree";
import { useEditorStore } from "../../stores/editor";
import { useSettingsStore } from "../../stores/settings";
import { useUiStore } from "../../stores/ui";
import { useWindowStore } from "../../stores/windowState";
import { isOtherControl, isTextTarget, matchKeyRule, type KeyAction } from "./keyRules";
import { fieldInSight, followFocusTargets } from "./focusTargets";
import { createTypeAhead, type TypeAhead } from "./typeAhead";

function showSideView(view: "search" | "scm") {
  const a = useActivityStore.getState();
  a.setView(view);
  a.setCollapsed(false);
}

function run(action: KeyAction, typeAhead: TypeAhead) {
  const editor = useEditorStore.getState();
  const ui = useUiStore.getState();
  const win = useWindowStore.getState();
  switch (action) {
    case "saveTab":
      if (editor.activeTabId) void editor.saveTab(editor.activeTabId);
      return;
    case "closeTab":
      if (editor.activeTabId) void editor.closeTab(editor.activeTabId);
      return;
    case "toggleWordWrap": {
      const s = useSettingsStore.getState();
      s.setEditor({ wordWrap: !s.editor.wordWrap });
      return;
    }
    case "toggleSidebar":
      useActivityStore.getState().setCollapsed(!useActivityStore.getState().collapsed);
      return;
    case "toggleFullscreen":
      void win.toggleFullscreen();
      return;
    case "resetZoom":
      void win.resetZoom();
      return;
    case "zoomOut":
      void win.zoomBy(-1);
      return;
    case "zoomIn":
      void win.zoomBy(1);
      return;
    case "showSearch":
    case "showScm": {
      // Showing a view with a field makes it take what is typed until it is
      // there (`followFocusTargets`); one already in sight has it focused.
      const wasInSight = fieldInSight(useActivityStore.getState());
      showSideView(action === "showSearch" ? "search" : "scm");
      if (wasInSight && wasInSight === fieldInSight(useActivityStore.getState())) typeAhead.focusField(wasInSight);
      return;
    }
    case "openCompile":
      ui.openCompile();
      return;
    case "closeCompile":
      ui.closeCompile();
      return;
    case "selectAllNodes":
      editor.setSelectedPaths(selectAllPaths(editor.tree, new Set(editor.expanded)));
      return;
    case "renameNode":
      editor.setEditing(editor.selectedPaths[0]);
      return;
    case "deleteNodes":
      void editor.deleteNodes(findNodes(editor.tree, editor.selectedPaths));
      return;
  }
}

export function useWorkbenchKeys() {
  useEffect(() => {
    const typeAhead = createTypeAhead();
    const targets = followFocusTargets(typeAhead);
    const onKey = (e: KeyboardEvent) => {
      const editor = useEditorStore.getState();
      const action = matchKeyRule(e, {
        hasActiveTab: editor.activeTabId !== null,
        inTextField: isTextTarget(document.activeElement),
        onOtherControl: isOtherControl(document.activeElement),
        explorerHasNodes: editor.tree.length > 0,
        selectedNodes: editor.selectedPaths.length,
        onlyRootSelected: editor.selectedPaths.length === 1 && editor.selectedPaths[0] === editor.tree[0]?.path,
        viewMode: useUiStore.getState().viewMode,
      });
      if (!action) return;
      e.preventDefault();
      run(action, typeAhead);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      targets.dispose();
      typeAhead.dispose();
    };
  }, []);
}
