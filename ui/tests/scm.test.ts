// The source-control store: polls that never overlap and pause while the page
// is hidden, guarded write actions, commits and their message history, the
// comparison tab of a change; and the view's display rules.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ScmPoller } from "../src/stores/scm";

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
const calls: string[] = [];
const hold: Record<string, Pending[]> = {};
const held = new Set<string>();
const answers: Record<string, unknown> = {};
function answer(cmd: string, value: unknown) {
  calls.push(cmd);
  if (held.has(cmd))
    return new Promise((resolve, reject) => {
      (hold[cmd] ??= []).push({ resolve, reject });
    });
  const a = answers[cmd];
  // Each answer is a new object, as one read from the bridge is.
  return a instanceof Error ? Promise.reject(a.message) : Promise.resolve(structuredClone(a ?? value));
}
const status = (changes: { path: string; status: string; staged: boolean }[], root: string | null = "/w") => ({
  branch: "main",
  upstream: null,
  changes,
  root,
});
vi.mock("../src/commands", () => ({
  scmIsRepo: () => answer("scm_is_repo", true),
  scmBranches: () => answer("scm_branches", []),
  scmStatus: () => answer("scm_status", status([])),
  scmLog: () => answer("scm_log", []),
  scmInit: () => answer("scm_init", null),
  scmStage: (_: string, files: string[]) => answer(`scm_stage ${files.join(",")}`, null),
  scmUnstage: (_: string, files: string[]) => answer(`scm_unstage ${files.join(",")}`, null),
  scmCommit: (_: string, m: string) => answer(`scm_commit ${m}`, "abc1234"),
  scmPush: () => answer("scm_push", null),
  scmPull: () => answer("scm_pull", null),
  scmFetch: () => answer("scm_fetch", null),
  scmShow: (_: string, file: string) => answer(`scm_show ${file}`, "at head\n"),
}));
const disk: Record<string, string> = {};
vi.mock("../src/platform", () => ({
  dialog: {},
  fs: {
    readTextFile: async (p: string) => {
      calls.push(`read ${p}`);
      if (p in disk) return disk[p];
      throw `No such file or directory: ${p}`;
    },
    exists: async (p: string) => p in disk,
  },
}));
const notices: string[] = [];
vi.mock("../src/lib/toast", () => ({
  appToast: { success: (m: string) => void notices.push(m), error: (m: string) => void notices.push(m) },
}));

// A page whose visibility the test sets.
const page = Object.assign(new EventTarget(), { visibilityState: "visible" });
(globalThis as Record<string, unknown>).document = page;
function setHidden(hidden: boolean) {
  page.visibilityState = hidden ? "hidden" : "visible";
  page.dispatchEvent(new Event("visibilitychange"));
}

// A fresh store per test and the poller the frame would make.
let poller: ScmPoller;
beforeEach(async () => {
  vi.useFakeTimers();
  calls.length = 0;
  notices.length = 0;
  held.clear();
  for (const k of Object.keys(hold)) delete hold[k];
  for (const k of Object.keys(answers)) delete answers[k];
  for (const k of Object.keys(disk)) delete disk[k];
  localStorage.clear();
  page.visibilityState = "visible";
  const { useScmStore, createScmPoller } = await import("../src/stores/scm");
  const { useEditorStore } = await import("../src/stores/editor");
  useScmStore.setState(useScmStore.getInitialState(), true);
  useEditorStore.setState(useEditorStore.getInitialState(), true);
  poller = createScmPoller();
});
afterEach(() => {
  poller.dispose();
  vi.useRealTimers();
});

async function started(root = "/w/p") {
  const { useScmStore, openChangeDiff } = await import("../src/stores/scm");
  const { useEditorStore } = await import("../src/stores/editor");
  useScmStore.getState().start(root);
  await vi.advanceTimersByTimeAsync(0);
  return { s: () => useScmStore.getState(), openChangeDiff, editor: () => useEditorStore.getState() };
}
const count = (cmd: string) => calls.filter((c) => c === cmd).length;

describe("polling", () => {
  test("a slow answer delays the next poll: polls never overlap; a refresh asked meanwhile runs once after", async () => {
    const { s } = await started();
    held.add("scm_status");
    await vi.advanceTimersByTimeAsync(2000);
    expect(count("scm_status")).toBe(2);
    void s().refresh();
    void s().refresh();
    await vi.advanceTimersByTimeAsync(10000);
    expect(count("scm_is_repo")).toBe(2);
    held.clear();
    hold.scm_status.shift()!.resolve(status([]));
    await vi.advanceTimersByTimeAsync(0);
    expect(count("scm_is_repo")).toBe(3);
    await vi.advanceTimersByTimeAsync(2000);
    expect(count("scm_is_repo")).toBe(4);
    s().stop();
  });

  test("a poll whose answers did not change notifies no one; a changed answer keeps the parts that did not change", async () => {
    const changes = [
      { path: "a.tex", status: "modified", staged: false },
      { path: "b.tex", status: "modified", staged: false },
      { path: "c.tex", status: "untracked", staged: false },
    ];
    answers.scm_status = status(changes);
    answers.scm_branches = [{ name: "main", isHead: true, isRemote: false }];
    answers.scm_log = [{ hash: "abc", message: "m", author: "a", date: "2026-01-01T00:00:00Z", email: "", parentHashes: [] }];
    const { s } = await started();
    const { useScmStore } = await import("../src/stores/scm");
    const first = s();
    expect(first.status?.changes).toHaveLength(3);
    let notified = 0;
    const unsubscribe = useScmStore.subscribe(() => void (notified += 1));
    await vi.advanceTimersByTimeAsync(3 * 2000);
    expect(count("scm_status")).toBe(4);
    expect([notified, s() === first]).toStrictEqual([0, true]);

    answers.scm_status = status([changes[0], { ...changes[1], staged: true }, changes[2]]);
    await vi.advanceTimersByTimeAsync(2000);
    const next = s();
    expect(notified).toBe(1);
    expect(next.status?.changes[1]).toStrictEqual({ path: "b.tex", status: "modified", staged: true });
    expect([next.status?.changes[0] === first.status?.changes[0], next.status?.changes[2] === first.status?.changes[2]]).toStrictEqual([true, true]);
    expect([next.log === first.log, next.branches === first.branches, next.status?.upstream === first.status?.upstream]).toStrictEqual([true, true, true]);
    unsubscribe();
    s().stop();
  });

  test("no poll while the page is hidden; showing it refreshes at once and polling goes on", async () => {
    const { s } = await started();
    setHidden(true);
    await vi.advanceTimersByTimeAsync(10000);
    expect(count("scm_is_repo")).toBe(1);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(count("scm_is_repo")).toBe(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(count("scm_is_repo")).toBe(3);
    s().stop();
    await vi.advanceTimersByTimeAsync(6000);
    setHidden(true);
    setHidden(false);
    await vi.advanceTimersByTimeAsync(6000);
    expect(count("scm_is_repo")).toBe(3);
  });

  test("disposed with the frame: no poll follows, showing the page polls nothing, the store's actions reach no poller", async () => {
    const { s } = await started();
    poller.dispose();
    setHidden(true);
    setHidden(false);
    s().start("/w/q");
    await s().refresh();
    await vi.advanceTimersByTimeAsync(10000);
    expect([count("scm_is_repo"), s().poller, poller.root()]).toStrictEqual([1, null, null]);
  });
});

describe("a repository that cannot be read", () => {
  test("failed polls wait longer and longer, a change in .git polls at once, an answer brings the 2 s pace back", async () => {
    const { pollDelay } = await import("../src/stores/scm");
    expect([1, 2, 3, 4, 5, 9].map(pollDelay)).toStrictEqual([4000, 8000, 16000, 30000, 30000, 30000]);
    answers.scm_status = new Error("状态迭代失败: 仓库的暂存区索引（.git/index）已损坏");
    const { s } = await started();
    expect([s().isRepo, s().checked, s().status, s().error]).toStrictEqual([true, true, null, "状态迭代失败: 仓库的暂存区索引（.git/index）已损坏"]);
    // 60 s after the first read: reads at 4, 12, 28 and 58 s, not thirty.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(count("scm_status")).toBe(5);
    poller.gitChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect(count("scm_status")).toBe(6);
    delete answers.scm_status;
    poller.gitChanged();
    await vi.advanceTimersByTimeAsync(0);
    expect([count("scm_status"), s().error]).toStrictEqual([7, null]);
    // Read again: back at the poll's pace, and a change in .git no longer adds reads.
    poller.gitChanged();
    await vi.advanceTimersByTimeAsync(2000);
    expect(count("scm_status")).toBe(8);
    s().stop();
  });

  test("nothing is known before the first answer: neither a repository nor a folder without one", async () => {
    held.add("scm_is_repo");
    const { s } = await started();
    expect([s().checked, s().isRepo]).toStrictEqual([false, false]);
    held.clear();
    hold.scm_is_repo.shift()!.resolve(false);
    await vi.advanceTimersByTimeAsync(0);
    expect([s().checked, s().isRepo]).toStrictEqual([true, false]);
    s().stop();
    expect(s().checked).toBe(false);
  });
});

describe("the activity bar's count", () => {
  test("follows every answer whichever view is shown, and clears when the project changes", async () => {
    const { useActivityStore } = await import("../src/stores/activity");
    const change = (path: string) => ({ path, status: "modified", staged: false });
    answers.scm_status = status(["a", "b", "c", "d", "e"].map(change));
    const { s } = await started();
    expect(useActivityStore.getState().scmBadge).toBe(5);
    answers.scm_status = status([change("a"), change("b")]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(useActivityStore.getState().scmBadge).toBe(2);
    answers.scm_is_repo = false;
    s().start("/w/other");
    expect(useActivityStore.getState().scmBadge).toBe(0);
    await vi.advanceTimersByTimeAsync(0);
    expect([s().isRepo, useActivityStore.getState().scmBadge]).toStrictEqual([false, 0]);
    s().stop();
  });
});

describe("a folder without repository", () => {
  test("its failing branch list is no error; with a repository the failure shows", async () => {
    answers.scm_is_repo = false;
    answers.scm_branches = new Error("打开仓库失败: Could not find a git repository");
    const { s } = await started();
    expect([s().isRepo, s().error, s().branches]).toStrictEqual([false, null, []]);
    // A repository whose reads fail is shown as a repository with that failure.
    answers.scm_is_repo = true;
    await s().refresh();
    expect([s().isRepo, s().error]).toStrictEqual([true, "打开仓库失败: Could not find a git repository"]);
    s().stop();
  });
});

describe("actions", () => {
  test("a stage while a push runs does nothing; the push's notice, then a refresh", async () => {
    const { s } = await started();
    held.add("scm_push");
    void s().push();
    expect(s().busy).toBe(true);
    await s().stage(["a.tex"]);
    await s().commit("msg");
    expect(calls.filter((c) => !c.startsWith("scm_is") && !/^scm_(branches|status|log)$/.test(c))).toStrictEqual(["scm_push"]);
    hold.scm_push[0].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect([s().busy, notices]).toStrictEqual([false, ["推送成功"]]);
  });

  test.each<[string, string, string]>([
    ["stage", "scm_stage a.tex", "暂存失败: boom"],
    ["unstage", "scm_unstage a.tex", "取消暂存失败: boom"],
    ["pull", "scm_pull", "拉取失败: boom"],
    ["fetch", "scm_fetch", "获取失败: boom"],
  ])("a failing %s shows its notice and frees busy", async (action, cmd, notice) => {
    const { s } = await started();
    answers[cmd] = new Error("boom");
    const run = s()[action as "stage"];
    await run(["a.tex"]);
    expect([notices, s().busy]).toStrictEqual([[notice], false]);
  });

  test("stageAll and unstageAll take the paths of their group; nothing without entries", async () => {
    answers.scm_status = status([
      { path: "a.tex", status: "modified", staged: true },
      { path: "b.tex", status: "modified", staged: false },
      { path: "c.tex", status: "untracked", staged: false },
    ]);
    const { s } = await started();
    await s().stageAll();
    await s().unstageAll();
    answers.scm_status = status([]);
    await s().refresh();
    await s().stageAll();
    expect(calls.filter((c) => c.includes("stage"))).toStrictEqual(["scm_stage b.tex,c.tex", "scm_unstage a.tex"]);
  });

  test("init: success notice and a refresh; failure notice", async () => {
    const { s } = await started();
    await s().init();
    expect(notices).toStrictEqual(["Git 仓库已初始化"]);
    answers.scm_init = new Error("denied");
    await s().init();
    expect(notices[1]).toBe("初始化失败: denied");
    s().stop();
    await s().init();
    expect(notices[2]).toBe("无法初始化：未找到工程根目录");
  });
});

describe("commit and the message history", () => {
  test("trimmed message, the hash's notice, one entry per message, at most 20, kept in local storage", async () => {
    const { s } = await started();
    expect(await s().commit("   ")).toBe(null);
    expect(notices).toStrictEqual(["请输入提交信息"]);
    s().setCommitMessage(" fix ");
    expect(await s().commit(" fix ")).toBe("abc1234");
    expect([s().commitMessage, notices[1]]).toStrictEqual(["", "已提交 abc1234"]);
    expect(calls).toContain("scm_commit fix");
    await s().commit("fix");
    expect(s().commitHistory).toStrictEqual(["fix"]);
    for (let i = 1; i <= 20; i++) await s().commit(`m${i}`);
    expect(s().commitHistory.length).toBe(20);
    expect(s().commitHistory.at(0)).toBe("m20");
    expect(s().commitHistory).not.toContain("fix");
    expect(JSON.parse(localStorage.getItem("quarn-studio:scm:commit-history")!)).toStrictEqual(s().commitHistory);
  });

  test("a failing commit keeps the message and tells why", async () => {
    const { s } = await started();
    answers["scm_commit x"] = new Error("nothing to commit");
    s().setCommitMessage("x");
    expect(await s().commit("x")).toBe(null);
    expect([s().commitMessage, s().committing, s().busy, notices]).toStrictEqual(["x", false, false, ["提交失败: nothing to commit"]]);
  });

  test("Alt+Up twice then Alt+Down once shows the newest; once more empties the box; unreadable storage is empty", async () => {
    // The history is read when the store is made.
    vi.resetModules();
    localStorage.setItem("quarn-studio:scm:commit-history", JSON.stringify(["new", "old", 3]));
    const { s } = await started();
    expect(s().commitHistory).toStrictEqual(["new", "old"]);
    s().historyNext();
    expect(s().historyIndex).toBe(-1);
    s().historyPrev();
    s().historyPrev();
    s().historyPrev();
    expect([s().historyIndex, s().commitMessage]).toStrictEqual([1, "old"]);
    s().historyNext();
    expect(s().commitMessage).toBe("new");
    s().historyNext();
    expect([s().historyIndex, s().commitMessage]).toStrictEqual([-1, ""]);
    vi.resetModules();
    localStorage.setItem("quarn-studio:scm:commit-history", "{not json");
    const again = await import("../src/stores/scm");
    expect(again.useScmStore.getState().commitHistory).toStrictEqual([]);
  });
});

describe("the comparison tab", () => {
  test("a file of a project below the work tree's root: HEAD text left, the file on disk right, once", async () => {
    answers.scm_status = status([{ path: "book\\chapter.tex", status: "modified", staged: false }], "/w");
    disk["/w/book/chapter.tex"] = "on disk\n";
    const { openChangeDiff, editor } = await started("/w/book");
    await openChangeDiff("book\\chapter.tex");
    await openChangeDiff("book/chapter.tex");
    expect(editor().tabs).toStrictEqual([
      {
        id: "diff:book/chapter.tex",
        path: "book/chapter.tex",
        name: "diff: chapter.tex",
        language: "latex",
        kind: "diff",
        dirty: false,
        originalContent: "at head\n",
        content: "on disk\n",
        savedContent: "on disk\n",
      },
    ]);
    expect(editor().activeTabId).toBe("diff:book/chapter.tex");
  });

  test("an open tab's text wins over the disk; a file gone on disk is empty; not in HEAD is an empty left side", async () => {
    answers["scm_show new.tex"] = new Error("not in HEAD");
    const { openChangeDiff, editor } = await started("/w");
    const { useEditorStore } = await import("../src/stores/editor");
    useEditorStore.setState({
      tabs: [{ id: "/w/a.tex", path: "/w/a.tex", name: "a.tex", dirty: true, content: "typed", savedContent: "", language: "latex" }],
    });
    disk["/w/new.tex"] = "fresh";
    await openChangeDiff("a.tex");
    await openChangeDiff("gone.tex");
    await openChangeDiff("new.tex");
    const sides = editor().tabs.filter((t) => t.kind).map((t) => [t.id, t.originalContent, t.content]);
    expect(sides).toStrictEqual([
      ["diff:a.tex", "at head\n", "typed"],
      ["diff:gone.tex", "at head\n", ""],
      ["diff:new.tex", "", "fresh"],
    ]);
    expect(notices).toStrictEqual([]);
  });
});

describe("display rules", () => {
  test.each<[string, string]>([
    ["modified", "M"],
    ["added", "A"],
    ["deleted", "D"],
    ["renamed", "R"],
    ["copied", "C"],
    ["untracked", "U"],
    ["ignored", "!"],
    ["conflict", "C"],
    ["unknown", "?"],
    ["typechange", "?"],
  ])("%s shows %s", async (word, letter) => {
    const { statusMark } = await import("../src/lib/scmPaths");
    expect(statusMark(word).letter).toBe(letter);
  });

  test("relative times", async () => {
    const { relativeTime } = await import("../src/views/scm/rules");
    const now = Date.parse("2026-03-10T12:00:00Z");
    const ago = (ms: number) => relativeTime(new Date(now - ms).toISOString(), now);
    expect([
      ago(-86400000),
      ago(59000),
      ago(60000),
      ago(3599000),
      ago(3600000),
      ago(86399000),
      ago(86400000),
      ago(6.9 * 86400000),
    ]).toStrictEqual(["刚刚", "刚刚", "1 分钟前", "59 分钟前", "1 小时前", "23 小时前", "1 天前", "6 天前"]);
    expect(relativeTime("2026-02-01T12:00:00Z", now)).toBe(new Date("2026-02-01T12:00:00Z").toLocaleDateString("zh-CN", { month: "short", day: "numeric" }));
    expect(relativeTime("garbage-date-text", now)).toBe("garbage-da");
  });

  test("the explorer's marks join change paths with the work tree's root; the unstaged change wins", async () => {
    const { changeMarks } = await import("../src/lib/scmPaths");
    const st = status(
      [
        { path: "book/a.tex", status: "added", staged: true },
        { path: "book/a.tex", status: "modified", staged: false },
        { path: "top.tex", status: "deleted", staged: true },
      ],
      "/w",
    );
    expect([...changeMarks(st, "/w/book")]).toStrictEqual([
      ["/w/book/a.tex", "modified"],
      ["/w/top.tex", "deleted"],
    ]);
    expect([...changeMarks({ ...st, root: undefined }, "/p")][0]).toStrictEqual(["/p/book/a.tex", "modified"]);
  });
});
