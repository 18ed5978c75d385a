// The workbench frame: title bar, activity bar, side panel and main area in
// a resizable group, the comparison strip, the status bar, the update dialog.
import { Suspense, useEffect, useRef } from "react";
import type { ImperativePanelHandle } from "react-resizable-panels";
import { ResizableHandle, ResizablePanel, ResizablePanelGroup } from "../../components/resizable";
import { DisposableStore } from "../../lib/disposable";
import { useActivityStore, type StoredView } from "../../stores/activity";
import { saveBeforeProjectSwitch } from "../../stores/editor";
import { setProjectOpenedHook, setProjectSwitchingHook, useProjectStore } from "../../stores/project";
import { panelStorage, readJson, STORAGE_KEYS, writeItem } from "../../stores/storage";
import { useUiStore } from "../../stores/ui";
import { useUpdateStore } from "../../stores/update";
import { ActivityBar } from "./ActivityBar";
import { useWorkbenchKeys } from "./keyboard";
import { ComparisonStrip, loadViewsWhenIdle, UpdateDialog } from "./lazyViews";
import { MainArea } from "./MainArea";
import { projectOpened } from "./projectOpened";
import { SIDE_PANEL_MAX, SIDE_PANEL_MIN, sidePanelDefault } from "./rules";
import { SidePanel } from "./SidePanel";
import { StatusBar } from "./StatusBar";
import { createWorkbenchServices } from "./services";
import { CrashProbe, exposeServicesToTests } from "./testHooks";
import { TitleBar } from "./TitleBar";
import { useWindowDrop } from "./windowDrop";

function useStartWiring() {
  const started = useRef(false);
  // The stored view, remembered at start and shown again whenever a project opens.
  const rememberedView = useRef<StoredView | null>(null);
  // The frame's services and the project hooks that use them, for as long as
  // the frame is mounted.
  useEffect(() => {
    const services = createWorkbenchServices();
    const wiring = new DisposableStore();
    wiring.add(services);
    wiring.add(setProjectSwitchingHook(saveBeforeProjectSwitch));
    wiring.add(
      setProjectOpenedHook(async (root) => {
        if (rememberedView.current) useActivityStore.getState().setView(rememberedView.current);
        await projectOpened(root, services);
      }),
    );
    wiring.add(exposeServicesToTests(services));
    return () => wiring.dispose();
  }, []);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    rememberedView.current = useActivityStore.getState().view;
    // Shown, not stored: the stored view stays for the next project and start.
    useActivityStore.setState({ view: "explorer", collapsed: false });
    void useProjectStore.getState().refreshRecent();
    void useUpdateStore.getState().check();
    loadViewsWhenIdle();
  }, []);
}

function Panels() {
  const collapsed = useActivityStore((s) => s.collapsed);
  const sidebar = useRef<ImperativePanelHandle>(null);
  const defaultSize = useRef(sidePanelDefault(readJson(STORAGE_KEYS.layout))).current;

  useEffect(() => {
    const p = sidebar.current;
    if (!p) return;
    if (collapsed && !p.isCollapsed()) p.collapse();
    if (!collapsed && p.isCollapsed()) p.expand();
  }, [collapsed]);

  return (
    <ResizablePanelGroup
      direction="horizontal"
      autoSaveId="quarn-studio-panels"
      storage={panelStorage}
      onLayout={(sizes) => {
        if (sizes[0] > 1) writeItem(STORAGE_KEYS.layout, JSON.stringify(sizes[0]));
      }}
    >
      <ResizablePanel
        id="sidebar"
        order={1}
        ref={sidebar}
        collapsible
        collapsedSize={0}
        minSize={SIDE_PANEL_MIN}
        maxSize={SIDE_PANEL_MAX}
        defaultSize={defaultSize}
      >
        <SidePanel />
      </ResizablePanel>
      <ResizableHandle />
      <ResizablePanel id="editor" order={2} minSize={30}>
        <MainArea />
      </ResizablePanel>
    </ResizablePanelGroup>
  );
}

export function AppShell() {
  useStartWiring();
  useWorkbenchKeys();
  useWindowDrop();
  const showActivityBar = useUiStore((s) => s.showActivityBar);
  const showStatusBar = useUiStore((s) => s.showStatusBar);
  const hasProject = useProjectStore((s) => s.root !== null);
  // The update dialog has something to show only once a check found a release.
  const updateKnown = useUpdateStore((s) => s.result !== null);
  return (
    <div className="flex h-screen flex-col overflow-hidden bg-background text-foreground">
      <CrashProbe />
      <TitleBar />
      <div className="flex min-h-0 flex-1">
        {showActivityBar && <ActivityBar />}
        <div className="min-w-0 flex-1">
          <Panels />
        </div>
        {hasProject && (
          <Suspense fallback={<div className="w-12 shrink-0 bg-activity-bar" />}>
            <ComparisonStrip />
          </Suspense>
        )}
      </div>
      {showStatusBar && <StatusBar />}
      {updateKnown && (
        <Suspense fallback={null}>
          <UpdateDialog />
        </Suspense>
      )}
    </div>
  );
}
