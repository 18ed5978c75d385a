// Test hooks of the page, present only when the host runs with its test
// hooks: browser tests reach the stores and can make a view fail.
import { create } from "zustand";
import * as commands from "../../commands";
import { useActivityStore } from "../../stores/activity";
import { useCompileStore } from "../../stores/compile";
import { useDependenciesStore } from "../../stores/dependencies";
import { holdDocumentText, useDiffWorkflowStore } from "../../stores/diffWorkflow";
import { useEditorStore } from "../../stores/editor";
import { usePdfStore } from "../../stores/pdf";
import { useProjectStore } from "../../stores/project";
import { useScmStore } from "../../stores/scm";
import { useSettingsStore } from "../../stores/settings";
import { useTexEnvStore } from "../../stores/texenv";
import { useUpdateStore } from "../../stores/update";
import { useUiStore } from "../../stores/ui";
import { useWindowStore } from "../../stores/windowState";
import { toDisposable, type Disposable } from "../../lib/disposable";
import { appToast } from "../../lib/toast";
import type { WorkbenchServices } from "./services";

export const useCrashRequest = create<{ crash: boolean }>()(() => ({ crash: false }));

// Throws while rendering once a test asked for it.
export function CrashProbe() {
  if (useCrashRequest((s) => s.crash)) throw new Error("a view failed to render (requested by a test hook)");
  return null;
}

// The services of the mounted frame, which hands them over here.
const frame: { services: WorkbenchServices | null } = { services: null };
export function exposeServicesToTests(services: WorkbenchServices): Disposable {
  frame.services = services;
  return toDisposable(() => {
    if (frame.services === services) frame.services = null;
  });
}

export function exposeTestHooks(): void {
  (window as unknown as Record<string, unknown>).__QUARN_TEST__ = {
    stores: {
      useActivityStore,
      useCompileStore,
      useDependenciesStore,
      useDiffWorkflowStore,
      useEditorStore,
      usePdfStore,
      useProjectStore,
      useScmStore,
      useSettingsStore,
      useTexEnvStore,
      useUiStore,
      useUpdateStore,
      useWindowStore,
    },
    // The editor's Monaco instance (loads its chunk when first asked).
    monaco: () => import("../../monaco/setup").then((m) => m.monaco),
    toast: appToast,
    // The explorer's file watcher (its root and how many deliveries it handed
    // on); null while no frame is mounted.
    get fileWatcher() {
      return frame.services?.fileWatcher ?? null;
    },
    commands,
    // Sends a text to the host as a loaded comparison document's is sent; the
    // id it is held under, or null when the host refused it.
    holdText: async (content: string) =>
      (await holdDocumentText({ path: "", name: "", content, lineCount: 0 }))?.id ?? null,
    crashView: () => useCrashRequest.setState({ crash: true }),
  };
}
