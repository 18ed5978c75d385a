// The stores' storage rules: versions, fallbacks, key-by-key merges; the
// theme's start rule; the frame's small rules; zoom.
import { beforeEach, describe, expect, test, vi } from "vitest";
import { isComparisonTabActive } from "../src/views/diff";

const zoomCalls: number[] = [];
vi.mock("../src/platform", () => ({
  webview: { getCurrentWebview: () => ({ setZoom: async (v: number) => void zoomCalls.push(v) }) },
  window: { getCurrentWindow: () => ({}) },
  dialog: {},
  fs: {},
  path: {},
  invoke: async () => null,
  listen: async () => () => {},
}));

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
  zoomCalls.length = 0;
});

describe("useUiStore (store format, version 0)", () => {
  test.each<[string, unknown, { showActivityBar: boolean; showStatusBar: boolean }]>([
    ["nothing stored: defaults", undefined, { showActivityBar: true, showStatusBar: true }],
    ["version 0 is loaded key by key", { state: { showStatusBar: false }, version: 0 }, { showActivityBar: true, showStatusBar: false }],
    ["another version is ignored", { state: { showActivityBar: false }, version: 3 }, { showActivityBar: true, showStatusBar: true }],
    ["unreadable JSON: defaults", "{not json", { showActivityBar: true, showStatusBar: true }],
  ])("%s", async (_n, stored, expected) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    if (stored !== undefined)
      localStorage.setItem("quarn-studio:ui", typeof stored === "string" ? stored : JSON.stringify(stored));
    const { useUiStore } = await import("../src/stores/ui");
    const s = useUiStore.getState();
    expect({ showActivityBar: s.showActivityBar, showStatusBar: s.showStatusBar }).toStrictEqual(expected);
    expect(s.viewMode).toBe("editor");
  });

  test("only the two flags are written, with version 0", async () => {
    const { useUiStore } = await import("../src/stores/ui");
    useUiStore.getState().openCompile();
    useUiStore.getState().setShowStatusBar(false);
    expect(JSON.parse(localStorage.getItem("quarn-studio:ui")!)).toStrictEqual({
      state: { showActivityBar: true, showStatusBar: false },
      version: 0,
    });
  });
});

describe("useSettingsStore (store format, version 1)", () => {
  test("another version is ignored", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("quarn-studio:settings", JSON.stringify({ state: { editor: { wordWrap: true } }, version: 0 }));
    const { useSettingsStore } = await import("../src/stores/settings");
    expect(useSettingsStore.getState().editor.wordWrap).toBe(false);
  });

  test("an older entry is merged group by group with the defaults", async () => {
    localStorage.setItem(
      "quarn-studio:settings",
      JSON.stringify({ state: { general: { confirmDelete: false }, editor: { tabSize: 4 }, junk: 1 }, version: 1 }),
    );
    const { useSettingsStore, DEFAULT_SETTINGS } = await import("../src/stores/settings");
    const s = useSettingsStore.getState();
    expect(s.general).toStrictEqual({ ...DEFAULT_SETTINGS.general, confirmDelete: false });
    expect(s.general.autoInstallMissingPackages).toBe(false);
    expect(s.editor).toStrictEqual({ ...DEFAULT_SETTINGS.editor, tabSize: 4 });
    expect("junk" in s).toBe(false);
  });
});

describe("useActivityStore", () => {
  test.each<[string, string | undefined, { view: string; collapsed: boolean }]>([
    ["nothing stored", undefined, { view: "explorer", collapsed: false }],
    ["a known view", '{"view":"scm","collapsed":1}', { view: "scm", collapsed: true }],
    ["a stored compile is taken", '{"view":"compile","collapsed":0}', { view: "compile", collapsed: false }],
    ["an unknown view", '{"view":"terminal","collapsed":true}', { view: "explorer", collapsed: false }],
    ["unreadable JSON", "{", { view: "explorer", collapsed: false }],
  ])("%s", async (_n, stored, expected) => {
    if (stored !== undefined) localStorage.setItem("quarn-studio:activity:v1", stored);
    const { useActivityStore } = await import("../src/stores/activity");
    const s = useActivityStore.getState();
    expect({ view: s.view, collapsed: s.collapsed }).toStrictEqual(expected);
  });

  test("toggleView collapses the current view and expands another; badges are not kept", async () => {
    const { useActivityStore } = await import("../src/stores/activity");
    const a = () => useActivityStore.getState();
    a().toggleView("explorer");
    expect(a().collapsed).toBe(true);
    a().toggleView("explorer");
    expect(a().collapsed).toBe(false);
    a().toggleView("explorer");
    a().toggleView("search");
    expect([a().view, a().collapsed]).toStrictEqual(["search", false]);
    a().setSearchBadge(5);
    expect(JSON.parse(localStorage.getItem("quarn-studio:activity:v1")!)).toStrictEqual({ view: "search", collapsed: false });
  });
});

describe("theme at start", () => {
  test.each<[string, Record<string, string>, string]>([
    ["nothing stored", {}, "dark"],
    ["chosen light, version 2", { "t:version": "2", "t:chosen": "1", t: "light" }, "light"],
    ["chosen system, version 2", { "t:version": "2", "t:chosen": "1", t: "system" }, "system"],
    ["light without the version key", { "t:chosen": "1", t: "light" }, "dark"],
    ["light of an older version", { "t:version": "1", "t:chosen": "1", t: "light" }, "dark"],
    ["light never chosen", { "t:version": "2", t: "light" }, "dark"],
    ["an unknown value", { "t:version": "2", "t:chosen": "1", t: "blue" }, "dark"],
  ])("%s", async (_n, stored, expected) => {
    const { readStoredTheme } = await import("../src/components/theme");
    expect(readStoredTheme((k) => stored[k] ?? null, "t", "dark")).toBe(expected);
  });
});

describe("frame rules", () => {
  test.each<[string, { id: string; kind?: string }[], string | null, boolean]>([
    ["a comparison tab", [{ id: "w", kind: "diff-workflow" }], "w", true],
    ["a comparison result", [{ id: "w", kind: "diff-workflow" }, { id: "r", kind: "diff-result" }], "r", false],
    ["a source-control comparison", [{ id: "d", kind: "diff" }], "d", false],
    ["a document preview (a file tab)", [{ id: "preview:a.tex" }], "preview:a.tex", false],
    ["no active tab", [{ id: "w", kind: "diff-workflow" }], null, false],
  ])("文档对比 highlighted on %s", (_n, tabs, active, expected) => {
    expect(isComparisonTabActive(tabs, active)).toBe(expected);
  });

  test.each<[boolean, boolean, { left: number; bottom: number }]>([
    [true, true, { left: 64, bottom: 38 }],
    [false, true, { left: 16, bottom: 38 }],
    [true, false, { left: 64, bottom: 16 }],
    [false, false, { left: 16, bottom: 16 }],
  ])("notices clear the activity bar (%s) and the status bar (%s)", async (activity, status, offset) => {
    const { noticeOffset } = await import("../src/lib/toast");
    expect(noticeOffset(activity, status)).toEqual(offset);
  });

  test("notices stand above the bars the view keeps at its bottom", async () => {
    const { noticeOffset } = await import("../src/lib/toast");
    expect(noticeOffset(true, true, 60)).toEqual({ left: 64, bottom: 98 });
  });

  test.each<[number, string | null]>([
    [0, null],
    [-1, null],
    [1, "1"],
    [999, "999"],
    [1000, "999+"],
    [123456, "999+"],
  ])("badge of %d", async (n, text) => {
    const { badgeText } = await import("../src/views/workbench/rules");
    expect(badgeText(n)).toBe(text);
  });

  test.each<[unknown, number]>([
    [undefined, 24],
    [30, 30],
    [12, 12],
    [45, 45],
    [50, 24],
    [5, 24],
    ["30", 24],
    [null, 24],
  ])("side panel default from stored %s", async (stored, size) => {
    const { sidePanelDefault } = await import("../src/views/workbench/rules");
    expect(sidePanelDefault(stored)).toBe(size);
  });

  test.each<[string, string, string | undefined]>([
    ["/a/b/Main.TEX", "Main.TEX", "tex"],
    ["C:\\x\\refs.bib", "refs.bib", "bib"],
    ["/a/Makefile", "Makefile", undefined],
    ["/a/.latexmkrc", ".latexmkrc", "latexmkrc"],
  ])("base name and extension of %s", async (path, name, ext) => {
    const { baseName } = await import("../src/views/workbench/rules");
    const { extOf: extensionOf } = await import("../src/lib/tree");
    expect(baseName(path)).toBe(name);
    expect(extensionOf(baseName(path))).toBe(ext);
  });
});

describe("zoom", () => {
  test("five steps up give 1.5, it stops at 2, reset gives 1, down stops at 0.5", async () => {
    const { useWindowStore } = await import("../src/stores/windowState");
    const w = () => useWindowStore.getState();
    for (let i = 0; i < 5; i++) await w().zoomBy(1);
    expect(w().zoom).toBe(1.5);
    for (let i = 0; i < 12; i++) await w().zoomBy(1);
    expect(w().zoom).toBe(2);
    await w().resetZoom();
    expect(w().zoom).toBe(1);
    for (let i = 0; i < 8; i++) await w().zoomBy(-1);
    expect(w().zoom).toBe(0.5);
    expect(zoomCalls.slice(0, 5)).toStrictEqual([1.1, 1.2, 1.3, 1.4, 1.5]);
  });
});
