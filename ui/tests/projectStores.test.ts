// What the stores start when a project opens: source-control polling (every
// 2 s, stopped when the folder is gone) and the compile targets.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ScmPoller } from "../src/stores/scm";

const calls: string[] = [];
const repo = { isRepo: true as boolean | string, status: { branch: "main", upstream: null, changes: [] } };
vi.mock("../src/commands", () => ({
  scmIsRepo: async (p: string) => {
    calls.push(`scm_is_repo ${p}`);
    if (typeof repo.isRepo === "string") throw repo.isRepo;
    return repo.isRepo;
  },
  scmBranches: async () => [],
  scmStatus: async () => repo.status,
  scmLog: async () => {
    throw "no commits yet";
  },
  readQuarnConfig: async (p: string) => {
    if (p === "/bad") throw "解析 quarn.toml 失败: x";
    return { tools: onDisk.tools, bin: [{ name: "a", path: "a.tex" }, { name: "b", path: "b.bslide", source: "bslide" }] };
  },
}));
vi.mock("../src/platform", () => ({ fs: {}, dialog: {} }));
// The [tools] table quarn.toml holds now.
const onDisk: { tools: Record<string, string> } = { tools: {} };
const notices: string[] = [];
vi.mock("../src/lib/toast", () => ({
  appToast: { success: (m: string) => void notices.push(m), error: (m: string) => void notices.push(m) },
}));

// Fresh stores per test, and the poller the frame would make.
let poller: ScmPoller;
beforeEach(async () => {
  vi.useFakeTimers();
  calls.length = 0;
  notices.length = 0;
  repo.isRepo = true;
  const { useScmStore, createScmPoller } = await import("../src/stores/scm");
  const { useCompileStore } = await import("../src/stores/compile");
  useScmStore.setState(useScmStore.getInitialState(), true);
  useCompileStore.setState(useCompileStore.getInitialState(), true);
  poller = createScmPoller();
});
afterEach(() => {
  poller.dispose();
  vi.useRealTimers();
});

describe("source-control polling", () => {
  test("refreshes at once and every 2 s; a new root replaces the old; a failing log counts as empty", async () => {
    const { useScmStore } = await import("../src/stores/scm");
    const s = () => useScmStore.getState();
    s().start("/w/a");
    await vi.advanceTimersByTimeAsync(0);
    expect([s().isRepo, s().status?.branch, s().log]).toStrictEqual([true, "main", []]);
    await vi.advanceTimersByTimeAsync(4000);
    expect(calls).toStrictEqual(["scm_is_repo /w/a", "scm_is_repo /w/a", "scm_is_repo /w/a"]);
    s().start("/w/b");
    await vi.advanceTimersByTimeAsync(2000);
    expect(calls.slice(3)).toStrictEqual(["scm_is_repo /w/b", "scm_is_repo /w/b"]);
    s().stop();
  });

  test.each<[string, boolean]>([
    ["打开仓库失败: Failed to access a directory, or path is not a directory: '/w/a'", true],
    [
      "打开仓库失败: 文件夹 /w/a 不存在或不是文件夹。请确认工程文件夹还在，然后重新打开工程。详情: Failed to access a directory, or path is not a directory: '/w/a'",
      true,
    ],
    [
      "打开仓库失败: 这个仓库用了 Quarn 读不了的格式或扩展（名称见详情）。请在终端中用 git 操作这个仓库，或去掉该扩展后重试。详情: unsupported extension name extensions.frobnicate",
      false,
    ],
    ["路径不存在: /w/a", true],
    ["No such file or directory", true],
    ["git: index is locked", false],
  ])("a failure %j stops polling: %s", async (message, stops) => {
    const { useScmStore } = await import("../src/stores/scm");
    const s = () => useScmStore.getState();
    s().start("/w/a");
    await vi.advanceTimersByTimeAsync(0);
    repo.isRepo = message;
    await vi.advanceTimersByTimeAsync(2000);
    const n = calls.length;
    await vi.advanceTimersByTimeAsync(4000);
    expect(calls.length > n).toBe(!stops);
    expect(s().error).toBe(stops ? null : message);
    expect(s().status).toStrictEqual(stops ? null : repo.status);
    s().stop();
  });
});

describe("compile targets", () => {
  test("re-read from [[bin]]; the chosen index is kept while it exists; quiet shows nothing", async () => {
    const { useCompileStore } = await import("../src/stores/compile");
    const c = () => useCompileStore.getState();
    useCompileStore.setState({ targetIndex: 1 });
    await c().refreshTargets("/w/a", true);
    expect(c().targets.map((t) => [t.index, t.name, t.source])).toStrictEqual([
      [0, "a", undefined],
      [1, "b", "bslide"],
    ]);
    expect(c().targetIndex).toBe(1);
    expect(notices).toStrictEqual([]);
    await c().refreshTargets("/w/a");
    await c().refreshTargets("/bad");
    expect(notices).toStrictEqual(["已刷新编译目标（2 个）", "刷新编译目标失败: 解析 quarn.toml 失败: x"]);
    expect([c().targets.length, c().refreshingTargets]).toStrictEqual([2, false]);
  });

  test("the refresh takes the project's engine line from the file too; a reading for another project is dropped", async () => {
    const { useCompileStore } = await import("../src/stores/compile");
    const { useProjectStore } = await import("../src/stores/project");
    const meta = { root: "/w/a", config_path: "/w/a/quarn.toml", name: "a", opened_at: "", config: { tools: { tex: "pdflatex" } } };
    useProjectStore.setState({ root: "/w/a", meta });
    onDisk.tools = { tex: "xelatex", bib: "biber" };
    await useCompileStore.getState().refreshTargets("/w/a");
    expect(useProjectStore.getState().meta?.config.tools).toStrictEqual({ tex: "xelatex", bib: "biber" });
    // Another project opened while the reading ran: neither store takes it.
    useCompileStore.setState({ targets: [] });
    onDisk.tools = { tex: "lualatex" };
    await useCompileStore.getState().refreshTargets("/w/old", true);
    expect(useProjectStore.getState().meta?.config.tools).toStrictEqual({ tex: "xelatex", bib: "biber" });
    expect(useCompileStore.getState().targets).toStrictEqual([]);
    useProjectStore.setState(useProjectStore.getInitialState(), true);
    onDisk.tools = {};
  });
});
