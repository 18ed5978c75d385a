// The search view in Chromium against `quarn-studio --headless --test-hooks`
// over a temporary project of real files: literal patterns, whole word and
// case, skipped folders and files, big files, the truncation note, one run
// after quick typing, opening a hit at its line, the badge, and hit text
// shown as text.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser, openPage, startHeadless, testHooks } from "./harness.mjs";
import { editorReady, guard, monacoState, openProject, shot } from "./workspace.mjs";

const INTRO = [
  "\\section{Intro}",
  "a.b here",
  "axb there",
  "section and sec",
  "Figure 1 shows",
  "the figure two",
  "tri tri tri",
  "<img src=x onerror=alert(1)> in text",
].join("\n");

describe("search", () => {
  let app, browser, page, dir, problems;
  const sent = []; // file-system requests of the page: [time, op, path]

  before(async () => {
    app = await startHeadless();
    browser = await launchBrowser();
    page = await openPage(await browser.newContext({ viewport: { width: 1400, height: 918 } }), app);
    problems = guard(page, app);
    page.on("websocket", (ws) =>
      ws.on("framesent", ({ payload }) => {
        const f = JSON.parse(String(payload));
        if (typeof f.cmd === "string" && f.cmd.startsWith("plugin:fs|")) sent.push([Date.now(), f.cmd.slice(10), f.args?.path]);
      }),
    );
    await page.reload(); // so that the page's socket is watched from its start
    await testHooks(page);
    const many = {};
    for (let i = 0; i < 60; i++) many[`many/f${String(i).padStart(2, "0")}.md`] = "zzzhit\n".repeat(100);
    dir = await openProject(page, app, {
      "chapters/intro.tex": INTRO,
      "chapters/more/deep.bib": "@book{k, note = {a.b}}\n",
      "build/out.tex": "a.b\n",
      ".git/x.tex": "a.b\n",
      "dist/d.tex": "a.b\n",
      "out/o.tex": "a.b\n",
      "notes.log": "a.b\n",
      "paper.pdf": "a.b\n",
      "big.txt": `a.b\n${"x".repeat(4_000_001)}`,
      "long.tex": `a.b\n${"y".repeat(1_000_001)}`,
      ...many,
    });
    await page.getByRole("button", { name: "搜索" }).first().click();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  const input = () => page.locator("[data-search-input=true]");
  const summary = () => page.getByTestId("search-summary");
  const hits = () => page.locator("[data-search-hit]").evaluateAll((els) => els.map((e) => e.getAttribute("data-search-hit")));
  const rel = (h) => h.slice(dir.length + 1);
  // Until the run of `query` has ended: the summary names the query of the
  // latest run and whether it still searches (a blank query has none).
  const ranFor = (query) =>
    page.waitForFunction(
      (q) => {
        const s = document.querySelector("[data-testid=search-summary]");
        if (q.trim() === "") return s === null;
        return s?.getAttribute("data-query") === q && s.getAttribute("data-searching") === "false";
      },
      query,
      { timeout: 60_000 },
    );
  async function search(query) {
    await input().fill(query);
    await ranFor(query);
  }
  const toggle = (name) => page.getByRole("button", { name, exact: true }).click();

  test("the point of a.b is literal; skipped folders, other extensions and big files are never searched", async () => {
    await search("a.b");
    assert.deepEqual((await hits()).map(rel), ["chapters/intro.tex:2", "chapters/more/deep.bib:1"]);
    assert.equal(await summary().textContent(), "2 个结果 · 2 个文件");
    const read = sent.filter(([, op]) => op === "read_text_file").map(([, , p]) => rel(p));
    for (const never of ["build/out.tex", ".git/x.tex", "dist/d.tex", "out/o.tex", "notes.log", "paper.pdf", "big.txt"])
      assert.ok(!read.includes(never), `${never} was read`);
    assert.ok(read.includes("long.tex"), "long.tex is read, then skipped for its length");
    assert.deepEqual(sent.filter(([, op]) => op === "stat"), [], "sizes come with the folder listings");
    assert.equal(await page.getByRole("button", { name: "搜索" }).first().getByTestId("badge").textContent(), "2");
    await shot(page, "search-results");
  });

  test("whole word: sec does not match inside section; a line with three matches is one result with three marks", async () => {
    await search("sec");
    assert.equal(await page.locator('[data-search-hit$=":4"] mark').count(), 2);
    await toggle("全字匹配");
    await page.waitForFunction(() => document.querySelectorAll('[data-search-hit$=":4"] mark').length === 1);
    assert.deepEqual((await hits()).map(rel), ["chapters/intro.tex:4"]);
    assert.equal(await page.locator('[data-search-hit$=":4"] mark').textContent(), "sec");
    await toggle("全字匹配");

    await search("tri");
    assert.equal(await summary().textContent(), "1 个结果 · 1 个文件");
    assert.deepEqual(await page.locator("[data-search-hit] mark").allTextContents(), ["tri", "tri", "tri"]);
  });

  test("case is ignored unless 区分大小写 is on", async () => {
    await search("Figure");
    assert.deepEqual((await hits()).map(rel), ["chapters/intro.tex:5", "chapters/intro.tex:6"]);
    await toggle("区分大小写");
    await page.waitForFunction(() => document.querySelectorAll("[data-search-hit]").length === 1);
    assert.deepEqual((await hits()).map(rel), ["chapters/intro.tex:5"]);
    assert.equal(await page.getByRole("button", { name: "区分大小写" }).getAttribute("aria-pressed"), "true");
    await toggle("区分大小写");
  });

  test("the skipped folders follow the setting; an empty setting skips the fixed list", async () => {
    const setExcludes = (list) =>
      page.evaluate((l) => window.__QUARN_TEST__.stores.useSettingsStore.getState().setGeneral({ excludePatterns: l }), list);
    await setExcludes(["chapters"]);
    await search("a.b ");
    const mine = (await hits()).map(rel);
    assert.ok(mine.includes("build/out.tex:1") && mine.includes(".git/x.tex:1") && !mine.some((h) => h.startsWith("chapters/")), mine.join());
    await setExcludes([]);
    await search("a.b");
    assert.deepEqual((await hits()).map(rel), ["chapters/intro.tex:2", "chapters/more/deep.bib:1"]);
    await setExcludes(["build", "target", "node_modules", ".git", ".tmp", "dist", "out"]);
  });

  test("past 5,000 lines: the truncation note; the count passes 5,000 by the last batch", async () => {
    await search("zzzhit");
    // 60 files of 100 hits, read 20 files at a time: the limit stops the run
    // before the last files, after one batch has taken it past 5,000.
    const [, lines, files] = /^(\d+) 个结果 · (\d+) 个文件 · 结果过多已截断$/.exec(await summary().textContent()) ?? [];
    assert.ok(Number(lines) > 5000 && Number(lines) <= 5000 + 20 * 100 && Number(files) < 60, `${lines} lines in ${files} files`);
    assert.equal(await page.getByRole("button", { name: "搜索" }).first().getByTestId("badge").textContent(), "999+");
    assert.equal(await page.evaluate(() => window.__QUARN_TEST__.stores.useActivityStore.getState().searchBadge), Number(lines));
  });

  test("quick typing runs one search, 300 ms after the last key", async () => {
    await search("");
    const mark = sent.length;
    // Typed in the page, a key every 60 ms on the page's own timers: a busy
    // machine may delay them, never reorder them against the search's pause.
    await input().evaluate(async (el, text) => {
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      for (let i = 1; i <= text.length; i++) {
        setValue.call(el, text.slice(0, i));
        el.dispatchEvent(new Event("input", { bubbles: true }));
        window.__lastInput = Date.now();
        await new Promise((r) => setTimeout(r, 60));
      }
    }, "figure");
    await ranFor("figure");
    const lastKey = await page.evaluate(() => window.__lastInput);
    const walks = sent.slice(mark).filter(([, op, p]) => op === "read_dir" && p === dir);
    assert.equal(walks.length, 1);
    assert.ok(walks[0][0] - lastKey >= 290, `the search began ${walks[0][0] - lastKey} ms after the last key`);
  });

  test("a blank query shows nothing", async () => {
    await search("   ");
    assert.equal(await summary().count(), 0);
    assert.equal(await page.locator("[data-search-hit]").count(), 0);
    assert.equal(await page.getByRole("button", { name: "搜索" }).first().getByTestId("badge").count(), 0);
  });

  test("hit text is shown as text; a click opens the file with the cursor at the end of the hit's line", async () => {
    await search("onerror");
    const row = page.locator('[data-search-hit$=":8"]');
    assert.equal(await row.locator("mark").textContent(), "onerror");
    assert.match(await row.textContent(), /<img src=x onerror=alert\(1\)> in text$/);
    assert.equal(await page.locator("img[src=x]").count(), 0);
    await row.click();
    await editorReady(page, `${dir}/chapters/intro.tex`);
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useEditorStore.getState().revealRequest === null);
    const m = await monacoState(page);
    assert.deepEqual(m.position, { lineNumber: 8, column: "<img src=x onerror=alert(1)> in text".length + 1 });
    assert.equal(m.focused, true);
    await page.locator(".view-lines").getByText("<img src=x onerror=alert(1)>", { exact: false }).waitFor();
    assert.equal(await page.locator("img[src=x]").count(), 0);
    await shot(page, "search-open-hit");
  });

  test("nothing was fetched from elsewhere, no markup ran, the content policy held", () => {
    assert.deepEqual(problems, []);
  });
});
