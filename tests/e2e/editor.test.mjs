// Editor tabs and the Monaco source editor in Chromium against
// `quarn-studio --headless --test-hooks`, on real files of a temporary
// project: editing and saving, changes from outside, the language and
// never-as-text rules, closing tabs, auto-save, the diff editor, text shown
// as text, the three grammars token by token, and screenshots of both themes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { call } from "./harness.mjs";
import { editorReady, editorState, monacoState, openFile, openProject, shot, startGuarded, tokenize } from "./workspace.mjs";

const LATEX_SAMPLE = String.raw`\documentclass[12pt]{article}
\usepackage{amsmath} % maths
\begin{document}
\section*{Introduction}
Energy is $E = mc^2$, and 50\% of \emph{all} text~\cite{knuth84}.
\begin{align*}
  a &= b + \alpha \\
  c &= \frac{1}{2}
\end{align*}
\[ \int_0^1 f(x)\,dx \]
\DIFaddbegin \DIFadd{new words}\DIFaddend \DIFdelbegin \DIFdel{old words}\DIFdelend
\end{document}
`;
const BIBTEX_SAMPLE = `% references
@article{knuth84,
  author  = {Donald {E.} Knuth},
  title   = "Literate \\"Programming\\"",
  journal = cj # " (special)",
  year    = 1984,
}
@book{lamport94, title = {\\LaTeX}, year = 1994}
`;
const TOML_SAMPLE = `# the project
[package]
name = "演示"
version = '0.1.0'
texlive_version = 2024

[[bin]]
name = "main"
path = "main.tex"

[build]
profiles = { debug = { synctex = true }, release = { synctex = false } }
fonts = ["Noto Serif CJK SC", 'Source Han Sans']
released = 1979-05-27T07:32:00Z
ratio = 0.75
`;

describe("editor", () => {
  let app, browser, page, dir, problems;
  const file = (rel) => `${dir}/${rel}`;
  const waitTab = (page, pred, what) =>
    page.waitForFunction(pred, undefined, { timeout: 10000 }).catch(() => assert.fail(`timed out: ${what}`));
  const windowMessages = async () => (await call(page, "plugin:test|window_state")).value.messages;

  before(async () => {
    ({ app, browser, page, problems } = await startGuarded());
    dir = await openProject(page, app, {
      "main.tex": "\\documentclass{article}\n\\begin{document}\nHello.\n\\end{document}\n",
      "refs.bib": BIBTEX_SAMPLE,
      "sample.tex": LATEX_SAMPLE,
      "sample.toml": TOML_SAMPLE,
      "style.cls": "\\NeedsTeXFormat{LaTeX2e}\n",
      "README": "plain words\n",
      "figure.png": Buffer.from([0x89, 0x50, 0x4e, 0x47]),
      "broken.tex": Buffer.from([0x61, 0x62, 0xff, 0x0a]),
      "replacement.tex": "valid UTF-8 holding \uFFFD\n",
      "markup.tex": "<img src=x onerror=alert(1)> and <b>bold</b>\n",
      "a.tex": "a\n",
      "b.tex": "b\n",
      "c.tex": "c\n",
    });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("type: the dirty dot and 未保存; Ctrl+S: 已保存 and the bytes on disk are the buffer; undo to the saved text is clean", async () => {
    await openFile(page, file("main.tex"));
    await editorReady(page, file("main.tex"));
    const tab = page.locator(`[role=tab][data-tab-id="${file("main.tex")}"]`);
    assert.equal(await tab.getByLabel("未保存").count(), 0);

    await page.locator(".monaco-editor .view-lines").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("Added 中文 line.\n");
    await tab.getByLabel("未保存").waitFor();
    await page.getByTestId("status-bar").getByText("main.tex · 未保存").waitFor();
    await shot(page, "editor-dirty");

    await page.keyboard.press("Control+s");
    await page.getByText("已保存: main.tex").waitFor();
    await tab.getByLabel("未保存").waitFor({ state: "detached" });
    const { tabs } = await editorState(page);
    assert.equal(tabs[0].dirty, false);
    assert.match(tabs[0].content, /Added 中文 line\.\n/);
    assert.deepEqual(fs.readFileSync(file("main.tex")), Buffer.from(tabs[0].content, "utf8"));
    assert.equal((await monacoState(page)).text, tabs[0].content);

    await page.keyboard.type("x");
    await tab.getByLabel("未保存").waitFor();
    await page.keyboard.press("Control+z");
    await tab.getByLabel("未保存").waitFor({ state: "detached" });
  });

  test("an outside change reloads a clean tab and leaves a dirty one with a notice", async () => {
    fs.writeFileSync(file("main.tex"), "changed outside\n");
    await page.evaluate(([p, root]) => window.__QUARN_TEST__.stores.useEditorStore.getState().onExternalChange([p], root), [file("main.tex"), dir]);
    await page.waitForFunction(async () => (await window.__QUARN_TEST__.monaco()).editor.getModels().some((m) => m.getValue() === "changed outside\n"));
    assert.equal((await editorState(page)).tabs[0].dirty, false);

    await page.locator(".monaco-editor .view-lines").click();
    await page.keyboard.press("Control+End");
    await page.keyboard.type("my edit");
    fs.writeFileSync(file("main.tex"), "changed again\n");
    await page.evaluate(([p, root]) => window.__QUARN_TEST__.stores.useEditorStore.getState().onExternalChange([p], root), [file("main.tex"), dir]);
    await page.getByText("文件已被外部修改: main.tex").waitFor();
    assert.equal((await monacoState(page)).text, "changed outside\nmy edit");
    assert.equal((await editorState(page)).tabs[0].dirty, true);
    await page.keyboard.press("Control+s");
    await page.waitForFunction(() => !window.__QUARN_TEST__.stores.useEditorStore.getState().tabs[0].dirty);
    assert.equal(fs.readFileSync(file("main.tex"), "utf8"), "changed outside\nmy edit");
  });

  test("languages by extension and the files never opened as text", async () => {
    const cases = [
      ["refs.bib", { language: "bibtex" }],
      ["style.cls", { language: "latex" }],
      ["README", { language: "plaintext" }],
      ["sample.toml", { language: "toml" }],
      ["figure.png", { notice: "不支持以文本方式打开：figure.png" }],
      ["broken.tex", { notice: "文件 broken.tex 包含非文本内容，无法以文本方式打开" }],
      ["replacement.tex", { notice: "文件 replacement.tex 包含非文本内容，无法以文本方式打开" }],
    ];
    for (const [name, want] of cases) {
      await openFile(page, file(name));
      const { tabs, activeTabId } = await editorState(page);
      const tab = tabs.find((t) => t.id === file(name));
      if (want.language) {
        assert.equal(tab?.language, want.language, name);
        assert.equal(activeTabId, file(name));
        await editorReady(page, file(name));
        assert.equal((await monacoState(page)).language, want.language, `${name} in Monaco`);
      } else {
        assert.equal(tab, undefined, name);
        await page.getByText(want.notice).waitFor();
      }
    }
    // Opening an open file again activates its tab.
    const before = (await editorState(page)).tabs.length;
    await openFile(page, file("refs.bib"));
    const after = await editorState(page);
    assert.equal(after.tabs.length, before);
    assert.equal(after.activeTabId, file("refs.bib"));
  });

  test("closing the active tab activates the last tab of the strip", async () => {
    for (const n of ["a.tex", "b.tex", "c.tex"]) await openFile(page, file(n));
    const tabA = page.locator(`[role=tab][data-tab-id="${file("a.tex")}"]`);
    await tabA.click();
    assert.equal((await editorState(page)).activeTabId, file("a.tex"));
    await tabA.hover();
    await tabA.getByRole("button", { name: "关闭" }).click();
    await waitTab(page, () => !window.__QUARN_TEST__.stores.useEditorStore.getState().tabs.some((t) => t.name === "a.tex"), "a.tex closed");
    assert.equal((await editorState(page)).activeTabId, file("c.tex"));
    await shot(page, "editor-tabs");
  });

  test("closing a dirty tab: 不保存 discards, 保存 writes, a dismissed question or a failed save keeps it", async () => {
    const dirty = async (name, text) => {
      await openFile(page, file(name));
      await editorReady(page, file(name));
      await page.locator(".monaco-editor .view-lines").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(text);
      await page.locator(`[role=tab][data-tab-id="${file(name)}"]`).getByLabel("未保存").waitFor();
    };
    const asked = (await windowMessages()).length;

    await dirty("b.tex", "discard me");
    await call(page, "plugin:test|dialog_push", { answer: false });
    await page.keyboard.press("Control+w");
    await waitTab(page, () => !window.__QUARN_TEST__.stores.useEditorStore.getState().tabs.some((t) => t.name === "b.tex"), "b.tex closed");
    assert.equal(fs.readFileSync(file("b.tex"), "utf8"), "b\n");

    await dirty("c.tex", "keep me");
    await call(page, "plugin:test|dialog_push", { answer: null });
    await page.keyboard.press("Control+w");
    const messages = await (async () => {
      for (;;) {
        const m = await windowMessages();
        if (m.length >= asked + 2) return m;
        await page.waitForTimeout(25);
      }
    })();
    assert.deepEqual(messages.at(-1), {
      title: "未保存的更改",
      message: "“c.tex”有未保存的更改，是否保存？",
      kind: "warning",
      okLabel: "保存",
      cancelLabel: "不保存",
    });
    await page.waitForTimeout(200);
    let state = await editorState(page);
    assert.ok(state.tabs.some((t) => t.name === "c.tex" && t.dirty), "dismissed: the tab stays");
    assert.equal(fs.readFileSync(file("c.tex"), "utf8"), "c\n");

    await call(page, "plugin:test|dialog_push", { answer: "保存" });
    const tabC = page.locator(`[role=tab][data-tab-id="${file("c.tex")}"]`);
    await tabC.hover();
    await tabC.getByRole("button", { name: "关闭" }).click();
    await waitTab(page, () => !window.__QUARN_TEST__.stores.useEditorStore.getState().tabs.some((t) => t.name === "c.tex"), "c.tex closed");
    assert.match(fs.readFileSync(file("c.tex"), "utf8"), /keep me/);

    // A save that fails (a path outside what the page may write) keeps the tab.
    await page.evaluate(() => {
      const p = "/nowhere-granted/lost.tex";
      const s = window.__QUARN_TEST__.stores.useEditorStore;
      s.setState({ tabs: [...s.getState().tabs, { id: p, path: p, name: "lost.tex", dirty: true, content: "x", savedContent: "", language: "latex" }], activeTabId: p });
    });
    await call(page, "plugin:test|dialog_push", { answer: true });
    await page.evaluate(() => window.__QUARN_TEST__.stores.useEditorStore.getState().closeTab("/nowhere-granted/lost.tex"));
    await page.getByText(/^保存失败: 未能写入“lost.tex”。请确认.*详情: forbidden path/).waitFor();
    state = await editorState(page);
    assert.ok(state.tabs.some((t) => t.name === "lost.tex" && t.dirty));
    await page.evaluate(() => window.__QUARN_TEST__.stores.useEditorStore.getState().closeTab("/nowhere-granted/lost.tex", true));
  });

  test("auto-save writes the file when the editor loses the focus, and only when it is on", async () => {
    const setAutoSave = (on) => page.evaluate((on) => window.__QUARN_TEST__.stores.useSettingsStore.getState().setEditor({ autoSave: on }), on);
    const edit = async (text) => {
      await openFile(page, file("a.tex"));
      await editorReady(page, file("a.tex"));
      await page.locator(".monaco-editor .view-lines").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(text);
      await page.getByTestId("status-bar").click(); // the focus leaves the editor
    };
    await setAutoSave(false);
    await edit("off");
    await page.waitForTimeout(300);
    assert.equal(fs.readFileSync(file("a.tex"), "utf8"), "a\n");
    await setAutoSave(true);
    await edit("on");
    await page.waitForFunction(() => !window.__QUARN_TEST__.stores.useEditorStore.getState().tabs.find((t) => t.name === "a.tex").dirty);
    assert.equal(fs.readFileSync(file("a.tex"), "utf8"), "a\noffon");
    await setAutoSave(false);
  });

  test("file text is shown as text, never as markup", async () => {
    await openFile(page, file("markup.tex"));
    await editorReady(page, file("markup.tex"));
    await page.locator(".view-lines").getByText("<img src=x onerror=alert(1)>", { exact: false }).waitFor();
    assert.equal(await page.locator("img[src=x]").count(), 0);
    assert.equal(await page.locator(".view-lines b").count(), 0);
  });

  test("the diff editor shows the committed text beside the file, read-only", async () => {
    await page.evaluate((p) => {
      const s = window.__QUARN_TEST__.stores.useEditorStore;
      const tab = { id: `diff:${p}`, path: p, name: "main.tex (HEAD ↔ 工作区)", dirty: false, content: "one\nthree\n", savedContent: "", originalContent: "one\ntwo\n", language: "latex", kind: "diff" };
      s.setState({ tabs: [...s.getState().tabs, tab], activeTabId: tab.id });
    }, file("main.tex"));
    const diff = page.getByTestId("diff-editor");
    await diff.locator(".monaco-diff-editor").waitFor();
    await diff.locator(".editor.original .view-line").getByText("two").waitFor();
    await diff.locator(".editor.modified .view-line").getByText("three").waitFor();
    await shot(page, "editor-diff");
    await page.evaluate((p) => window.__QUARN_TEST__.stores.useEditorStore.getState().closeTab(`diff:${p}`), file("main.tex"));
  });

  test("LaTeX, BibTeX and TOML highlighting in both themes (screenshots)", async () => {
    const files = [
      ["sample.tex", "latex"],
      ["refs.bib", "bibtex"],
      ["sample.toml", "toml"],
    ];
    for (const theme of ["dark", "light"]) {
      if (theme === "light") await page.getByRole("button", { name: "切换到亮色" }).click();
      for (const [name, lang] of files) {
        await openFile(page, file(name));
        await editorReady(page, file(name));
        await page.getByTestId("status-bar").click();
        const bg = await page.locator(".monaco-editor .monaco-editor-background").first().evaluate((e) => getComputedStyle(e).backgroundColor);
        assert.equal(bg, theme === "dark" ? "rgb(30, 30, 30)" : "rgb(255, 255, 255)");
        // Opening braces keep the theme's delimiter colour at every depth.
        const braces = await page.locator(".view-lines span span").evaluateAll((els) =>
          [...new Set(els.filter((e) => e.textContent === "{").map((e) => getComputedStyle(e).color))],
        );
        assert.deepEqual(braces, [theme === "dark" ? "rgb(255, 215, 0)" : "rgb(0, 0, 255)"], `${name} in ${theme}`);
        await shot(page, `editor-${lang}-${theme}`);
      }
    }
    await page.getByRole("button", { name: "切换到暗色" }).click();
  });

  describe("grammars, token by token", () => {
    // Monaco joins neighbouring tokens of one class.
    const check = async (lang, text, expected) => assert.deepEqual(await tokenize(page, text, lang), expected);

    test("LaTeX", async () => {
      const cases = [
        [String.raw`\section*{Intro}`, [[[String.raw`\section*`, "keyword.control.section"], ["{", "delimiter.curly"], ["Intro", ""], ["}", "delimiter.curly"]]]],
        [String.raw`\subparagraph{A}\sectionmark`, [[[String.raw`\subparagraph`, "keyword.control.section"], ["{", "delimiter.curly"], ["A", ""], ["}", "delimiter.curly"], [String.raw`\sectionmark`, "keyword"]]]],
        [String.raw`a $x^2 + \alpha$ b`, [[["a ", ""], ["$x^2 + ", "string"], [String.raw`\alpha`, "keyword"], ["$", "string"], [" b", ""]]]],
        [String.raw`\(a_1\) x_1`, [[[String.raw`\(a_1\)`, "string"], [" x", ""], ["_", "operator"], ["1", ""]]]],
        [String.raw`\[ x & y \\ z \]`, [[[String.raw`\[ x `, "string"], ["&", "operator"], [" y ", "string"], [String.raw`\\`, "operator"], [String.raw` z \]`, "string"]]]],
        ["$$\nE=mc^2\n$$ after", [[["$$", "string"]], [["E=mc^2", "string"]], [["$$", "string"], [" after", ""]]]],
        [String.raw`50\% off % a comment`, [[[String.raw`50\% off `, ""], ["% a comment", "comment"]]]],
        [String.raw`\begin{align*} a & b \\ c~d \end{align*}`, [[
          [String.raw`\begin`, "keyword"], ["{", "delimiter.curly"], ["align*", "type.identifier"], ["}", "delimiter.curly"],
          [" a ", ""], ["&", "operator"], [" b ", ""], [String.raw`\\`, "operator"], [" c", ""], ["~", "operator"], ["d ", ""],
          [String.raw`\end`, "keyword"], ["{", "delimiter.curly"], ["align*", "type.identifier"], ["}", "delimiter.curly"],
        ]]],
        [String.raw`\DIFaddbegin \DIFadd{new}\DIFaddend \DIFaddFL{f}`, [[
          [String.raw`\DIFaddbegin`, "diff.add"], [" ", ""], [String.raw`\DIFadd`, "diff.add"], ["{", "delimiter.curly"], ["new", ""],
          ["}", "delimiter.curly"], [String.raw`\DIFaddend`, "diff.add"], [" ", ""], [String.raw`\DIFaddFL`, "diff.add"], ["{", "delimiter.curly"], ["f", ""], ["}", "delimiter.curly"],
        ]]],
        [String.raw`\DIFdelbegin \DIFdel{old}\DIFdelend\DIFdelete`, [[
          [String.raw`\DIFdelbegin`, "diff.del"], [" ", ""], [String.raw`\DIFdel`, "diff.del"], ["{", "delimiter.curly"], ["old", ""],
          ["}", "delimiter.curly"], [String.raw`\DIFdelend`, "diff.del"], [String.raw`\DIFdelete`, "keyword"],
        ]]],
        [String.raw`\makeatletter\@foo*[opt]\{`, [[[String.raw`\makeatletter\@foo*`, "keyword"], ["[", "delimiter.square"], ["opt", ""], ["]", "delimiter.square"], [String.raw`\{`, "keyword"]]]],
      ];
      for (const [text, expected] of cases) await check("latex", text, expected);
    });

    test("BibTeX: entries, keys, fields, strings, numbers, and the next entry after one ends", async () => {
      await check("bibtex", BIBTEX_SAMPLE.trimEnd(), [
        [["% references", "comment"]],
        [["@article", "keyword"], ["{", "delimiter.curly"], ["knuth84", "attribute.name"], [",", "delimiter"]],
        [["  ", ""], ["author", "attribute.name"], ["  ", ""], ["=", "operator"], [" ", ""], ["{", "delimiter.curly"], ["Donald ", "string"], ["{", "delimiter.curly"], ["E.} Knuth}", "string"], [",", "delimiter"]],
        [["  ", ""], ["title", "attribute.name"], ["   ", ""], ["=", "operator"], [" ", ""], ['"Literate ', "string"], ['\\"', "string.escape"], ["Programming", "string"], ['\\"', "string.escape"], ['"', "string"], [",", "delimiter"]],
        [["  ", ""], ["journal", "attribute.name"], [" ", ""], ["=", "operator"], [" ", ""], ["cj", "variable.predefined"], [" ", ""], ["#", "operator"], [" ", ""], ['" (special)"', "string"], [",", "delimiter"]],
        [["  ", ""], ["year", "attribute.name"], ["    ", ""], ["=", "operator"], [" ", ""], ["1984", "number"], [",", "delimiter"]],
        [["}", "delimiter.curly"]],
        [["@book", "keyword"], ["{", "delimiter.curly"], ["lamport94", "attribute.name"], [",", "delimiter"], [" ", ""], ["title", "attribute.name"], [" ", ""], ["=", "operator"], [" ", ""], ["{", "delimiter.curly"], ["\\L", "string.escape"], ["aTeX}", "string"], [",", "delimiter"], [" ", ""], ["year", "attribute.name"], [" ", ""], ["=", "operator"], [" ", ""], ["1994", "number"], ["}", "delimiter.curly"]],
      ]);
      await check("bibtex", "notes between entries\n@misc(k, note = x)\n@book{b}", [
        [["notes", "comment"], [" ", ""], ["between", "comment"], [" ", ""], ["entries", "comment"]],
        [["@misc", "keyword"], ["(", "delimiter.parenthesis"], ["k", "attribute.name"], [",", "delimiter"], [" ", ""], ["note", "attribute.name"], [" ", ""], ["=", "operator"], [" ", ""], ["x", "variable.predefined"], [")", "delimiter.parenthesis"]],
        [["@book", "keyword"], ["{", "delimiter.curly"], ["b", "attribute.name"], ["}", "delimiter.curly"]],
      ]);
    });

    test("TOML: tables, keys, strings, numbers, booleans, dates, arrays, inline tables, multi-line strings", async () => {
      const text = [
        "# comment",
        "[package]",
        'name = "demo" # trailing',
        "version = '0.1.0'",
        "tags = [\"a\", 'b', 1, 2.5, true]",
        "dates = [1979-05-27, 07:32:00]",
        "when = 1979-05-27T07:32:00Z",
        "hex = 0xDEAD_BEEF",
        'inline = { x = 1, y = "s", on = false, r = 1.5 }',
        'site."google.com" = true',
        "[[bin]]",
        'text = """',
        'multi "line"',
        '"""',
        "neg = -inf",
        "[a . 'b']",
        "src = { texlive = {}, list = [1] }",
      ].join("\n");
      await check("toml", text, [
        [["# comment", "comment"]],
        [["[", "delimiter.square"], ["package", "type.identifier"], ["]", "delimiter.square"]],
        [["name ", "attribute.name"], ["=", "operator"], [" ", ""], ['"demo"', "string"], [" ", ""], ["# trailing", "comment"]],
        [["version ", "attribute.name"], ["=", "operator"], [" ", ""], ["'0.1.0'", "string"]],
        [["tags ", "attribute.name"], ["=", "operator"], [" ", ""], ["[", "delimiter.square"], ['"a"', "string"], [",", "delimiter"], [" ", ""], ["'b'", "string"], [",", "delimiter"], [" ", ""], ["1", "number"], [",", "delimiter"], [" ", ""], ["2.5", "number.float"], [",", "delimiter"], [" ", ""], ["true", "keyword"], ["]", "delimiter.square"]],
        [["dates ", "attribute.name"], ["=", "operator"], [" ", ""], ["[", "delimiter.square"], ["1979-05-27", "number.date"], [",", "delimiter"], [" ", ""], ["07:32:00", "number.date"], ["]", "delimiter.square"]],
        [["when ", "attribute.name"], ["=", "operator"], [" ", ""], ["1979-05-27T07:32:00Z", "number.date"]],
        [["hex ", "attribute.name"], ["=", "operator"], [" ", ""], ["0xDEAD_BEEF", "number.hex"]],
        [["inline ", "attribute.name"], ["=", "operator"], [" ", ""], ["{", "delimiter.curly"], [" ", ""], ["x ", "attribute.name"], ["=", "operator"], [" ", ""], ["1", "number"], [",", "delimiter"], [" ", ""], ["y ", "attribute.name"], ["=", "operator"], [" ", ""], ['"s"', "string"], [",", "delimiter"], [" ", ""], ["on ", "attribute.name"], ["=", "operator"], [" ", ""], ["false", "keyword"], [",", "delimiter"], [" ", ""], ["r ", "attribute.name"], ["=", "operator"], [" ", ""], ["1.5", "number.float"], [" ", ""], ["}", "delimiter.curly"]],
        [["site", "attribute.name"], [".", "delimiter"], ['"google.com" ', "attribute.name"], ["=", "operator"], [" ", ""], ["true", "keyword"]],
        [["[[", "delimiter.square"], ["bin", "type.identifier"], ["]]", "delimiter.square"]],
        [["text ", "attribute.name"], ["=", "operator"], [" ", ""], ['"""', "string"]],
        [['multi "line"', "string"]],
        [['"""', "string"]],
        [["neg ", "attribute.name"], ["=", "operator"], [" ", ""], ["-inf", "number.float"]],
        [["[", "delimiter.square"], ["a", "type.identifier"], [" ", ""], [". ", "delimiter"], ["'b'", "type.identifier"], ["]", "delimiter.square"]],
        [["src ", "attribute.name"], ["=", "operator"], [" ", ""], ["{", "delimiter.curly"], [" ", ""], ["texlive ", "attribute.name"], ["=", "operator"], [" ", ""], ["{}", "delimiter.curly"], [",", "delimiter"], [" ", ""], ["list ", "attribute.name"], ["=", "operator"], [" ", ""], ["[", "delimiter.square"], ["1", "number"], ["]", "delimiter.square"], [" ", ""], ["}", "delimiter.curly"]],
      ]);
    });
  });

  test("nothing was fetched from elsewhere, no markup ran, the content policy held", () => {
    assert.deepEqual(problems, []);
  });
});
