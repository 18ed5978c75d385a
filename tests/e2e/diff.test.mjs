// The document comparison in Chromium against `quarn-studio --headless
// --test-hooks` with the real comparison engine: picking the two documents
// (queued dialog answers), the stage card with its timer, the completed card,
// the result tab's blocks and read-only source, export in three modes, writing
// into the project with a new build target, refusals, cancelling (button and
// closing the tab), text rendered as text, a 1 MB pair, and 10,000 blocks kept
// virtual.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { call } from "./harness.mjs";
import { openProject, shot, startGuarded } from "./workspace.mjs";

const queue = (page, answer) => call(page, "plugin:test|dialog_push", { answer });

const OLD = String.raw`\documentclass{article}
\begin{document}
\section{引言}
旧的研究方法需要很多步骤。We measure things with care.

这一段保持不变，用于检查相同的块。

The results were good <img src=x onerror="window.__pwned=1">.
\end{document}
`;
const NEW = String.raw`\documentclass{article}
\begin{document}
\section{引言}
新的研究方法只需要少量步骤。We measure many things with great care.

这一段保持不变，用于检查相同的块。

The results were very good <img src=x onerror="window.__pwned=1"> indeed.

A new closing paragraph.
\end{document}
`;

const QUARN_TOML = `[package]
name = "demo"
version = "0.1.0"

[[bin]]
name = "main"
path = "main.tex"

[custom]
note = "保留这一表"
`;

// A pair of documents of about `bytes` each: numbered paragraphs of words, the
// new one with every seventh paragraph changed and every thirteenth dropped.
function documentPair(bytes) {
  const words = "alpha beta gamma delta measure result method value careful study theory data paper model".split(" ");
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
  const paras = [];
  let size = 0;
  while (size < bytes) {
    const n = 15 + (next() % 16);
    const p = Array.from({ length: n }, () => words[next() % words.length]).join(" ") + ` ${paras.length}.`;
    paras.push(p);
    size += p.length + 2;
  }
  const doc = (ps) => `\\documentclass{article}\n\\begin{document}\n${ps.join("\n\n")}\n\\end{document}\n`;
  const changed = paras
    .map((p, i) => (i % 7 === 0 ? p.replace("alpha", "omega") + " Added words here." : p))
    .filter((_, i) => i % 13 !== 5);
  return [doc(paras), doc(changed)];
}

describe("document comparison", () => {
  let app, browser, page, dir, problems;
  const wf = () =>
    page.evaluate(() => {
      const { useDiffWorkflowStore, useEditorStore } = window.__QUARN_TEST__.stores;
      const tab = useEditorStore.getState().tabs.find((t) => t.id === useEditorStore.getState().activeTabId);
      const w = tab?.diffWorkflowId ? useDiffWorkflowStore.getState().workflows[tab.diffWorkflowId] : null;
      return w && { id: w.id, status: w.status, stats: w.stats, output: w.output, blocks: w.parsedBlocks.length, error: w.error, options: w.options };
    });
  // The blocks the run's final record brought equal what parse_dif_output answers for its output.
  const blocksAsParsed = (id) =>
    page.evaluate(async (id) => {
      const { stores, commands } = window.__QUARN_TEST__;
      const w = stores.useDiffWorkflowStore.getState().workflows[id];
      const parsed = await commands.parseDifOutput(w.output);
      return { same: JSON.stringify(parsed) === JSON.stringify(w.parsedBlocks), count: parsed.length };
    }, id);
  const toast = (text) => page.locator("[data-sonner-toast]").filter({ hasText: text }).first();
  // The text of a file once it exists (an export's notice may still show from the one before).
  const written = async (file) => {
    for (let i = 0; i < 100 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 100));
    return fs.readFileSync(file, "utf8");
  };

  async function pickDocs(oldPath, newPath) {
    await queue(page, oldPath);
    await page.getByRole("button", { name: "打开旧版（基准）文件…" }).click();
    await page.getByTestId("diff-doc-old").waitFor();
    await queue(page, newPath);
    await page.getByRole("button", { name: "打开新版（修订）文件…" }).click();
    await page.getByTestId("diff-doc-new").waitFor();
  }

  before(async () => {
    ({ app, browser, page, problems } = await startGuarded());
    const [bigOld, bigNew] = documentPair(1024 * 1024);
    const [hugeOld, hugeNew] = documentPair(4 * 1024 * 1024);
    dir = await openProject(page, app, {
      "quarn.toml": QUARN_TOML,
      "main.tex": "\\documentclass{article}\\begin{document}x\\end{document}\n",
      "paper-old.tex": OLD,
      "paper-new.tex": NEW,
      "scratch.tex": "unrelated\n",
      "notes.tex": "unrelated too\n",
      "big-old.tex": bigOld,
      "big-new.tex": bigNew,
      "huge-old.tex": hugeOld,
      "huge-new.tex": hugeNew,
    });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("from the strip: pick, compare with the stage card, completed counts, blocks and the read-only source", async () => {
    await page.getByTestId("comparison-strip").getByRole("button", { name: "文档对比" }).click();
    await page.getByText("选择文件并对比").waitFor();
    // The back end's defaults arrived: the values it accepts.
    assert.deepEqual((await wf()).options, {
      markupType: "underline",
      subtype: "safe",
      mathMarkup: 3,
      additionsOnly: true,
      appendSafecmd: [],
      excludeSafecmd: [],
    });
    await pickDocs(`${dir}/paper-old.tex`, `${dir}/paper-new.tex`);
    await page.getByText("旧版  paper-old.tex").waitFor();
    await page.getByRole("button", { name: /对比选项/ }).click();
    await page.getByPlaceholder("例如：myCommand, anotherCmd").fill("foo, bar");
    assert.deepEqual((await wf()).options.appendSafecmd, ["foo", "bar"]);
    assert.equal(await page.getByPlaceholder("例如：myCommand, anotherCmd").inputValue(), "foo, bar");
    await shot(page, "diff-setup");

    await page.getByRole("button", { name: "开始对比" }).click();
    await page.getByTestId("diff-completed").waitFor({ timeout: 30000 });
    const w = await wf();
    assert.equal(w.status, "completed");
    assert.ok(w.stats.insertBlocks > 0 && w.stats.matchBlocks > 0, JSON.stringify(w.stats));
    assert.deepEqual(await blocksAsParsed(w.id), { same: true, count: w.blocks });
    const card = await page.getByTestId("diff-completed").innerText();
    assert.match(card, new RegExp(`\\+${w.stats.insertBlocks} 新增 −${w.stats.deleteBlocks} 删除 =${w.stats.matchBlocks} 相同\\s+耗时 \\d\\d:\\d\\d`));
    await page.getByRole("button", { name: /对比选项/ }).click();
    await shot(page, "diff-completed");

    await page.getByRole("button", { name: "查看结果" }).click();
    await page.getByTestId("diff-blocks").waitFor();
    const counts = await page.getByTestId("diff-counts").innerText();
    assert.match(counts, new RegExp(`块总数：${w.blocks}`));
    // Blocks coloured by kind, segments as text: the markup in the document is shown, never run.
    const insert = page.locator('[data-kind="insert"]').first();
    assert.match(await insert.evaluate((e) => getComputedStyle(e).borderLeftColor), /rgb\(\d+, 1\d\d, \d+\)|oklch/);
    const text = await page.getByTestId("diff-blocks").textContent();
    assert.ok(text.includes('<img src=x onerror="window.__pwned=1">'), text);
    assert.equal(await page.locator("[data-testid=diff-blocks] img").count(), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await shot(page, "diff-blocks");
    await page.getByRole("button", { name: "切换到亮色" }).click();
    await shot(page, "diff-blocks-light");
    await page.getByRole("button", { name: "切换到暗色" }).click();

    await page.getByRole("tab", { name: "仅新增" }).click();
    await page.locator("[data-testid=diff-result-source] .view-line").first().waitFor();
    const readOnly = await page.evaluate(async () => {
      const monaco = await window.__QUARN_TEST__.monaco();
      const ed = monaco.editor.getEditors().find((e) => e.getModel()?.getValue().includes("\\begin{document}"));
      return ed && { readOnly: ed.getOption(monaco.editor.EditorOption.readOnly), language: ed.getModel().getLanguageId() };
    });
    assert.deepEqual(readOnly, { readOnly: true, language: "latex" });
  });

  test("the source view stays when the explorer deletes or renames an unrelated file", async () => {
    const sourceText = () =>
      page.evaluate(() => document.querySelector("[data-testid=diff-result-source] .view-lines")?.textContent ?? "");
    assert.match(await sourceText(), /documentclass/);
    // The explorer's own actions (its menu and keys call them), run while the
    // result tab stays in front.
    const explorer = (action, p, arg) =>
      page.evaluate(
        async ({ action, p, arg }) => {
          const { useEditorStore } = window.__QUARN_TEST__.stores;
          const find = (nodes) => nodes.flatMap((n) => (n.path === p ? [n] : find(n.children ?? [])));
          const node = find(useEditorStore.getState().tree)[0];
          if (action === "delete") await useEditorStore.getState().deleteNodes([node]);
          else await useEditorStore.getState().commitRename(node, arg);
        },
        { action, p, arg },
      );
    await call(page, "plugin:test|dialog_push", { answer: true });
    await explorer("delete", `${dir}/scratch.tex`);
    await toast("已删除: scratch.tex").waitFor();
    assert.ok(!fs.existsSync(path.join(dir, "scratch.tex")));
    await explorer("rename", `${dir}/notes.tex`, "notes-renamed.tex");
    assert.ok(fs.existsSync(path.join(dir, "notes-renamed.tex")));
    // The result tab is still shown, with its text, in its editor.
    assert.equal(await page.getByTestId("diff-result").getAttribute("data-view"), "source");
    await page.locator("[data-testid=diff-result-source] .view-line").first().waitFor();
    assert.match(await sourceText(), /documentclass/);
    const model = await page.evaluate(async () => {
      const monaco = await window.__QUARN_TEST__.monaco();
      const ed = monaco.editor.getEditors().find((e) => e.getModel()?.getValue().includes("\\begin{document}"));
      return ed ? ed.getModel().isDisposed() : "no editor";
    });
    assert.equal(model, false);
    await shot(page, "diff-source-after-delete");
  });

  test("export: current view in the source view goes through the back end; full and deletions-only", async () => {
    const output = (await page.evaluate(() => {
      const { useEditorStore } = window.__QUARN_TEST__.stores;
      return useEditorStore.getState().tabs.find((t) => t.kind === "diff-result").diffResult.output;
    }));
    const additions = path.join(app.home, "out-additions.tex");
    await queue(page, additions);
    await page.getByTestId("diff-result").getByRole("button", { name: "另存为" }).click();
    await toast("导出成功").waitFor();
    assert.equal(await written(additions), output);

    const deletions = path.join(app.home, "sub", "out-deletions.tex");
    fs.mkdirSync(path.dirname(deletions));
    await queue(page, deletions);
    await page.getByTestId("diff-result").getByRole("button", { name: "导出方式" }).click();
    await page.getByRole("menuitem", { name: "仅删除" }).click();
    await toast("导出成功").waitFor();
    const removed = await written(deletions);
    assert.notEqual(removed, output);
    assert.ok(!removed.includes("\\textcolor{red}{"), removed);

    await page.getByRole("tab", { name: "滚动对比" }).click();
    const full = path.join(app.home, "out-full.tex");
    await queue(page, full);
    await page.getByTestId("diff-result").getByRole("button", { name: "导出方式" }).click();
    await page.getByRole("menuitem", { name: "完整 DIF" }).click();
    await toast("导出成功").waitFor();
    assert.equal(await written(full), output);
  });

  test("写入工程 with registration writes the file and a new [[bin]], keeping quarn.toml's other tables", async () => {
    await page.getByRole("tab", { name: "文档对比" }).click();
    await page.getByRole("button", { name: "写入工程" }).click();
    const dialog = page.getByTestId("diff-save-dialog");
    assert.equal(await dialog.getByLabel("文件名").inputValue(), "paper-old-diff.tex");
    await dialog.getByLabel("目标目录").fill("out");
    await dialog.getByRole("checkbox").check();
    await shot(page, "diff-save-dialog");
    await dialog.getByRole("button", { name: "保存" }).click();
    await page.getByText("确认重写 quarn.toml？").waitFor();
    await page.getByRole("button", { name: "确认保存" }).click();
    await toast("已写入工程").waitFor();
    const output = (await wf()).output;
    assert.equal(fs.readFileSync(path.join(dir, "out", "paper-old-diff.tex"), "utf8"), output);
    const toml = fs.readFileSync(path.join(dir, "quarn.toml"), "utf8");
    assert.match(toml, /name = "paper-old-diff"\s*\npath = "out\/paper-old-diff.tex"/);
    assert.match(toml, /name = "main"/);
    assert.match(toml, /\[custom\]\s*\nnote = "保留这一表"/);
    // The explorer re-reads the folder (after the toast, on a busy machine):
    // the new file comes into its tree.
    await page.waitForFunction((p) => {
      const walk = (nodes) => nodes.some((n) => n.path === p || walk(n.children ?? []));
      return walk(window.__QUARN_TEST__.stores.useEditorStore.getState().tree);
    }, `${dir}/out/paper-old-diff.tex`, { timeout: 10_000 });

    // "打开" opens the written file.
    await toast("已写入工程").getByRole("button", { name: "打开" }).click();
    await page.waitForFunction((p) => window.__QUARN_TEST__.stores.useEditorStore.getState().activeTabId === p, `${dir}/out/paper-old-diff.tex`);
  });

  test("the compile view follows the page's own changes of quarn.toml without 刷新", async () => {
    const stores = (fn) => page.evaluate(fn);
    const engineLine = () => page.getByTestId("compile-view").getByText(/^(pdflatex|xelatex|lualatex)$/).first().innerText();
    // 写入工程 registered a target in the test before: the compile view has it.
    await stores(() => window.__QUARN_TEST__.stores.useUiStore.getState().openCompile());
    const target = page.getByTestId("compile-target");
    await target.waitFor();
    const names = await target.locator("option").allInnerTexts();
    assert.ok(names.some((n) => n.includes("paper-old-diff")), names.join(" | "));
    assert.equal(await engineLine(), "pdflatex");

    // The project settings set the engine: the compile view names it.
    await stores(() => window.__QUARN_TEST__.stores.useUiStore.getState().openSettings("project"));
    const tex = page.locator("label").filter({ has: page.getByText("tex", { exact: true }) }).getByRole("textbox");
    await tex.fill("xelatex");
    await call(page, "plugin:test|dialog_push", { answer: true });
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await toast("已保存 quarn.toml").waitFor();
    assert.match(fs.readFileSync(path.join(dir, "quarn.toml"), "utf8"), /\[tools\]\s*\ntex = "xelatex"/);
    await stores(() => window.__QUARN_TEST__.stores.useUiStore.getState().openCompile());
    await page.getByTestId("compile-view").getByText("xelatex", { exact: true }).waitFor({ timeout: 5000 });
    await shot(page, "diff-compile-after-write");
    await stores(() => window.__QUARN_TEST__.stores.useUiStore.getState().closeCompile());
  });

  test("a target leaving the project is refused and nothing is written", async () => {
    await page.getByRole("tab", { name: "文档对比" }).click();
    for (const directory of ["../outside", path.join(app.home, "abs")]) {
      const before = fs.readFileSync(path.join(dir, "quarn.toml"), "utf8");
      await page.getByRole("button", { name: "写入工程" }).click();
      const dialog = page.getByTestId("diff-save-dialog");
      await dialog.getByLabel("目标目录").fill(directory);
      await dialog.getByRole("checkbox").uncheck();
      await dialog.getByRole("button", { name: "保存" }).click();
      await toast("写入工程失败: ").waitFor();
      await page.evaluate(() => window.__QUARN_TEST__.toast.dismiss());
      assert.equal(fs.readFileSync(path.join(dir, "quarn.toml"), "utf8"), before);
    }
    assert.ok(!fs.existsSync(path.join(path.dirname(dir), "outside")));
    assert.ok(!fs.existsSync(path.join(app.home, "abs")));
  });

  test("a 1 MB pair compares end to end in the page", async () => {
    await page.getByRole("button", { name: "新建对比" }).click();
    await pickDocs(`${dir}/big-old.tex`, `${dir}/big-new.tex`);
    const started = Date.now();
    await page.getByRole("button", { name: "开始对比" }).click();
    await page.getByTestId("diff-progress").waitFor();
    await shot(page, "diff-progress");
    await page.getByTestId("diff-completed").waitFor({ timeout: 120000 });
    const w = await wf();
    assert.ok(w.output.length > 900 * 1024, String(w.output.length));
    assert.ok(w.stats.insertBlocks > 500, JSON.stringify(w.stats));
    await page.waitForFunction((id) => window.__QUARN_TEST__.stores.useDiffWorkflowStore.getState().workflows[id].parsedBlocks.length > 0, w.id);
    console.log(`1 MB pair: ${Date.now() - started} ms from 开始对比 to the blocks`);
    const check = await blocksAsParsed(w.id);
    assert.ok(check.same && check.count > 1000, JSON.stringify(check));
  });

  // Runs `act` in the page as soon as the first stage record of the active
  // comparison tab's run has arrived (the back end has registered the task).
  const onFirstStage = (act) =>
    page.evaluate((act) => {
      const { useDiffWorkflowStore, useEditorStore } = window.__QUARN_TEST__.stores;
      const id = useEditorStore.getState().tabs.find((t) => t.id === useEditorStore.getState().activeTabId).diffWorkflowId;
      const stop = useDiffWorkflowStore.subscribe((s) => {
        const stage = s.workflows[id]?.progress?.stage;
        if (!stage || stage === "started") return;
        stop();
        if (act === "click") document.querySelector("[data-testid=diff-progress] button").click();
        else void useEditorStore.getState().closeTab(id);
      });
      return id;
    }, act);

  test("cancel shows 对比已取消 and the back end saw cancel_diff; closing a running tab cancels it", async () => {
    await page.getByRole("button", { name: "新建对比" }).click();
    await pickDocs(`${dir}/huge-old.tex`, `${dir}/huge-new.tex`);
    const seen = app.count("cancel requested for comparison");
    await onFirstStage("click");
    await page.getByRole("button", { name: "开始对比" }).click();
    await toast("对比已取消").waitFor();
    const w = await wf();
    assert.equal(w.status, "idle");
    assert.equal(w.output, "");
    assert.equal(await page.getByTestId("diff-progress").count(), 0);
    await app.waitFor(() => app.count("cancel requested for comparison") === seen + 1, "the back end's cancel");

    // Closing the tab of a running comparison.
    const id = await onFirstStage("close");
    await page.getByRole("button", { name: "开始对比" }).click();
    await app.waitFor(() => app.count("cancel requested for comparison") === seen + 2, "the cancel of the closed tab");
    assert.equal(await page.evaluate((id) => window.__QUARN_TEST__.stores.useDiffWorkflowStore.getState().workflows[id], id), undefined);
    assert.equal(await page.evaluate((id) => window.__QUARN_TEST__.stores.useEditorStore.getState().tabs.some((t) => t.id === id), id), false);
  });

  test("10,000 blocks scroll with fewer than 100 rows drawn", async () => {
    const body = Array.from({ length: 5000 }, (_, i) => `Paragraph ${i} stays.\n\n\\textcolor{red}{Paragraph ${i} is new <b>bold?</b>.}\n`).join("\n");
    const marked = `\\documentclass{article}\n\\usepackage{xcolor}\n\\begin{document}\n${body}\n\\end{document}\n`;
    await page.evaluate(async (marked) => {
      const { commands, stores } = window.__QUARN_TEST__;
      const blocks = await commands.parseDifOutput(marked);
      const id = "diff-result:big→big:1";
      const stats = {
        insertBlocks: blocks.filter((b) => b.kind === "insert").length,
        deleteBlocks: blocks.filter((b) => b.kind === "delete").length,
        matchBlocks: blocks.filter((b) => b.kind === "match").length,
      };
      stores.useEditorStore.getState().openDiffTab({
        id, path: id, name: "big → big", dirty: false, content: marked, savedContent: marked, language: "latex", kind: "diff-result",
        diffResult: { output: marked, parsedBlocks: blocks, stats, oldName: "big", newName: "big", options: {}, oldContent: "", newContent: "" },
      });
    }, marked);
    const list = page.getByTestId("diff-blocks");
    await list.waitFor();
    const total = Number((await page.getByTestId("diff-counts").innerText()).match(/块总数：(\d+)/)[1]);
    assert.ok(total >= 10000, String(total));
    const rows = () => page.locator("[data-testid=diff-block]").count();
    assert.ok((await rows()) < 100, String(await rows()));
    for (const f of [0.25, 0.5, 1, 1, 1]) {
      await list.evaluate((e, f) => (e.scrollTop = e.scrollHeight * f), f);
      await page.waitForTimeout(150);
      assert.ok((await rows()) < 100, String(await rows()));
    }
    await shot(page, "diff-10000-blocks");
    await page.getByText(`Paragraph 4999 is new <b>bold?</b>.`).waitFor();
    assert.equal(await page.locator("[data-testid=diff-blocks] b").count(), 0);
    assert.deepEqual(problems, []);
  });
});
