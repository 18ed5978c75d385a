// The comparison workflow: option normalising, stage labels, durations, the
// export and project-target naming rules, and the store's handling of the
// stream (records of a replaced run, cancelling on close, the joined output).
import { beforeEach, describe, expect, test, vi } from "vitest";
import { backEndTable } from "./backEndTable";
import {
  defaultProjectFileName,
  expandBlockRefs,
  exportFileName,
  FALLBACK_OPTIONS,
  formatDuration,
  normaliseDiffConfig,
  projectTarget,
  resolveExportMode,
  splitCommandList,
  stageLabel,
} from "../src/stores/diffWorkflowRules";

type Rec = Record<string, unknown>;
const calls: string[] = [];
const streams: { id: string; texts: unknown[]; onRecord: (r: Rec) => void; end: () => void; fail: (e: unknown) => void }[] = [];
const backend = { config: (): unknown => ({ ...FALLBACK_OPTIONS }) };
vi.mock("../src/commands", () => ({
  getDiffConfig: async () => backend.config(),
  diffCompareTextStream: (id: string, o: unknown, n: unknown, _opt: unknown, onRecord: (r: Rec) => void) =>
    new Promise<null>((resolve, reject) => {
      calls.push(`stream ${id}`);
      streams.push({ id, texts: [o, n], onRecord, end: () => resolve(null), fail: reject });
    }),
  cancelDiff: async (id: string) => {
    calls.push(`cancel ${id}`);
    return null;
  },
  parseDifOutput: async (text: string) => {
    calls.push("parse_dif_output");
    return [{ kind: "match", text, segments: [] }];
  },
  exportDifOutput: async () => null,
  readQuarnConfig: async () => ({ package: { name: "p" }, bin: [{ name: "main", path: "main.tex" }], custom: { kept: 1 } }),
  writeQuarnConfig: async (root: string, config: unknown) => {
    calls.push(`write_quarn_config ${root} ${JSON.stringify(config)}`);
    return null;
  },
}));
vi.mock("../src/platform", () => ({
  fs: {
    mkdir: async (p: string) => void calls.push(`mkdir ${p}`),
    writeTextFile: async (p: string, text: string) => void calls.push(`write ${p} ${text}`),
  },
  dialog: {},
  path: {},
  // The host holds a text under an id; "upload … is not held" once let go.
  uploadText: async (text: string) => {
    if (text.startsWith("unsendable")) throw "upload refused: text too large";
    return { held: text };
  },
  isUploadGone: (e: unknown) => typeof e === "string" && / is not held$/.test(e),
}));
const notices: string[] = [];
vi.mock("../src/lib/toast", () => ({
  appToast: Object.fromEntries(["success", "error", "info", "warning", "message"].map((k) => [k, (m: string) => void notices.push(m)])),
}));

describe("rules", () => {
  test.each([
    [{ markup_type: "underline", math_markup: "coarse" }, { markupType: "underline", mathMarkup: 2 }],
    [{ math_markup: 9 }, { mathMarkup: 3 }],
    [{ math_markup: "whatever", mathMarkup: -4 }, { mathMarkup: 0 }],
    [{ markup_type: "bold", markupType: "cfont", subtype: null }, { markupType: "cfont", subtype: "safe" }],
    [{ append_safecmd: " foo, ,bar ", excludeSafecmd: ["x", 3] }, { appendSafecmd: ["foo", "bar"], excludeSafecmd: ["x"] }],
    [{ additions_only: 0 }, { additionsOnly: false }],
    ["not an object", {}],
  ])("default options %j", (raw, expected) => {
    expect(normaliseDiffConfig(raw)).toEqual({ ...FALLBACK_OPTIONS, ...expected });
  });

  test("the fallback options are the back end's default answer of get_diff_config", () => {
    expect(FALLBACK_OPTIONS).toStrictEqual(backEndTable().defaults.get_diff_config);
  });

  test.each([
    ["splitting", "拆分文档"],
    ["diffing", "逐词对比"],
    ["assembling", "组装结果"],
    ["aligning", "aligning"],
    ["toString", "toString"],
  ])("stage %s is shown as %s", (stage, label) => expect(stageLabel(stage)).toBe(label));

  test.each([
    [0, "00:00"],
    [59.9, "00:59"],
    [125, "02:05"],
    [6000, "100:00"],
  ])("%s s is %s", (s, text) => expect(formatDuration(s)).toBe(text));

  test("the blocks of the final record are made whole from the output", () => {
    // "😀" is two UTF-16 units: ranges count units, as the host writes them.
    const output = "pre\\begin{document}a 😀 \\textcolor{red}{new} b\\DIFaddbegin x \\DIFadd{y}\\DIFaddend";
    const at = (t: string) => [output.indexOf(t), output.indexOf(t) + t.length] as [number, number];
    expect(
      expandBlockRefs(
        [
          ["match", at("pre"), "normal"],
          ["match", at("a 😀 "), "normal"],
          ["insert", at("new"), "added"],
          ["insert", "x y", [[at("x "), "normal"], ["y", "added"]]],
        ],
        output,
      ),
    ).toEqual([
      { kind: "match", text: "pre", segments: [{ text: "pre", kind: "normal" }] },
      { kind: "match", text: "a 😀 ", segments: [{ text: "a 😀 ", kind: "normal" }] },
      { kind: "insert", text: "new", segments: [{ text: "new", kind: "added" }] },
      { kind: "insert", text: "x y", segments: [{ text: "x ", kind: "normal" }, { text: "y", kind: "added" }] },
    ]);
  });

  test("typing a command list keeps only the names", () => expect(splitCommandList("foo, bar,")).toEqual(["foo", "bar"]));

  test.each([
    ["current-view", "source", "additions-only", "diff-additions-only.tex"],
    ["current-view", "blocks", "full", "diff-full.tex"],
    ["deletions-only", "blocks", "deletions-only", "diff-deletions-only.tex"],
    ["full", "source", "full", "diff-full.tex"],
  ] as const)("export %s on the %s view is %s as %s", (mode, view, resolved, name) => {
    expect(resolveExportMode(mode, view)).toBe(resolved);
    expect(exportFileName(resolveExportMode(mode, view))).toBe(name);
  });

  test("the proposed file name follows the old document", () => {
    expect(defaultProjectFileName("thesis.tex", 1)).toBe("thesis-diff.tex");
    expect(defaultProjectFileName("Main.TeX", 1)).toBe("Main-diff.tex");
    expect(defaultProjectFileName(null, 1234)).toBe("diff-1234.tex");
  });

  test.each([
    ["", "paper-diff.tex", "/p/paper-diff.tex", { name: "paper-diff", path: "paper-diff.tex" }],
    ["out", "paper-diff.tex", "/p/out/paper-diff.tex", { name: "paper-diff", path: "out/paper-diff.tex" }],
    ["./out/sub/", "Paper-Diff.TEX", "/p/out/sub/Paper-Diff.TEX", { name: "Paper-Diff", path: "out/sub/Paper-Diff.TEX" }],
  ])("directory %j and file %s go to %s", (dir, file, full, bin) => {
    const t = projectTarget("/p/", dir, file);
    expect(t).toMatchObject({ path: full, bin });
  });

  test.each([
    ["/etc", "x.tex"],
    ["../outside", "x.tex"],
    ["a/../../b", "x.tex"],
    ["a\\..\\..", "x.tex"],
    ["C:/Windows", "x.tex"],
    ["~/x", "x.tex"],
    ["", "../x.tex"],
    ["", "sub/x.tex"],
    ["", ""],
  ])("directory %j with file %j is refused", (dir, file) => {
    expect(projectTarget("/p", dir, file)).toHaveProperty("error");
  });
});

describe("the workflow store", () => {
  let store: typeof import("../src/stores/diffWorkflow");
  let editor: typeof import("../src/stores/editor");
  const doc = (name: string) => ({ path: `/d/${name}`, name, content: `${name}\n`, lineCount: 2 });

  beforeEach(async () => {
    vi.resetModules();
    calls.length = 0;
    streams.length = 0;
    notices.length = 0;
    backend.config = () => ({ ...FALLBACK_OPTIONS });
    let n = 0;
    vi.stubGlobal("crypto", { randomUUID: () => `task-${++n}`, getRandomValues: (a: Uint8Array) => a });
    store = await import("../src/stores/diffWorkflow");
    editor = await import("../src/stores/editor");
  });

  // A comparison tab with two documents; held: their texts reached the host
  // (as when they were loaded).
  const withDocs = (oldDoc = doc("a.tex"), newDoc = doc("b.tex")) => {
    const id = store.createDiffWorkflowTab();
    store.useDiffWorkflowStore.setState((s) => ({ workflows: { ...s.workflows, [id]: { ...s.workflows[id], oldDoc, newDoc } } }));
    return id;
  };
  let ready: () => string;
  beforeEach(async () => {
    const held = [doc("a.tex"), doc("b.tex")];
    await Promise.all(held.map((d) => store.holdDocumentText(d)));
    ready = () => withDocs(...held);
  });
  const wf = (id: string) => store.useDiffWorkflowStore.getState().workflows[id];

  test("a failing default configuration leaves options the back end accepts", async () => {
    backend.config = () => {
      throw "boom";
    };
    const id = store.createDiffWorkflowTab();
    await vi.waitFor(() => expect(wf(id).options).toEqual(FALLBACK_OPTIONS));
  });

  test("the output is joined once at completion and split into blocks", async () => {
    const id = ready();
    void store.useDiffWorkflowStore.getState().startComparison(id);
    const s = streams[0];
    for (const r of [{ type: "started" }, { type: "stage_started", stage: "diffing", detail: "x" }]) s.onRecord({ task_id: s.id, ...r });
    expect(wf(id).progress).toEqual({ stage: "diffing", detail: "逐词对比", percent: 0 });
    s.onRecord({ type: "output_chunk", chunk: "one\n" });
    s.onRecord({ type: "output_chunk", chunk: "two" });
    expect(wf(id).output).toBe("");
    s.onRecord({ type: "completed" });
    expect(wf(id)).toMatchObject({ status: "completed", output: "one\ntwo", taskId: null });
    await vi.waitFor(() => expect(wf(id).parsedBlocks).toEqual([{ kind: "match", text: "one\ntwo", segments: [] }]));
  });

  test("blocks that come with the final record are taken without sending the output back", async () => {
    const id = ready();
    void store.useDiffWorkflowStore.getState().startComparison(id);
    const s = streams[0];
    s.onRecord({ type: "output_chunk", chunk: "one " });
    s.onRecord({ type: "output_chunk", chunk: "two" });
    s.onRecord({ type: "completed", blocks: [["match", [0, 4], "normal"], ["insert", [4, 7], "added"]] });
    expect(wf(id)).toMatchObject({
      status: "completed",
      parsedBlocks: [
        { kind: "match", text: "one ", segments: [{ text: "one ", kind: "normal" }] },
        { kind: "insert", text: "two", segments: [{ text: "two", kind: "added" }] },
      ],
    });
    await Promise.resolve();
    expect(calls).toEqual(["stream task-1"]);
  });

  test("the comparison names the texts the host holds; one the host let go goes with the call again", async () => {
    const id = ready();
    const { oldDoc, newDoc } = wf(id);
    void store.useDiffWorkflowStore.getState().startComparison(id);
    expect(streams[0].texts).toEqual([{ held: oldDoc!.content }, { held: newDoc!.content }]);
    streams[0].fail("upload 00ff is not held");
    await vi.waitFor(() => expect(streams).toHaveLength(2));
    expect(streams[1].texts).toEqual([oldDoc!.content, newDoc!.content]);
    expect(streams[1].id).toBe("task-1");
    streams[1].onRecord({ type: "output_chunk", chunk: "z" });
    streams[1].onRecord({ type: "completed" });
    expect(wf(id)).toMatchObject({ status: "completed", output: "z" });
  });

  test("texts not held yet are sent first, and go with the call when they cannot be sent", async () => {
    const id = withDocs(doc("c.tex"), doc("unsendable.tex"));
    void store.useDiffWorkflowStore.getState().startComparison(id);
    expect(streams).toHaveLength(0);
    await vi.waitFor(() => expect(streams).toHaveLength(1));
    expect(streams[0].texts).toEqual([{ held: "c.tex\n" }, "unsendable.tex\n"]);
  });

  test("cancelled while its texts are on their way, a run ends without starting", async () => {
    const id = withDocs(doc("d.tex"), doc("e.tex"));
    const run = store.useDiffWorkflowStore.getState().startComparison(id);
    await store.useDiffWorkflowStore.getState().cancelComparison(id);
    await run;
    expect(streams).toHaveLength(0);
    expect(wf(id)).toMatchObject({ status: "idle", taskId: null });
    expect(notices).toEqual(["对比已取消"]);
  });

  test("starting again cancels the running task and drops its late records", async () => {
    const id = ready();
    void store.useDiffWorkflowStore.getState().startComparison(id);
    void store.useDiffWorkflowStore.getState().startComparison(id);
    await vi.waitFor(() => expect(streams).toHaveLength(2));
    expect(calls).toEqual(["stream task-1", "cancel task-1", "stream task-2"]);
    const [old, now] = streams;
    old.onRecord({ type: "output_chunk", chunk: "stale" });
    old.onRecord({ type: "cancelled" });
    expect(wf(id)).toMatchObject({ status: "running", taskId: "task-2" });
    expect(notices).not.toContain("对比已取消");
    now.onRecord({ type: "output_chunk", chunk: "fresh" });
    now.onRecord({ type: "completed" });
    expect(wf(id).output).toBe("fresh");
  });

  test("closing the tab of a running comparison cancels it and drops its records", () => {
    const id = ready();
    void store.useDiffWorkflowStore.getState().startComparison(id);
    void editor.useEditorStore.getState().closeTab(id);
    expect(calls).toEqual(["stream task-1", "cancel task-1"]);
    expect(wf(id)).toBeUndefined();
    streams[0].onRecord({ type: "error", message: "late" });
    expect(notices).toEqual([]);
  });

  test("cancelling returns to idle with the output dropped", async () => {
    const id = ready();
    void store.useDiffWorkflowStore.getState().startComparison(id);
    await store.useDiffWorkflowStore.getState().cancelComparison(id);
    expect(wf(id).status).toBe("cancelling");
    streams[0].onRecord({ type: "output_chunk", chunk: "x" });
    streams[0].onRecord({ type: "cancelled" });
    expect(wf(id)).toMatchObject({ status: "idle", output: "", progress: null, taskId: null });
    expect(notices).toEqual(["对比已取消"]);
  });

  test.each([
    ["cancelling", "idle", "对比已取消"],
    ["running", "error", "对比失败: 对比意外结束，未收到结果"],
  ])("a run whose answer comes without a final record while %s ends %s", async (state, status, notice) => {
    const id = ready();
    const run = store.useDiffWorkflowStore.getState().startComparison(id);
    if (state === "cancelling") await store.useDiffWorkflowStore.getState().cancelComparison(id);
    streams[0].end();
    await run;
    expect(wf(id)).toMatchObject({ status, taskId: null });
    expect(notices).toEqual([notice]);
  });

  test("starting without both documents only sets the error", async () => {
    const id = store.createDiffWorkflowTab();
    await store.useDiffWorkflowStore.getState().startComparison(id);
    expect(wf(id).error).toBe("需要先加载旧版和新版文档");
    expect(calls).toEqual([]);
  });

  test("writing into the project refuses a target outside the root before writing", async () => {
    const { useProjectStore } = await import("../src/stores/project");
    useProjectStore.setState({ root: "/p" });
    const id = ready();
    store.useDiffWorkflowStore.setState((s) => ({ workflows: { ...s.workflows, [id]: { ...s.workflows[id], output: "x" } } }));
    await store.useDiffWorkflowStore.getState().saveToProject(id, { fileName: "x.tex", directory: "../up", registerAsBin: true });
    expect(notices).toEqual(["写入工程失败: 目标目录不能离开工程根目录: ../up"]);
    expect(calls).toEqual([]);

    // A good target: the folder, the file, the new target after the others, the explorer root first.
    const refreshed: (string | null)[] = [];
    editor.useEditorStore.setState({ refreshFolder: async (p: string | null) => void refreshed.push(p) } as never);
    notices.length = 0;
    await store.useDiffWorkflowStore.getState().saveToProject(id, { fileName: "Paper-Diff.TEX", directory: "out/sub", registerAsBin: true });
    expect(calls).toEqual([
      "mkdir /p/out/sub",
      "write /p/out/sub/Paper-Diff.TEX x",
      `write_quarn_config /p {"package":{"name":"p"},"bin":[{"name":"main","path":"main.tex"},{"name":"Paper-Diff","path":"out/sub/Paper-Diff.TEX"}],"custom":{"kept":1}}`,
    ]);
    expect(refreshed).toEqual([null, "/p/out", "/p/out/sub"]);
    expect(notices).toEqual(["已写入工程"]);
  });
});
