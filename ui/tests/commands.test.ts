// Every command function sends its command with exactly the keys the
// contract lists; optional arguments that were not given are left out.
import { beforeEach, describe, expect, test, vi } from "vitest";
import { backEndTable } from "./backEndTable";

const sent: { cmd: string; args: Record<string, unknown> }[] = [];

vi.mock("../src/platform", () => ({
  invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    sent.push({ cmd, args });
    // "hi中" in base64
    return cmd === "scm_show" ? "aGnkuK0=" : null;
  }),
  listen: vi.fn(async () => () => {}),
  Channel: class {
    constructor(
      public onmessage: unknown,
      public onend: unknown,
    ) {}
  },
}));

const c = await import("../src/commands");
const { COMMAND_ANSWERS, COMMAND_ARGS, PENDING_BACK_END, RECORDS_NOT_YET_IN_THE_TABLE, UNCALLED_ANSWERS } =
  await import("../src/contract/commands");
const { EVENT_PAYLOADS, SHELL_EVENTS } = await import("../src/contract/events");

const options = {
  markupType: "underline",
  subtype: "safe",
  mathMarkup: 3,
  additionsOnly: false,
  appendSafecmd: [],
  excludeSafecmd: [],
} as const;
const config = { package: { name: "p", version: "0.1.0", authors: [], main: null, texlive_version: null }, bin: [], tools: null, build: null };

// [call, command, the argument object sent]
const CASES: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["openProject", () => c.openProject("/p"), "open_project", { path: "/p" }],
  ["initProject", () => c.initProject("/p", "论文"), "init_project", { path: "/p", name: "论文" }],
  ["readQuarnConfig", () => c.readQuarnConfig("/p"), "read_quarn_config", { path: "/p" }],
  ["writeQuarnConfig", () => c.writeQuarnConfig("/p", config), "write_quarn_config", { path: "/p", config }],
  ["readRecentProjects", () => c.readRecentProjects(), "read_recent_projects", {}],
  ["removeRecentProject", () => c.removeRecentProject("/p"), "remove_recent_project", { path: "/p" }],
  ["clearRecentProjects", () => c.clearRecentProjects(), "clear_recent_projects", {}],
  ["scmIsRepo", () => c.scmIsRepo("/p"), "scm_is_repo", { path: "/p" }],
  ["scmInit", () => c.scmInit("/p"), "scm_init", { path: "/p" }],
  ["scmStatus", () => c.scmStatus("/p"), "scm_status", { path: "/p" }],
  ["scmLog with a limit", () => c.scmLog("/p", 50), "scm_log", { path: "/p", limit: 50 }],
  ["scmLog without a limit", () => c.scmLog("/p"), "scm_log", { path: "/p" }],
  ["scmBranches", () => c.scmBranches("/p"), "scm_branches", { path: "/p" }],
  ["scmShow", () => c.scmShow("/p", "a.tex"), "scm_show", { path: "/p", file: "a.tex" }],
  ["scmStage", () => c.scmStage("/p", ["a", "b"]), "scm_stage", { path: "/p", files: ["a", "b"] }],
  ["scmUnstage", () => c.scmUnstage("/p", ["a"]), "scm_unstage", { path: "/p", files: ["a"] }],
  ["scmCommit", () => c.scmCommit("/p", "msg"), "scm_commit", { path: "/p", message: "msg" }],
  ["scmPush with both", () => c.scmPush("/p", "origin", "main"), "scm_push", { path: "/p", remote: "origin", branch: "main" }],
  ["scmPush with neither", () => c.scmPush("/p"), "scm_push", { path: "/p" }],
  ["scmPull with a remote only", () => c.scmPull("/p", "origin"), "scm_pull", { path: "/p", remote: "origin" }],
  ["scmPull with a branch only", () => c.scmPull("/p", undefined, "dev"), "scm_pull", { path: "/p", branch: "dev" }],
  ["scmFetch without a remote", () => c.scmFetch("/p"), "scm_fetch", { path: "/p" }],
  ["scmFetch with a remote", () => c.scmFetch("/p", "up"), "scm_fetch", { path: "/p", remote: "up" }],
  ["buildProject", () => c.buildProject("/p", 1, "debug", true), "build_project", { root: "/p", targetIndex: 1, profile: "debug", autoInstall: true }],
  ["buildProject, autoInstall false unless given", () => c.buildProject("/p", 0, "debug"), "build_project", { root: "/p", targetIndex: 0, profile: "debug", autoInstall: false }],
  ["stopBuild", () => c.stopBuild(), "stop_build", {}],
  ["installPackages", () => c.installPackages(["ctex"]), "install_packages", { packages: ["ctex"] }],
  ["installPackages with a version", () => c.installPackages(["a"], "2025"), "install_packages", { packages: ["a"], version: "2025" }],
  ["fontList", () => c.fontList(), "font_list", {}],
  ["fontImport", () => c.fontImport("/f.otf"), "font_import", { path: "/f.otf" }],
  ["fontImport with a name", () => c.fontImport("/f.otf", "F"), "font_import", { path: "/f.otf", name: "F" }],
  ["fontCopyFromSystem", () => c.fontCopyFromSystem("Noto"), "font_copy_from_system", { name: "Noto" }],
  ["fontRecommend", () => c.fontRecommend(), "font_recommend", {}],
  ["fontRemove", () => c.fontRemove("F"), "font_remove", { name: "F" }],
  ["fontCheck", () => c.fontCheck("/p"), "font_check", { projectRoot: "/p" }],
  ["openFontDir", () => c.openFontDir(), "open_font_dir", {}],
  ["detectTexEnvironment", () => c.detectTexEnvironment(), "detect_tex_environment", {}],
  ["installTinytex, bundle 1 unless given", () => c.installTinytex(), "install_tinytex", { bundle: "1" }],
  ["installTinytex", () => c.installTinytex("2"), "install_tinytex", { bundle: "2" }],
  ["uninstallTinytex, bundle 1 unless given", () => c.uninstallTinytex(), "uninstall_tinytex", { bundle: "1" }],
  ["uninstallTinytex of an unfinished folder", () => c.uninstallTinytex("1", "tinytex-2019"), "uninstall_tinytex", { bundle: "1", folder: "tinytex-2019" }],
  ["openQuarnHome", () => c.openQuarnHome(), "open_quarn_home", {}],
  ["scanDependencies", () => c.scanDependencies("/p"), "scan_dependencies", { root: "/p" }],
  ["getMissingPackages", () => c.getMissingPackages("/p"), "get_missing_packages", { root: "/p" }],
  ["installPackagesStreaming", () => c.installPackagesStreaming(["a"]), "install_packages_streaming", { packages: ["a"] }],
  ["getTlmgrRepository", () => c.getTlmgrRepository(), "get_tlmgr_repository", {}],
  ["setTlmgrRepository", () => c.setTlmgrRepository("https://m/"), "set_tlmgr_repository", { url: "https://m/" }],
  ["getDiffConfig", () => c.getDiffConfig(), "get_diff_config", {}],
  ["cancelDiff", () => c.cancelDiff("t1"), "cancel_diff", { id: "t1" }],
  ["parseDifOutput", () => c.parseDifOutput("x"), "parse_dif_output", { difOutput: "x" }],
  ["exportDifOutput", () => c.exportDifOutput("/o.tex", "deletions-only", "d", "o", "n", options), "export_dif_output",
    { path: "/o.tex", mode: "deletions-only", diffOutput: "d", oldText: "o", newText: "n", options }],
  ["checkForAppUpdate", () => c.checkForAppUpdate(), "check_for_app_update", {}],
  ["cmdGetAppInfo", () => c.cmdGetAppInfo(), "cmd_get_app_info", {}],
];

beforeEach(() => {
  sent.length = 0;
});

describe("command functions", () => {
  test.each(CASES)("%s", async (_name, run, cmd, args) => {
    await run();
    expect(sent).toHaveLength(1);
    expect(sent[0].cmd).toBe(cmd);
    expect(sent[0].args).toStrictEqual(args);
    // the keys are exactly those of the contract, in its order
    const declared = Object.keys(COMMAND_ARGS[cmd as keyof typeof COMMAND_ARGS]);
    expect(Object.keys(sent[0].args)).toStrictEqual(declared.filter((k) => k in args));
  });

  test("the streamed comparison passes a fresh channel with every key", async () => {
    const onRecord = () => {};
    const onEnd = () => {};
    await c.diffCompareTextStream("t1", "old", "new", options, onRecord, onEnd);
    expect(sent[0].cmd).toBe("diff_compare_text_stream");
    const { onEvent, ...rest } = sent[0].args as { onEvent: { onmessage: unknown; onend: unknown } };
    expect(rest).toStrictEqual({ id: "t1", oldText: "old", newText: "new", options });
    expect(onEvent.onmessage).toBe(onRecord);
    expect(onEvent.onend).toBe(onEnd);
  });

  test("scmShow decodes the bytes at HEAD from base64 as UTF-8", async () => {
    expect(await c.scmShow("/p", "a.tex")).toBe("hi中");
  });

  test("every command of the contract has a case", () => {
    const covered = new Set([...CASES.map((x) => x[2]), "diff_compare_text_stream"]);
    expect([...covered].sort()).toStrictEqual(Object.keys(COMMAND_ARGS).sort());
    expect(Object.keys(COMMAND_ARGS)).toHaveLength(45);
  });
});

// The answer: its shape, and a record's keys as the back end writes them.
type PageAnswer = string | { record: object } | { records: object };
function expectAnswer(page: PageAnswer, answer: { shape: string; keys: string[] | null }, name = "") {
  if (typeof page === "string") {
    expect(answer, name).toStrictEqual({ shape: page, keys: null });
    return;
  }
  const [shape, keys] = "records" in page ? ["Records", page.records] : ["Record", page.record];
  expect(answer.shape, name).toBe(shape);
  expect([...(answer.keys ?? [])].sort(), name).toStrictEqual(Object.keys(keys).sort());
}

describe("the contract against the back end's command table", () => {
  const table = backEndTable();
  const byName = new Map(table.commands.map((c) => [c.name, c]));
  const pending = new Set<string>(PENDING_BACK_END);
  const unlisted = new Set<string>(RECORDS_NOT_YET_IN_THE_TABLE);

  test.each(Object.entries(COMMAND_ARGS))("%s", (name, args) => {
    const spec = byName.get(name);
    if (pending.has(name)) {
      expect(spec, `${name} is in the back end now: remove it from PENDING_BACK_END`).toBeUndefined();
      return;
    }
    expect(spec, `${name} is not in the back end's table`).toBeDefined();
    expect(Object.entries(args).map(([key, kind]) => ({ key, kind }))).toStrictEqual(spec!.args);

    const page = COMMAND_ANSWERS[name as keyof typeof COMMAND_ANSWERS];
    if (unlisted.has(name) && typeof page !== "string") {
      expect(spec!.answer.keys, `${name}'s answer is in the table now: remove it from RECORDS_NOT_YET_IN_THE_TABLE`).toBeNull();
      return;
    }
    expectAnswer(page, spec!.answer);
  });

  test("every other command of the back end declares the answer the page knows it by", () => {
    const called = new Set(Object.keys(COMMAND_ARGS));
    const others = table.commands.filter((c) => !called.has(c.name));
    expect(others.map((c) => c.name).sort()).toStrictEqual(Object.keys(UNCALLED_ANSWERS).sort());
    for (const c of others) expectAnswer(UNCALLED_ANSWERS[c.name], c.answer, c.name);
    expect(table.commands.filter((c) => c.answer.shape === "Unchecked").map((c) => c.name)).toStrictEqual([]);
  });

  test("every event the application sends is one the page types, with the same payload keys", () => {
    const events = Object.fromEntries(table.events.map((e) => [e.name, e.keys ? [...e.keys].sort() : null]));
    const page = Object.fromEntries(
      Object.entries(EVENT_PAYLOADS).map(([name, keys]) => [name, keys ? Object.keys(keys).sort() : null]),
    );
    expect(events).toStrictEqual(page);
    for (const name of SHELL_EVENTS) expect(events).not.toHaveProperty(name);
  });
});
