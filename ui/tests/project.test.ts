// Opening and creating projects: the flows' questions, notices and order, the
// unsaved-edits guard, the recent list, and the steps run once a project opened.
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { FileWatcher } from "../src/stores/explorer";

const log: string[] = [];
const answers = {
  exists: new Map<string, boolean>(),
  ask: [] as boolean[],
  open: null as unknown,
  openProject: null as ((p: string) => Promise<unknown>) | null,
  recent: [] as unknown[] | null,
};
const asked: { message: string; options: unknown }[] = [];

const meta = (root: string, name: string) => ({ root, config_path: `${root}/quarn.toml`, name, config: {}, opened_at: "1" });

vi.mock("../src/platform", () => ({
  dialog: {
    open: async () => answers.open,
    ask: async (message: string, options: unknown) => {
      asked.push({ message, options });
      return answers.ask.shift() ?? false;
    },
  },
  fs: {
    exists: async (p: string) => {
      if (!answers.exists.has(p)) throw new Error("forbidden path");
      return answers.exists.get(p);
    },
  },
  path: { basename: async (p: string) => p.split("/").pop() },
  webview: {},
  window: {},
}));

vi.mock("../src/commands", () => ({
  openProject: async (p: string) => {
    log.push(`open_project ${p}`);
    return answers.openProject ? answers.openProject(p) : meta(p, "demo");
  },
  initProject: async (p: string, name: string) => {
    log.push(`init_project ${p} ${name}`);
    return meta(p, name);
  },
  readRecentProjects: async () => {
    log.push("read_recent_projects");
    if (answers.recent === null) throw "boom";
    return answers.recent;
  },
  removeRecentProject: async (p: string) => void log.push(`remove_recent_project ${p}`),
  clearRecentProjects: async () => void log.push("clear_recent_projects"),
  readQuarnConfig: async (p: string) => {
    log.push(`read_quarn_config ${p}`);
    return { bin: [{ name: "a", path: "a.tex" }] };
  },
}));

vi.mock("../src/lib/toast", () => ({
  appToast: {
    success: (m: string) => void log.push(`success ${m}`),
    error: (m: string) => void log.push(`error ${m}`),
  },
}));

vi.mock("../src/stores/explorer", () => ({
  loadTree: async (root: string) => void log.push(`loadTree ${root}`),
}));

beforeEach(() => {
  vi.resetModules();
  log.length = 0;
  asked.length = 0;
  answers.exists.clear();
  answers.ask = [];
  answers.open = null;
  answers.openProject = null;
  answers.recent = [];
});

async function stores() {
  const project = await import("../src/stores/project");
  const editor = await import("../src/stores/editor");
  // as the frame registers them
  project.setProjectSwitchingHook(editor.saveBeforeProjectSwitch);
  project.setProjectOpenedHook(async (root) => void log.push(`hook ${root}`));
  return { ...project, useEditorStore: editor.useEditorStore, p: () => project.useProjectStore.getState() };
}

describe("open flow", () => {
  test("hooks taken away by their disposables run no more", async () => {
    const { useProjectStore, setProjectOpenedHook, setProjectSwitchingHook } = await import("../src/stores/project");
    const opened = setProjectOpenedHook(async (root) => void log.push(`hook ${root}`));
    const switching = setProjectSwitchingHook(async () => false);
    answers.exists.set("/w/a/quarn.toml", true);
    expect(await useProjectStore.getState().openProjectAtPath("/w/a")).toBe(false);
    switching.dispose();
    opened.dispose();
    expect(await useProjectStore.getState().openProjectAtPath("/w/a")).toBe(true);
    expect(log).toStrictEqual(["error 未能保存全部更改，已取消打开工程", "open_project /w/a", "read_recent_projects", "success 已打开工程: demo"]);
  });

  test("disposing an older hook leaves the newer one in place", async () => {
    const { useProjectStore, setProjectOpenedHook, setProjectSwitchingHook } = await import("../src/stores/project");
    const oldSwitching = setProjectSwitchingHook(async () => (log.push("old switching"), true));
    const oldOpened = setProjectOpenedHook(async () => void log.push("old opened"));
    setProjectSwitchingHook(async () => (log.push("new switching"), true));
    setProjectOpenedHook(async (root) => void log.push(`new opened ${root}`));
    oldSwitching.dispose();
    oldOpened.dispose();
    answers.exists.set("/w/a/quarn.toml", true);
    expect(await useProjectStore.getState().openProjectAtPath("/w/a")).toBe(true);
    expect(log.slice(0, 3)).toStrictEqual(["new switching", "open_project /w/a", "new opened /w/a"]);
  });

  test("a switching hook that fails cancels the opening: the old project and its tabs stay", async () => {
    const { p, setProjectSwitchingHook, useEditorStore } = await stores();
    answers.exists.set("/w/a/quarn.toml", true);
    answers.exists.set("/w/b/quarn.toml", true);
    await p().openProjectAtPath("/w/a");
    const tab = { id: "/w/a/main.tex", path: "/w/a/main.tex", name: "main.tex", dirty: true, content: "x", savedContent: "", language: "latex" };
    useEditorStore.setState({ tabs: [tab] });
    setProjectSwitchingHook(async () => {
      throw new Error("save hook broke");
    });
    log.length = 0;
    expect(await p().openProjectAtPath("/w/b")).toBe(false);
    expect(log).toStrictEqual(["error 未能保存全部更改，已取消打开工程"]);
    expect([p().root, p().isLoading]).toStrictEqual(["/w/a", false]);
    expect(useEditorStore.getState().tabs).toStrictEqual([tab]);
  });

  test("a folder with quarn.toml opens without a question; the hook runs before the list is reloaded", async () => {
    const { p } = await stores();
    answers.exists.set("/w/a/quarn.toml", true);
    expect(await p().openProjectAtPath("/w/a")).toBe(true);
    expect(asked).toStrictEqual([]);
    expect(log).toStrictEqual(["open_project /w/a", "hook /w/a", "read_recent_projects", "success 已打开工程: demo"]);
    expect([p().root, p().configPath, p().name, p().isLoading]).toStrictEqual(["/w/a", "/w/a/quarn.toml", "demo", false]);
  });

  test.each<[string, boolean | undefined, string[], boolean]>([
    ["declined: nothing", false, [], false],
    ["accepted: created with the folder's name", true, ["init_project /w/论文 论文", "hook /w/论文"], true],
  ])("a folder without quarn.toml asks first (%s)", async (_n, answer, expected, opened) => {
    const { p } = await stores();
    answers.exists.set("/w/论文/quarn.toml", false);
    if (answer !== undefined) answers.ask.push(answer);
    expect(await p().openProjectAtPath("/w/论文")).toBe(opened);
    expect(asked).toStrictEqual([
      {
        message: "目录“论文”未包含 quarn.toml，是否在此创建新工程？",
        options: { title: "创建新工程", kind: "warning", okLabel: "创建", cancelLabel: "取消" },
      },
    ]);
    expect(log.slice(0, expected.length)).toStrictEqual(expected);
    expect(p().isLoading).toBe(false);
  });

  test("a failing existence check counts as absent", async () => {
    const { p } = await stores();
    expect(await p().openProjectAtPath("/w/x")).toBe(false);
    expect(asked).toHaveLength(1);
  });

  test("a failing open keeps the project that was open", async () => {
    const { p } = await stores();
    answers.exists.set("/w/a/quarn.toml", true);
    answers.exists.set("/w/b/quarn.toml", true);
    await p().openProjectAtPath("/w/a");
    log.length = 0;
    answers.openProject = async () => {
      throw "解析 quarn.toml 失败: bad";
    };
    expect(await p().openProjectAtPath("/w/b")).toBe(false);
    expect(log).toStrictEqual(["open_project /w/b", "error 打开工程失败: 解析 quarn.toml 失败: bad"]);
    expect([p().root, p().isLoading]).toStrictEqual(["/w/a", false]);
  });
});

describe("unsaved edits before an opening", () => {
  const dirtyTab = (path: string) => ({
    id: path,
    path,
    name: "main.tex",
    dirty: true,
    content: "x",
    savedContent: "",
    language: "latex",
  });

  test.each<[string, boolean, string[]]>([
    ["all saved: the opening goes on", true, ["saveAll", "open_project /w/b", "hook /w/b"]],
    ["a save failed: the opening is cancelled", false, ["saveAll", "error 未能保存全部更改，已取消打开工程"]],
  ])("%s", async (_n, saved, expected) => {
    const { p, useEditorStore } = await stores();
    answers.exists.set("/w/a/quarn.toml", true);
    answers.exists.set("/w/b/quarn.toml", true);
    await p().openProjectAtPath("/w/a");
    useEditorStore.setState({
      tabs: [dirtyTab("/w/a/main.tex")],
      saveAll: async () => {
        log.push("saveAll");
        return saved;
      },
    });
    log.length = 0;
    expect(await p().openProjectAtPath("/w/b")).toBe(saved);
    expect(log.slice(0, expected.length)).toStrictEqual(expected);
    expect(p().root).toBe(saved ? "/w/b" : "/w/a");
    expect(p().isLoading).toBe(false);
  });

  test("creating a project guards the same way; no dirty tab saves nothing", async () => {
    const { p, useEditorStore } = await stores();
    useEditorStore.setState({
      tabs: [dirtyTab("/elsewhere/main.tex")],
      saveAll: async () => false,
    });
    expect(await p().initProjectAtPath("/w/c", "c")).toBe(false);
    expect(log).toStrictEqual(["error 未能保存全部更改，已取消打开工程"]);
    useEditorStore.setState({ tabs: [], saveAll: async () => (log.push("saveAll"), true) });
    expect(await p().initProjectAtPath("/w/c", "c")).toBe(true);
    expect(log).not.toContain("saveAll");
  });
});

describe("picker flows", () => {
  test("cancelled pickers answer false with nothing shown", async () => {
    const { p } = await stores();
    expect(await p().pickAndOpenProject()).toBe(false);
    expect(await p().pickAndCreateProject()).toBe(false);
    expect(log).toStrictEqual([]);
  });

  test("a new project in a folder with quarn.toml is refused; else asked with the folder's name", async () => {
    const { p } = await stores();
    answers.open = "/w/old";
    answers.exists.set("/w/old/quarn.toml", true);
    expect(await p().pickAndCreateProject()).toBe(false);
    expect(log).toStrictEqual(["error 该目录已包含 quarn.toml，无法新建工程"]);
    answers.open = "/w/新";
    answers.exists.set("/w/新/quarn.toml", false);
    answers.ask.push(true);
    expect(await p().pickAndCreateProject()).toBe(true);
    expect(asked.at(-1)).toStrictEqual({
      message: "是否在新目录“新”中创建 quarn 工程？",
      options: { title: "新建工程", kind: "warning", okLabel: "创建", cancelLabel: "取消" },
    });
    expect(log).toContain("init_project /w/新 新");
  });
});

describe("recent list", () => {
  test("removing sends the root exactly as listed and reloads; clearing reloads", async () => {
    const { p } = await stores();
    await p().forgetRecent("/w/a b/");
    await p().clearRecentProjects();
    expect(log).toStrictEqual([
      "remove_recent_project /w/a b/",
      "read_recent_projects",
      "clear_recent_projects",
      "read_recent_projects",
    ]);
  });

  test("a failed read keeps the list", async () => {
    const { p, useProjectStore } = await stores();
    const entry = { root: "/w/a", name: "a", config_path: "/w/a/quarn.toml", last_opened_at: "1" };
    useProjectStore.setState({ recent: [entry] });
    answers.recent = null;
    await p().refreshRecent();
    expect(p().recent).toStrictEqual([entry]);
  });
});

describe("steps once a project opened", () => {
  test("in order: editor reset, workflows removed, tree, watcher, polling, targets (quiet)", async () => {
    const { useEditorStore } = await import("../src/stores/editor");
    const { useDiffWorkflowStore } = await import("../src/stores/diffWorkflow");
    const { useScmStore } = await import("../src/stores/scm");
    const { useCompileStore } = await import("../src/stores/compile");
    const { projectOpened } = await import("../src/views/workbench/projectOpened");
    useEditorStore.setState({ resetForClosedProject: () => void log.push("reset") });
    useDiffWorkflowStore.setState({ workflows: { w: { id: "w" } } });
    const removeAll = useDiffWorkflowStore.getState().removeAll;
    useDiffWorkflowStore.setState({ removeAll: () => (log.push("workflows removed"), removeAll()) });
    useScmStore.setState({ start: (root: string) => void log.push(`scm ${root}`) });
    useCompileStore.setState({ targetIndex: 3 });
    const fileWatcher = { start: (root: string) => void log.push(`watch ${root}`) } as unknown as FileWatcher;
    await projectOpened("/w/a", { fileWatcher });
    expect(log).toStrictEqual(["reset", "workflows removed", "loadTree /w/a", "watch /w/a", "scm /w/a", "read_quarn_config /w/a"]);
    expect(useDiffWorkflowStore.getState().workflows).toStrictEqual({});
    const c = useCompileStore.getState();
    expect([c.targets, c.targetIndex, c.refreshingTargets]).toStrictEqual([
      [{ index: 0, name: "a", path: "a.tex", source: undefined }],
      0,
      false,
    ]);
  });
});
