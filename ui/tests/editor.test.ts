// The editor store's tab rules against a file system and a dialog in memory:
// opening (language, never-as-text, non-text content), closing with and
// without a question, the one save-or-ask path, external changes, and what
// the tree half takes from the open project.
import { beforeEach, describe, expect, test, vi } from "vitest";

const files = new Map<string, string>();
const failWrites = new Set<string>();
const writes: string[] = [];
const asked: { message: string; options: Record<string, unknown> }[] = [];
const answers: (boolean | null)[] = [];
const notices: [string, string][] = [];
// The notice ids given with them (the notice library shows one notice per id).
const noticeIds: (string | number | undefined)[] = [];

vi.mock("../src/platform", () => ({
  fs: {
    readTextFile: async (p: string) => {
      if (!files.has(p)) throw new Error(`No such file or directory: ${p}`);
      return files.get(p)!;
    },
    writeTextFile: async (p: string, text: string) => {
      if (failWrites.has(p)) throw new Error("forbidden path");
      writes.push(p);
      files.set(p, text);
    },
    readDir: async () => [],
  },
  dialog: {
    question: async (message: string, options: Record<string, unknown>) => {
      asked.push({ message, options });
      return answers.length ? answers.shift()! : null;
    },
    ask: async (message: string, options: Record<string, unknown>) => {
      asked.push({ message, options });
      return (answers.length ? answers.shift() : null) === true;
    },
  },
  window: {},
  webview: {},
  path: {},
}));
vi.mock("../src/lib/toast", () => {
  const kind = (k: string) => (m: string, o?: { id?: string | number }) => {
    notices.push([k, m]);
    noticeIds.push(o?.id);
  };
  return {
    appToast: { success: kind("success"), error: kind("error"), warning: kind("warning"), message: kind("message"), info: kind("info") },
  };
});

const { useEditorStore, saveOrAsk, languageOf, isNeverText, saveBeforeProjectSwitch } = await import("../src/stores/editor");
const { extOf: extensionOf } = await import("../src/lib/tree");
const store = () => useEditorStore.getState();
const node = (name: string, ext = extensionOf(name)) => ({ path: `/p/${name}`, name, isDir: false, ext });
const ids = () => store().tabs.map((t) => t.id);

beforeEach(() => {
  files.clear();
  failWrites.clear();
  writes.length = 0;
  asked.length = 0;
  answers.length = 0;
  notices.length = 0;
  noticeIds.length = 0;
  store().resetForClosedProject();
});

describe("languages and the never-as-text list", () => {
  test.each([
    ["tex", "latex"],
    ["CLS", "latex"],
    ["dtx", "latex"],
    ["cbx", "latex"],
    ["bib", "bibtex"],
    ["toml", "toml"],
    ["json", "json"],
    ["md", "markdown"],
    ["py", "python"],
    ["bash", "shell"],
    ["yml", "yaml"],
    ["html", "html"],
    ["css", "css"],
    ["cjs", "javascript"],
    ["mts", "typescript"],
    ["xml", "xml"],
    ["log", "plaintext"],
    [undefined, "plaintext"],
  ])("%s → %s", (ext, language) => expect(languageOf(ext)).toBe(language));

  test.each([
    ["png", true],
    ["JPG", true],
    ["woff2", true],
    ["7z", true],
    ["pdf", true],
    ["tex", false],
    ["svg", false],
    [undefined, false],
  ])("never as text: %s → %s", (ext, never) => expect(isNeverText(ext)).toBe(never));

});

describe("openFile", () => {
  test("a file opens once, with its language, active and selected", async () => {
    files.set("/p/refs.bib", "@book{k, title={T}}\n");
    await store().openFile(node("refs.bib"));
    await store().openFile(node("refs.bib"));
    expect(ids()).toEqual(["/p/refs.bib"]);
    expect(store().tabs[0]).toMatchObject({ name: "refs.bib", language: "bibtex", dirty: false, content: "@book{k, title={T}}\n" });
    expect(store().activeTabId).toBe("/p/refs.bib");
    expect(store().selectedPaths).toEqual(["/p/refs.bib"]);
  });

  test("two opens of the same file at once still give one tab", async () => {
    files.set("/p/a.tex", "a");
    await Promise.all([store().openFile(node("a.tex")), store().openFile(node("a.tex"))]);
    expect(ids()).toEqual(["/p/a.tex"]);
  });

  test.each<[string, string | undefined, [string, string] | null]>([
    ["image.png", "x", ["warning", "不支持以文本方式打开：image.png"]],
    ["broken.tex", "a\uFFFDb", ["warning", "文件 broken.tex 包含非文本内容，无法以文本方式打开"]],
    ["gone.tex", undefined, ["error", "打开文件失败: No such file or directory: /p/gone.tex"]],
  ])("%s is refused", async (name, text, notice) => {
    if (text !== undefined) files.set(`/p/${name}`, text);
    const opening = store().openFile(node(name));
    store().requestReveal(`/p/${name}`, 3);
    await opening;
    expect(ids()).toEqual([]);
    expect(notices).toEqual([notice]);
    // A line asked for while the file was read is not kept for a later opening.
    if (name !== "image.png") expect(store().revealRequest).toBeNull();
  });

  test("folders are ignored; a PDF goes to the preview", async () => {
    await store().openFile({ path: "/p/sub", name: "sub", isDir: true });
    await store().openFile(node("out.pdf"));
    expect(ids()).toEqual([]);
    const { useUiStore } = await import("../src/stores/ui");
    expect(useUiStore.getState().viewMode).toBe("pdf-preview");
    expect(store().selectedPath).toBe("/p/out.pdf");
  });
});

async function openAll(...names: string[]) {
  for (const n of names) {
    files.set(`/p/${n}`, `text of ${n}`);
    await store().openFile(node(n));
  }
}

describe("closeTab", () => {
  test("closing the active tab activates the last tab, not its neighbour", async () => {
    await openAll("a.tex", "b.tex", "c.tex");
    store().setActiveTab("/p/a.tex");
    await store().closeTab("/p/a.tex");
    expect(store().activeTabId).toBe("/p/c.tex");
    await store().closeTab("/p/b.tex");
    expect(store().activeTabId).toBe("/p/c.tex");
    await store().closeTab("/p/c.tex");
    expect(store().activeTabId).toBeNull();
  });

  test.each<[string, boolean | null, boolean, string | null]>([
    ["保存 writes and closes", true, false, "edited"],
    ["不保存 closes without writing", false, false, "text of a.tex"],
    ["a dismissed question keeps the tab", null, true, "text of a.tex"],
  ])("%s", async (_name, answer, kept, onDisk) => {
    await openAll("a.tex");
    store().updateBuffer("/p/a.tex", "edited");
    answers.push(answer);
    await store().closeTab("/p/a.tex");
    expect(asked).toEqual([
      {
        message: "“a.tex”有未保存的更改，是否保存？",
        options: { title: "未保存的更改", kind: "warning", okLabel: "保存", cancelLabel: "不保存" },
      },
    ]);
    expect(ids()).toEqual(kept ? ["/p/a.tex"] : []);
    expect(files.get("/p/a.tex")).toBe(onDisk);
  });

  test("a failed save keeps the tab and its edits", async () => {
    await openAll("a.tex");
    store().updateBuffer("/p/a.tex", "edited");
    failWrites.add("/p/a.tex");
    answers.push(true);
    await store().closeTab("/p/a.tex");
    expect(ids()).toEqual(["/p/a.tex"]);
    expect(store().tabs[0]).toMatchObject({ dirty: true, content: "edited" });
    expect(notices).toEqual([["error", "保存失败: 未能写入“a.tex”。请确认它所在的文件夹还在、可以写入且磁盘未满，然后再保存一次。详情: forbidden path"]]);
  });

  test("forced, or clean: no question", async () => {
    await openAll("a.tex", "b.tex");
    store().updateBuffer("/p/a.tex", "edited");
    await store().closeTab("/p/a.tex", true);
    await store().closeTab("/p/b.tex");
    expect(asked).toEqual([]);
    expect(writes).toEqual([]);
    expect(ids()).toEqual([]);
  });

  test("a second close while the question is shown does not ask again", async () => {
    await openAll("a.tex");
    store().updateBuffer("/p/a.tex", "edited");
    answers.push(false);
    await Promise.all([store().closeTab("/p/a.tex"), store().closeTab("/p/a.tex")]);
    expect(asked).toHaveLength(1);
    expect(ids()).toEqual([]);
  });
});

describe("editing and saving", () => {
  test("typing back to the saved text clears the dirty mark", async () => {
    await openAll("a.tex");
    store().updateBuffer("/p/a.tex", "text of a.tex!");
    expect(store().tabs[0].dirty).toBe(true);
    store().updateBuffer("/p/a.tex", "text of a.tex");
    expect(store().tabs[0].dirty).toBe(false);
  });

  test("only file tabs are written", async () => {
    useEditorStore.setState({
      tabs: [{ id: "d", path: "/p/a.tex", name: "a.tex", dirty: true, content: "x", savedContent: "", language: "latex", kind: "diff" }],
    });
    expect(await store().saveTab("d")).toBe(true);
    expect(writes).toEqual([]);
  });
});

describe("save or ask, for the close flow and a project switch", () => {
  const QUIT = { title: "未保存的更改", message: "有文件未能保存。仍要退出吗？未保存的更改将丢失。", okLabel: "仍然退出", cancelLabel: "取消" };

  test("everything saved: go on without a question", async () => {
    await openAll("a.tex", "b.tex");
    store().updateBuffer("/p/a.tex", "A");
    store().updateBuffer("/p/b.tex", "B");
    expect(await saveOrAsk({ allTabs: true, ifSaveFails: QUIT })).toBe(true);
    expect(writes).toEqual(["/p/a.tex", "/p/b.tex"]);
    expect(asked).toEqual([]);
  });

  test.each<[string, boolean | null, boolean]>([
    ["the OK button gives the edits up", true, true],
    ["the cancel button stops", false, false],
    ["a dismissed question stops", null, false],
  ])("a failed save asks: %s", async (_n, answer, goOn) => {
    await openAll("a.tex", "b.tex");
    store().updateBuffer("/p/a.tex", "A");
    store().updateBuffer("/p/b.tex", "B");
    failWrites.add("/p/a.tex");
    answers.push(answer);
    expect(await saveOrAsk({ allTabs: true, ifSaveFails: QUIT })).toBe(goOn);
    // The other file was still saved.
    expect(writes).toEqual(["/p/b.tex"]);
    expect(asked.map((a) => a.message)).toEqual([QUIT.message]);
  });

  test("a project switch saves everything and stops, without a question, when a save fails", async () => {
    await openAll("a.tex", "b.tex");
    store().updateBuffer("/p/a.tex", "A");
    store().updateBuffer("/p/b.tex", "B");
    failWrites.add("/p/a.tex");
    expect(await saveBeforeProjectSwitch()).toBe(false);
    expect(writes).toEqual(["/p/b.tex"]);
    expect(asked).toEqual([]);
    failWrites.clear();
    expect(await saveBeforeProjectSwitch()).toBe(true);
    expect(writes).toEqual(["/p/b.tex", "/p/a.tex"]);
  });
});

describe("external changes", () => {
  test("a clean tab is reloaded, a dirty one keeps its edits with a notice, a vanished one closes", async () => {
    await openAll("clean.tex", "dirty.tex", "gone.tex", "other.tex");
    store().updateBuffer("/p/dirty.tex", "my edit");
    files.set("/p/clean.tex", "new text");
    files.set("/p/dirty.tex", "their edit");
    files.delete("/p/gone.tex");
    await store().onExternalChange(["/p/clean.tex", "/p/dirty.tex", "/p/gone.tex"], "/p");
    expect(ids()).toEqual(["/p/clean.tex", "/p/dirty.tex", "/p/other.tex"]);
    expect(store().tabs[0]).toMatchObject({ content: "new text", savedContent: "new text", dirty: false });
    expect(store().tabs[1]).toMatchObject({ content: "my edit", dirty: true });
    expect(notices).toEqual([["message", "文件已被外部修改: dirty.tex"]]);
    expect(asked).toEqual([]);
  });

  test("changes reported again while a dirty tab's notice shows replace it rather than add one", async () => {
    await openAll("a.tex", "b.tex");
    store().updateBuffer("/p/a.tex", "mine");
    store().updateBuffer("/p/b.tex", "mine too");
    await store().onExternalChange(["/p/a.tex"], "/p");
    await store().onExternalChange(["/p/a.tex", "/p/b.tex"], "/p");
    expect(notices.map(([, m]) => m)).toEqual(["文件已被外部修改: a.tex", "文件已被外部修改: a.tex", "文件已被外部修改: b.tex"]);
    expect(noticeIds[0]).toBeDefined();
    expect(noticeIds[1]).toBe(noticeIds[0]);
    expect(noticeIds[2]).not.toBe(noticeIds[0]);
  });

  test("edits made while the file is read again win", async () => {
    await openAll("a.tex");
    files.set("/p/a.tex", "theirs");
    const change = store().onExternalChange(["/p/a.tex"], "/p");
    store().updateBuffer("/p/a.tex", "mine");
    await change;
    expect(store().tabs[0]).toMatchObject({ content: "mine", dirty: true });
  });

  test("a file that stopped being text closes its tab instead of showing the decoded bytes", async () => {
    await openAll("a.tex");
    files.set("/p/a.tex", "\uFFFD\uFFFD");
    await store().onExternalChange(["/p/a.tex"], "/p");
    expect(ids()).toEqual([]);
    expect(notices).toEqual([["warning", "文件 a.tex 包含非文本内容，无法以文本方式打开"]]);
  });
});

test("reveal requests carry the time; a project switch clears tabs, selection and the request", async () => {
  await openAll("a.tex");
  const before = Date.now();
  store().requestReveal("/p/a.tex", 12);
  expect(store().revealRequest).toMatchObject({ path: "/p/a.tex", line: 12 });
  expect(store().revealRequest!.nonce).toBeGreaterThanOrEqual(before);
  store().resetForClosedProject();
  expect(store()).toMatchObject({ tabs: [], activeTabId: null, revealRequest: null, selectedPaths: [], selectedPath: null });
});

describe("the tree and the open project", () => {
  test("the root node shows the project's name; importing files needs an open project", async () => {
    const { useProjectStore } = await import("../src/stores/project");
    useProjectStore.setState({ root: null, name: null });
    await store().importFilesInto("/p", ["/x/a.tex"]);
    expect(notices).toStrictEqual([["error", "未打开工程"]]);
    useProjectStore.setState({ root: "/p", name: "论文" });
    await store().loadTree("/p");
    expect(store().tree[0]).toMatchObject({ path: "/p", name: "论文", isDir: true });
  });
});
