// The compile store: a build's subscriptions before its command, the event
// handling, the console's batches and cap, stopping, the reports' actions;
// and the view's display rules.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { EventMap } from "../src/contract/events";
import type { CompileRun } from "../src/stores/compile";

type Handler = (p: unknown) => void;
const log: string[] = [];
const handlers = new Map<string, Handler>();
const answers: Record<string, unknown> = {};
const held: Record<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }> = {};

function answer(name: string, entry: string): Promise<unknown> {
  log.push(entry);
  if (name in held) return new Promise((resolve, reject) => (held[name] = { resolve, reject }));
  const a = answers[name];
  return a instanceof Error ? Promise.reject(a.message) : Promise.resolve(a ?? null);
}
const on = (event: string) => async (h: Handler) => {
  log.push(`listen ${event}`);
  handlers.set(event, h);
  return () => {
    log.push(`unlisten ${event}`);
    if (handlers.get(event) === h) handlers.delete(event);
  };
};
// The store reads the open project (for its configuration); nothing here reaches the host.
vi.mock("../src/platform", () => ({ fs: {}, dialog: {}, path: {} }));
vi.mock("../src/commands", async () => ({
  EventJob: (await import("../src/commands/job")).EventJob,
  buildProject: (root: string, targetIndex: number, profile: string, autoInstall: boolean) =>
    answer("build_project", `build_project ${root} ${targetIndex} ${profile} ${autoInstall}`),
  stopBuild: () => answer("stop_build", "stop_build"),
  installPackages: (packages: string[]) => answer("install_packages", `install_packages ${packages.join(",")}`),
  fontCheck: (root: string) => answer("font_check", `font_check ${root}`),
  fontImport: (path: string, name: string) => answer("font_import", `font_import ${path} ${name}`),
  fontCopyFromSystem: (name: string) => answer("font_copy_from_system", `font_copy_from_system ${name}`),
  readQuarnConfig: (root: string) => answer("read_quarn_config", `read_quarn_config ${root}`),
  onCompileOutput: on("compile:output"),
  onCompileDone: on("compile:done"),
  onCompilePlan: on("compile:plan"),
  onCompileStepStart: on("compile:step-start"),
  onCompileStepDone: on("compile:step-done"),
  onCompileMissingPackages: on("compile:missing-packages"),
}));
const notices: string[] = [];
vi.mock("../src/lib/toast", () => ({
  appToast: { success: (m: string) => void notices.push(`ok ${m}`), error: (m: string) => void notices.push(`err ${m}`) },
}));

const SIX = ["compile:output", "compile:done", "compile:plan", "compile:step-start", "compile:step-done", "compile:missing-packages"];

function emit<E extends keyof EventMap>(event: E, payload: EventMap[E]) {
  handlers.get(event)?.(payload);
}
const step = (index: number, kind = "engine") => ({ index, kind, engine: "pdflatex", input: "main.tex" }) as EventMap["compile:plan"]["steps"][number];
const stepDone = (index: number, success: boolean, fatal: boolean) =>
  ({ index, kind: "engine", success, fatal, duration_ms: 1, error: "" }) as EventMap["compile:step-done"];

// Animation frames run when the test says so.
let frames: FrameRequestCallback[] = [];
// A fresh store and run per test, as the frame makes its run.
let run: CompileRun;
beforeEach(async () => {
  const { createCompileRun, useCompileStore } = await import("../src/stores/compile");
  useCompileStore.setState(useCompileStore.getInitialState(), true);
  run = createCompileRun();
  log.length = 0;
  notices.length = 0;
  handlers.clear();
  for (const k of Object.keys(answers)) delete answers[k];
  for (const k of Object.keys(held)) delete held[k];
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", () => {});
});
afterEach(() => {
  run.dispose();
  vi.unstubAllGlobals();
});

const runFrames = () => {
  const f = frames;
  frames = [];
  for (const cb of f) cb(0);
};
const store = async () => (await import("../src/stores/compile")).useCompileStore;
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("a build", () => {
  test("subscribes to all six events, then invokes; the events drive plan, steps and result", async () => {
    const s = await store();
    s.setState({ targetIndex: 1 });
    await s.getState().startBuild("/p");
    expect(log).toStrictEqual([...SIX.map((e) => `listen ${e}`), "build_project /p 1 debug false"]);
    expect(s.getState().status).toBe("running");

    emit("compile:plan", { steps: [step(0), step(1, "bib"), step(2)], shellEscape: false });
    expect(s.getState().stepStatus).toStrictEqual({ 0: "pending", 1: "pending", 2: "pending" });
    emit("compile:step-start", { index: 0, kind: "engine", engine: "pdflatex" });
    emit("compile:step-done", stepDone(0, true, false));
    emit("compile:step-start", { index: 1, kind: "bib", engine: "bibtex" });
    emit("compile:step-done", stepDone(1, false, false));
    emit("compile:step-start", { index: 2, kind: "engine", engine: "pdflatex" });
    expect(s.getState().stepStatus).toStrictEqual({ 0: "success", 1: "warning", 2: "running" });
    emit("compile:step-done", stepDone(2, false, true));
    expect(s.getState().stepStatus[2]).toBe("error");
    // A second plan (after an installation) keeps what is known until the steps start.
    emit("compile:plan", { steps: [step(0), step(1, "bib"), step(2), step(3)], shellEscape: false });
    expect(s.getState().stepStatus).toStrictEqual({ 0: "success", 1: "warning", 2: "error", 3: "pending" });

    emit("compile:output", { line: "tail", stream: "stdout" });
    emit("compile:done", { success: true, pdfPath: "/p/target/debug/main.pdf", error: "" });
    expect(s.getState()).toMatchObject({ status: "success", pdfPath: "/p/target/debug/main.pdf", error: null });
    // The line that came before the verdict is in the console at once.
    expect(s.getState().output).toStrictEqual([{ line: "tail", stream: "stdout" }]);
    expect(handlers.size).toBe(0);
    expect(log.filter((l) => l.startsWith("font_check"))).toStrictEqual([]);
  });

  test("shell escape: known from the plan, kept with the result (also a stopped one), gone with the next build", async () => {
    const s = await store();
    await s.getState().startBuild("/p");
    expect(s.getState().shellEscape).toBe(false);
    emit("compile:plan", { steps: [step(0)], shellEscape: true });
    expect(s.getState().shellEscape).toBe(true);
    emit("compile:done", { success: true, pdfPath: "/p/build/debug/main.pdf", error: "" });
    s.getState().clearOutput();
    expect([s.getState().status, s.getState().shellEscape]).toStrictEqual(["success", true]);

    await s.getState().startBuild("/p");
    expect(s.getState().shellEscape).toBe(false);
    emit("compile:plan", { steps: [step(0)], shellEscape: true });
    await s.getState().stopBuild();
    expect([s.getState().status, s.getState().shellEscape]).toStrictEqual(["cancelled", true]);

    await s.getState().startBuild("/p");
    emit("compile:plan", { steps: [step(0)], shellEscape: false });
    expect(s.getState().shellEscape).toBe(false);
  });

  test("a second start while running does nothing", async () => {
    const s = await store();
    await s.getState().startBuild("/p");
    await s.getState().startBuild("/p");
    expect(log.filter((l) => l.startsWith("build_project"))).toHaveLength(1);
  });

  test.each<[string, EventMap["compile:done"], string, string | null, boolean]>([
    ["cancelled", { success: false, pdfPath: "", error: "编译已取消" }, "cancelled", "编译已取消", false],
    ["failed", { success: false, pdfPath: "", error: "编译过程中出现 LaTeX 错误" }, "error", "编译过程中出现 LaTeX 错误", true],
    ["failed without text", { success: false, pdfPath: "", error: "" }, "error", "编译失败", true],
    ["successful", { success: true, pdfPath: "/p/build/debug/main.pdf", error: "" }, "success", null, false],
    // A PDF with a warning beside it (a document that never settled).
    ["warned", { success: true, pdfPath: "/p/build/debug/main.pdf", error: "文档在 5 遍编译后仍未稳定" }, "success", "文档在 5 遍编译后仍未稳定", false],
  ])("a %s build: status, error, and a font check only after a failure", async (_, done, status, error, checks) => {
    answers.font_check = { available: [], missing: ["SimSun"] };
    const s = await store();
    await s.getState().startBuild("/p");
    emit("compile:done", done);
    await settle();
    expect([s.getState().status, s.getState().error]).toStrictEqual([status, error]);
    expect(log.includes("font_check /p")).toBe(checks);
    expect(s.getState().missingFonts).toStrictEqual(checks ? ["SimSun"] : null);
    expect(handlers.size).toBe(0);
  });

  test.each(["读取 quarn.toml 失败: quarn.toml 缺少必填项 package。请补上 package 后重试。详情: bad", "已有编译任务正在运行"])(
    "a refused build (%s) shows the refusal once: no font check to repeat it, and unsubscribes",
    async (refusal) => {
      answers.build_project = new Error(refusal);
      answers.font_check = new Error("读取 quarn.toml 失败: quarn.toml 缺少必填项 package。请补上 package 后重试。详情: bad");
      const s = await store();
      await s.getState().startBuild("/p", "debug", true);
      await settle();
      expect(s.getState()).toMatchObject({ status: "error", error: refusal, missingFonts: null, fontCheckError: null });
      expect(log.filter((l) => l.startsWith("font_check"))).toStrictEqual([]);
      expect(log).toContain("build_project /p 0 debug true");
      expect(handlers.size).toBe(0);
    },
  );

  test("a font check that fails after a failed build is an error, not none; the next one that answers clears it", async () => {
    answers.font_check = new Error("no tool home");
    const s = await store();
    await s.getState().startBuild("/p");
    emit("compile:done", { success: false, pdfPath: "", error: "编译过程中出现 LaTeX 错误" });
    await settle();
    expect(s.getState()).toMatchObject({ status: "error", missingFonts: null, fontCheckError: "no tool home" });
    answers.font_check = { available: [], missing: ["SimSun"] };
    await s.getState().checkMissingFonts("/p");
    expect(s.getState()).toMatchObject({ missingFonts: ["SimSun"], fontCheckError: null });
  });

  test("stopping: cancelled at once, stop_build asked (its failure ignored), later events unseen", async () => {
    answers.stop_build = new Error("nothing runs");
    const s = await store();
    await s.getState().startBuild("/p");
    const h = handlers.get("compile:output")!;
    await s.getState().stopBuild();
    expect(s.getState()).toMatchObject({ status: "cancelled", error: null });
    expect(log).toContain("stop_build");
    expect(handlers.size).toBe(0);
    // A line of the stopped build that was already on its way.
    h({ line: "late", stream: "stdout" });
    runFrames();
    await new Promise((r) => setTimeout(r, 300));
    expect(s.getState().output).toStrictEqual([]);
  });

  test("a stop while the subscriptions are set up starts no build", async () => {
    const s = await store();
    const starting = s.getState().startBuild("/p");
    await s.getState().stopBuild();
    await starting;
    expect(log.filter((l) => l.startsWith("build_project"))).toStrictEqual([]);
    expect(handlers.size).toBe(0);
  });

  test("disposed with the frame: the build's subscriptions go, gathered lines are dropped, no build starts", async () => {
    const s = await store();
    await s.getState().startBuild("/p");
    emit("compile:output", { line: "gathered", stream: "stdout" });
    run.dispose();
    expect([handlers.size, s.getState().run]).toStrictEqual([0, null]);
    runFrames();
    await new Promise((r) => setTimeout(r, 300));
    expect(s.getState().output).toStrictEqual([]);
    s.setState({ status: "idle" });
    await s.getState().startBuild("/p");
    expect(log.filter((l) => l.startsWith("build_project"))).toHaveLength(1);
  });
});

describe("the console", () => {
  test("12,000 lines in a flood: handed over once per frame, the newest 10,000 kept", async () => {
    const s = await store();
    await s.getState().startBuild("/p");
    let updates = 0;
    const un = s.subscribe((now, before) => void (now.output !== before.output && updates++));
    for (let i = 0; i < 6000; i++) emit("compile:output", { line: `line ${i}`, stream: "stdout" });
    runFrames();
    for (let i = 6000; i < 12000; i++) emit("compile:output", { line: `line ${i}`, stream: i % 2 ? "stderr" : "stdout" });
    runFrames();
    un();
    expect(updates).toBe(2);
    const out = s.getState().output;
    expect(out).toHaveLength(10000);
    expect(out[0]).toStrictEqual({ line: "line 2000", stream: "stdout" });
    expect(out[9999]).toStrictEqual({ line: "line 11999", stream: "stderr" });
    expect(s.getState().outputDropped).toBe(2000);
  });

  test("without animation frames (a hidden page) a timer hands the lines over", async () => {
    const s = await store();
    await s.getState().startBuild("/p");
    emit("compile:output", { line: "a", stream: "stdout" });
    await new Promise((r) => setTimeout(r, 300));
    expect(s.getState().output.map((l) => l.line)).toStrictEqual(["a"]);
  });

  test.each<[number, number, number, number]>([
    // before, added, kept, dropped
    [0, 5, 5, 0],
    [9998, 2, 10000, 0],
    [9999, 2, 10000, 1],
    [10000, 3, 10000, 3],
    [4000, 12000, 10000, 6000],
  ])("appending to %i lines %i more keeps %i, drops %i", async (before, added, kept, dropped) => {
    const { appendCapped } = await import("../src/stores/compile");
    const mk = (n: number, tag: string) => Array.from({ length: n }, (_, i) => ({ line: `${tag}${i}`, stream: "stdout" as const }));
    const r = appendCapped(mk(before, "o"), mk(added, "n"));
    expect([r.output.length, r.dropped]).toStrictEqual([kept, dropped]);
    expect(r.output[r.output.length - 1]?.line).toBe(added ? `n${added - 1}` : undefined);
  });

  test("clearing empties the console and the reports", async () => {
    const s = await store();
    s.setState({
      output: [{ line: "x", stream: "stdout" }],
      error: "e",
      missingFonts: ["A"],
      missingPackages: [{ file: "a.sty", package: "a" }],
      packageInstallError: "x",
    });
    s.getState().clearOutput();
    expect(s.getState()).toMatchObject({ output: [], error: null, missingFonts: null, missingPackages: [], packageInstallError: null });
  });
});

describe("the reports", () => {
  test("the package list: each package once, first-seen order, unknown ones left out", async () => {
    const { missingPackageNames } = await import("../src/lib/packageInstall");
    expect(
      missingPackageNames([
        { file: "tikz.sty", package: "pgf" },
        { file: "x.sty", package: "" },
        { file: "pgfcore.code.tex", package: "pgf" },
        { file: "amsmath.sty", package: "amsmath" },
      ]),
    ).toStrictEqual(["pgf", "amsmath"]);
  });

  test("installing shows its message, toasts the count; the rebuild installs automatically", async () => {
    held.install_packages = { resolve: () => {}, reject: () => {} };
    const s = await store();
    const installing = s.getState().installMissingPackages(["pgf", "amsmath"]);
    expect(s.getState()).toMatchObject({
      packageInstallPhase: "installing",
      packageInstallMessage: "正在通过 tlmgr 安装 2 个宏包，请稍候…",
    });
    held.install_packages.resolve(["pgf"]);
    await expect(installing).resolves.toStrictEqual(["pgf"]);
    expect(s.getState()).toMatchObject({ packageInstallPhase: null, packageInstallMessage: null });
    expect(notices).toStrictEqual(["ok 已安装 1 个宏包"]);
    s.setState({ missingPackages: [{ file: "a.sty", package: "a" }], missingFonts: ["F"], status: "error" });
    await s.getState().retryBuildWithAutoInstall("/p");
    expect(log.at(-1)).toBe("build_project /p 0 debug true");
    expect(s.getState()).toMatchObject({ missingPackages: [], missingFonts: null });
  });

  test("a failed installation keeps its text and fails", async () => {
    answers.install_packages = new Error("tlmgr: repository unreachable");
    const s = await store();
    await expect(s.getState().installMissingPackages(["pgf", "amsmath"])).rejects.toBe("tlmgr: repository unreachable");
    // What failed first; tlmgr's words under it.
    expect(s.getState().packageInstallError).toStrictEqual({
      headline: "未能安装宏包 pgf、amsmath",
      detail: "tlmgr: repository unreachable",
    });
    expect(notices).toStrictEqual(["err 未能安装宏包 pgf、amsmath"]);
  });

  test.each<[string, string, unknown, string[]]>([
    ["import", "font_import", { name: "Quarn Test Sans" }, ["ok 已导入字体 Quarn Test Sans"]],
    ["import", "font_import", new Error("not a font"), ["err 导入字体失败：not a font"]],
    ["copy", "font_copy_from_system", { name: "Quarn Test Sans" }, ["ok 已从系统复制字体 Quarn Test Sans"]],
    ["copy", "font_copy_from_system", new Error("not found"), ["err 从系统复制失败，请尝试手动导入：not found"]],
  ])("font %s (%s answers %j): notice, and a new check after success", async (kind, cmd, result, shown) => {
    answers[cmd] = result;
    answers.font_check = { available: ["Quarn Test Sans"], missing: [] };
    const s = await store();
    s.setState({ missingFonts: ["Quarn Test Sans"] });
    if (kind === "import") await s.getState().importMissingFont("/p", "Quarn Test Sans", "/f/q.ttf");
    else await s.getState().copyMissingFontFromSystem("/p", "Quarn Test Sans");
    expect(notices).toStrictEqual(shown);
    const ok = !(result instanceof Error);
    expect(log.includes("font_check /p")).toBe(ok);
    expect(s.getState().missingFonts).toStrictEqual(ok ? [] : ["Quarn Test Sans"]);
  });

  test("a re-read with fewer targets resets the chosen index", async () => {
    answers.read_quarn_config = { bin: [{ name: "a", path: "a.tex" }, { name: "b", path: "b.tex" }] };
    const s = await store();
    s.setState({ targetIndex: 2 });
    await s.getState().refreshTargets("/p");
    expect(s.getState().targetIndex).toBe(0);
    expect(notices).toStrictEqual(["ok 已刷新编译目标（2 个）"]);
  });
});

describe("display rules", () => {
  test.each<[string, "stdout" | "stderr", string]>([
    ["! Undefined control sequence.", "stderr", "stderr"],
    ["! Undefined control sequence.", "stdout", "bad"],
    ["./src/main.tex:5: Undefined control sequence.", "stdout", "bad"],
    ["    LaTeX error: Undefined control sequence.", "stdout", "bad"],
    ["    missing file: quarnwidget.sty", "stdout", "bad"],
    ["      at src/main.tex:4", "stdout", "normal"],
    ["./main.tex:12: LaTeX Error: Environment foo undefined.", "stdout", "bad"],
    ["第 3 章: 10: 不是错误", "stdout", "normal"],
    ["  [1/3] pdflatex main.tex", "stdout", "header"],
    ["✓ 编译成功 → /p/main.pdf", "stdout", "ok"],
    ["安装完成", "stdout", "ok"],
    ["✗ 自动安装宏包失败: x", "stdout", "bad"],
    ["!  ==> Fatal error occurred, no output PDF file produced!", "stdout", "bad"],
    ["*** (job aborted, no legal \\end found) Emergency stop", "stdout", "bad"],
    ["Package hyperref Warning: Token not allowed", "stdout", "warn"],
    ["Overfull \\hbox (3.0pt too wide) in paragraph", "stdout", "warn"],
    ["No file main.bbl.", "stdout", "warn"],
    ["LaTeX Font Warning: Font shape undefined", "stdout", "warn"],
    ["[x/3] not a header", "stdout", "normal"],
    ["<img src=x onerror=alert(1)>", "stdout", "normal"],
    ["", "stdout", "normal"],
  ])("%j on %s is %s", async (line, stream, tone) => {
    const { lineTone } = await import("../src/views/compile/rules");
    expect(lineTone({ line, stream })).toBe(tone);
  });

  test("progress and the running badge", async () => {
    const { progressPercent, runningBadge, targetLabel } = await import("../src/views/compile/rules");
    const plan = [step(0), step(1, "bib"), step(2), step(3)];
    expect(progressPercent([], {})).toBe(0);
    expect(progressPercent(plan, { 0: "success", 1: "warning", 2: "running", 3: "pending" })).toBe(50);
    expect(progressPercent(plan, { 0: "success", 1: "error", 2: "success", 3: "success" })).toBe(100);
    expect(runningBadge(plan, { 0: "success", 1: "running" })).toBe("bib 2/4");
    expect(runningBadge(plan, { 0: "success" })).toBeNull();
    expect(targetLabel({ index: 0, name: "deck", path: "d.bslide", source: "bslide" })).toBe("deck（bslide）");
    expect(targetLabel({ index: 0, name: "paper", path: "p.tex" })).toBe("paper");
  });
});
