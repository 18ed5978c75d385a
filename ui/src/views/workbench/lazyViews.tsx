// The views of the side panel and of the main area other than the welcome
// page, and the title bar's menus, each loaded (with what only it needs) the
// first time it is shown: the first chunk carries the frame and the welcome
// page; the explorer that the side panel shows at start and the menus (with
// the menu library) come right after it in chunks of their own. Once the page is idle after
// start, they are loaded ahead, so that showing one later does not wait.
import { lazy, type FunctionComponent, type LazyExoticComponent } from "react";

const loaders = [
  () => import("./MenuBar"),
  () => import("../explorer"),
  () => import("../editor"),
  () => import("../scm"),
  () => import("../search"),
  () => import("../dependencies"),
  () => import("../settings"),
  () => import("../compile"),
  () => import("../pdf-preview"),
  () => import("./ComparisonStrip"),
  () => import("../update/UpdateDialog"),
] as const;

// Every one of these views takes no properties.
function view<M extends Record<K, FunctionComponent>, K extends string>(
  load: () => Promise<M>,
  name: K,
): LazyExoticComponent<FunctionComponent> {
  return lazy(async () => ({ default: (await load())[name] }));
}

export const MenuBar = view(loaders[0], "MenuBar");
export const ExplorerView = view(loaders[1], "ExplorerView");
export const EditorArea = view(loaders[2], "EditorArea");
export const ScmView = view(loaders[3], "ScmView");
export const SearchView = view(loaders[4], "SearchView");
export const DependenciesView = view(loaders[5], "DependenciesView");
export const SettingsView = view(loaders[6], "SettingsView");
export const CompileView = view(loaders[7], "CompileView");
export const PdfPreview = view(loaders[8], "PdfPreview");
export const ComparisonStrip = view(loaders[9], "ComparisonStrip");
export const UpdateDialog = view(loaders[10], "UpdateDialog");

// Loads every view ahead, one at a time, when the page is idle.
export function loadViewsWhenIdle(): void {
  const idle = (run: () => void) =>
    typeof requestIdleCallback === "function" ? requestIdleCallback(run, { timeout: 2000 }) : setTimeout(run, 200);
  const next = (i: number) => {
    if (i < loaders.length) idle(() => void loaders[i]().then(() => next(i + 1), () => next(i + 1)));
  };
  next(0);
}
