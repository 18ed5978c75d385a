// The page driven by the keyboard alone, in Chromium against `quarn-studio
// --headless --test-hooks`, on a real project that is a git repository with
// changes: Tab between regions, arrow keys inside the explorer's tree, the tab
// strip and the source-control changes (their stage buttons reachable), Enter
// on a search hit moving the focus into the editor at the line, Ctrl+Shift+S
// and Ctrl+Shift+W; screenshots of the focused rows in both themes. Keys
// typed right after Ctrl+Shift+F or a click on the search icon, while the
// search view's chunk is still on its way, all arrive in its field.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, openPage, startHeadless, testHooks } from "./harness.mjs";
import { ARTIFACTS, FIELD_OPENERS, guard, monacoState, openProject, shot, startGuarded, TYPED } from "./workspace.mjs";

const git = (cwd, args, home) =>
  execFileSync("git", ["-c", "user.name=Key Board", "-c", "user.email=keys@example.org", ...args], {
    cwd,
    encoding: "utf8",
    env: { PATH: process.env.PATH, HOME: home, GIT_CONFIG_NOSYSTEM: "1" },
  }).trim();

const INTRO = Array.from({ length: 40 }, (_, i) => (i === 29 ? "the needle is on line thirty" : `line ${i + 1}`)).join("\n");

describe("keyboard", () => {
  let app, browser, page, problems, dir;
  const file = (rel) => `${dir}/${rel}`;

  before(async () => {
    ({ app, browser, page, problems } = await startGuarded());
    dir = await openProject(page, app, {
      "a.tex": "a\n",
      "B.tex": "b\n",
      "c.tex": "c\n",
      "main.tex": "\\documentclass{article}\n",
      "chapters/intro.tex": INTRO,
      "chapters/two.tex": "two\n",
    });
    git(dir, ["init", "-q", "-b", "main"], app.home);
    git(dir, ["add", "."], app.home);
    git(dir, ["commit", "-q", "-m", "first"], app.home);
    fs.writeFileSync(path.join(dir, "a.tex"), "a changed\n");
    fs.writeFileSync(path.join(dir, "c.tex"), "c changed\n");
    fs.writeFileSync(path.join(dir, "new.tex"), "new\n");
    await page.locator(`[data-tree-path="${dir}"]`).waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  // What has the focus: its tag, role, tree path, tab id, title, roving index.
  const focused = () =>
    page.evaluate(() => {
      const e = document.activeElement;
      return {
        tag: e?.tagName,
        role: e?.getAttribute("role"),
        path: e?.getAttribute("data-tree-path"),
        tab: e?.getAttribute("data-tab-id"),
        title: e?.getAttribute("title"),
        change: e?.getAttribute("data-path"),
        hit: e?.getAttribute("data-search-hit"),
        inMonaco: !!e?.closest(".monaco-editor"),
      };
    });
  const editor = (fn, arg) =>
    page.evaluate(([fn, arg]) => new Function("s", "arg", `return (${fn})(s, arg)`)(window.__QUARN_TEST__.stores, arg), [fn.toString(), arg]);
  // Presses Tab (Shift+Tab backwards) until `pred(focused())` holds; answers the number of presses.
  async function tabUntil(pred, what, { back = false, max = 60 } = {}) {
    for (let n = 1; n <= max; n++) {
      await page.keyboard.press(back ? "Shift+Tab" : "Tab");
      if (pred(await focused())) return n;
    }
    throw new Error(`Tab never reached ${what}; focus on ${JSON.stringify(await focused())}`);
  }
  async function press(key, expectFocus) {
    await page.keyboard.press(key);
    await page.waitForFunction(
      (want) => {
        const e = document.activeElement;
        return Object.entries(want).every(([k, v]) => e?.getAttribute(k) === v);
      },
      expectFocus,
      { timeout: 5000 },
    );
  }
  const setTheme = async (theme) => {
    await editor((s, t) => s.useSettingsStore.getState(), theme); // the stores are up
    await page.evaluate((t) => {
      const dark = document.documentElement.classList.contains("dark");
      if (dark !== (t === "dark")) document.querySelector(`[aria-label="${t === "dark" ? "切换到暗色" : "切换到亮色"}"]`).click();
    }, theme);
    await page.waitForFunction((d) => document.documentElement.classList.contains("dark") === d, theme === "dark");
  };
  // Both themes, the focus kept where it is (the theme is switched by script).
  async function shots(name) {
    await page.evaluate(() => window.__QUARN_TEST__.toast.dismiss());
    for (const theme of ["dark", "light"]) {
      await setTheme(theme);
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(ARTIFACTS, `keys-${name}-${theme}.png`) });
    }
    await setTheme("dark");
  }

  test("the page's title", async () => {
    assert.equal(await page.title(), "morvane");
  });

  test("explorer: one Tab stop; arrows move, open and close folders; Space opens a file", async () => {
    await page.locator("body").click({ position: { x: 700, y: 600 } }); // the focus on nothing
    await tabUntil((f) => f.role === "treeitem", "a tree row");
    assert.equal((await focused()).path, dir, "the first row (the project) is the tree's stop");
    await press("ArrowDown", { "data-tree-path": file("chapters") });
    assert.deepEqual(await editor((s) => s.useEditorStore.getState().selectedPaths), [file("chapters")], "the selection follows");
    await page.keyboard.press("ArrowRight"); // opens the folder
    await page.locator(`[data-tree-path="${file("chapters/intro.tex")}"]`).waitFor();
    await press("ArrowRight", { "data-tree-path": file("chapters/intro.tex") });
    await press("ArrowLeft", { "data-tree-path": file("chapters") });
    await page.keyboard.press("ArrowLeft"); // closes it
    await page.locator(`[data-tree-path="${file("chapters/intro.tex")}"]`).waitFor({ state: "detached" });
    await press("ArrowDown", { "data-tree-path": file("a.tex") });
    await press("ArrowDown", { "data-tree-path": file("B.tex") });
    await press("End", { "data-tree-path": file("quarn.toml") });
    await press("Home", { "data-tree-path": dir });
    await press("ArrowDown", { "data-tree-path": file("chapters") });
    await press("ArrowDown", { "data-tree-path": file("a.tex") });
    await page.keyboard.press("Space");
    await page.locator(`[data-tab-id="${file("a.tex")}"]`).waitFor();
    assert.equal((await focused()).path, file("a.tex"), "the focus stays in the tree");
    // Only one row of the tree takes Tab: the next Tab leaves the tree.
    await page.keyboard.press("Tab");
    const after = await focused();
    assert.ok(after.role !== "treeitem", `Tab left the tree: ${JSON.stringify(after)}`);
    await page.keyboard.press("Shift+Tab");
    assert.equal((await focused()).path, file("a.tex"), "Shift+Tab comes back to the focused row");
    await shots("explorer-row");
  });

  test("explorer keys stay with the focused row: F2 renames it, Escape cancels", async () => {
    await press("ArrowDown", { "data-tree-path": file("B.tex") });
    await page.keyboard.press("F2");
    const box = page.locator("[data-rename-box]");
    await box.waitFor();
    assert.equal(await box.evaluate((e) => e === document.activeElement), true);
    await page.keyboard.press("Escape");
    await box.waitFor({ state: "detached" });
    assert.ok(fs.existsSync(file("B.tex")));
    await page.waitForFunction((p) => document.activeElement?.getAttribute("data-tree-path") === p, file("B.tex"));
  });

  test("tab strip: the active tab is the stop; arrows activate the neighbours; Tab goes on into the editor", async () => {
    for (const rel of ["B.tex", "c.tex"]) {
      await page.locator(`[data-tree-path="${file(rel)}"]`).focus();
      await page.keyboard.press("Space");
      await page.locator(`[data-tab-id="${file(rel)}"]`).waitFor();
    }
    await tabUntil((f) => f.role === "tab", "the tab strip");
    assert.equal((await focused()).tab, file("c.tex"), "the active tab takes the focus");
    await press("ArrowLeft", { "data-tab-id": file("B.tex") });
    assert.equal(await editor((s) => s.useEditorStore.getState().activeTabId), file("B.tex"));
    await press("Home", { "data-tab-id": file("a.tex") });
    await press("ArrowLeft", { "data-tab-id": file("a.tex") });
    await press("End", { "data-tab-id": file("c.tex") });
    await press("ArrowRight", { "data-tab-id": file("c.tex") });
    await press("ArrowLeft", { "data-tab-id": file("B.tex") });
    await shots("tab-strip");
    // Enter on a tab renames no explorer node (one is selected).
    await page.keyboard.press("Enter");
    assert.equal(await page.locator("[data-rename-box]").count(), 0);
    await page.locator(`[data-testid=source-editor][data-path="${file("B.tex")}"][data-ready=true]`).waitFor();
    await tabUntil((f) => f.inMonaco, "the source editor", { max: 5 });
    assert.equal((await monacoState(page)).focused, true);
  });

  test("Ctrl+Shift+S saves the active tab, Ctrl+Shift+W closes it", async () => {
    await page.keyboard.press("End");
    await page.keyboard.type(" typed");
    await page.waitForFunction((id) => window.__QUARN_TEST__.stores.useEditorStore.getState().tabs.find((t) => t.id === id)?.dirty, file("B.tex"));
    await page.keyboard.press("Control+Shift+S");
    await page.waitForFunction((id) => !window.__QUARN_TEST__.stores.useEditorStore.getState().tabs.find((t) => t.id === id)?.dirty, file("B.tex"));
    assert.equal(fs.readFileSync(file("B.tex"), "utf8"), "b typed\n");
    await page.keyboard.press("Control+Shift+W");
    await page.waitForFunction((id) => !window.__QUARN_TEST__.stores.useEditorStore.getState().tabs.some((t) => t.id === id), file("B.tex"));
    assert.equal(fs.readFileSync(file("B.tex"), "utf8"), "b typed\n");
  });

  test("search: Enter on a hit opens the file with the focus in the editor at the hit's line", async () => {
    // One explorer node selected: Enter must still be the hit's.
    await editor((s, p) => s.useEditorStore.getState().setSelected(p), file("main.tex"));
    await page.keyboard.press("Control+Shift+F");
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-search-input") === "true");
    await page.keyboard.type("needle");
    const hit = `${file("chapters/intro.tex")}:30`;
    await page.locator(`[data-search-hit="${hit}"]`).waitFor();
    await tabUntil((f) => f.hit !== null || f.title === file("chapters/intro.tex"), "the results", { max: 6 });
    if ((await focused()).hit === null) await press("ArrowDown", { "data-search-hit": hit });
    await shots("search-hit");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.closest(".monaco-editor") !== null, null, { timeout: 10000 });
    const state = await monacoState(page);
    assert.equal(state.focused, true);
    assert.equal(state.position.lineNumber, 30);
    assert.equal(await page.locator("[data-rename-box]").count(), 0, "no rename started");
    // Typing goes to the file at that line.
    await page.keyboard.type("!");
    assert.equal((await monacoState(page)).text.split("\n")[29], "the needle is on line thirty!");

    // Again with the file's tab open and active, the cursor elsewhere.
    await page.keyboard.press("Control+Home");
    assert.equal((await monacoState(page)).position.lineNumber, 1);
    await page.keyboard.press("Control+Shift+F");
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-search-input") === "true");
    await page.locator(`[data-search-hit="${hit}"]`).waitFor();
    await tabUntil((f) => f.hit !== null || f.title === file("chapters/intro.tex"), "the results", { max: 6 });
    if ((await focused()).hit === null) await press("ArrowDown", { "data-search-hit": hit });
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.closest(".monaco-editor") !== null, null, { timeout: 10000 });
    assert.equal((await monacoState(page)).position.lineNumber, 30);
  });

  test("source control: the changes are one Tab stop; arrows move; Tab reaches the stage button; Enter opens the comparison", async () => {
    await page.keyboard.press("Control+Shift+G");
    await page.locator("[data-testid=scm-change]").first().waitFor();
    await page.getByTestId("scm-commit-message").focus();
    await tabUntil((f) => f.change !== null, "a change row");
    const rows = await page.locator("[data-testid=scm-change]").evaluateAll((els) => els.map((e) => e.getAttribute("data-path")));
    assert.deepEqual(rows, ["B.tex", "a.tex", "c.tex", "new.tex"]);
    assert.equal((await focused()).change, "B.tex");
    await press("ArrowDown", { "data-path": "a.tex" });
    await press("ArrowDown", { "data-path": "c.tex" });
    await press("End", { "data-path": "new.tex" });
    await press("ArrowUp", { "data-path": "c.tex" });
    await page.keyboard.press("Tab");
    assert.equal((await focused()).title, "暂存", "Tab goes from the row to its stage button");
    await shots("scm-stage-button");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("[data-testid=scm-staged] [data-path='c.tex']") !== null);
    assert.match(git(dir, ["status", "--porcelain"], app.home), /^M  c\.tex$/m);
    // The focus stays on the list, at the same place: the third row, now a.tex below the staged c.tex.
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-path") === "a.tex");
    await shots("scm-after-stage");
    // Back on the rows: Enter opens the comparison tab of the focused change.
    await page.locator("[data-testid=scm-change][data-path='a.tex']").focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => {
      const s = window.__QUARN_TEST__.stores.useEditorStore.getState();
      return s.tabs.find((t) => t.id === s.activeTabId)?.kind === "diff";
    });
    assert.deepEqual(problems, []);
  });
});

describe("keys typed right after asking for what is still loading", () => {
  let app, browser, context;

  before(async () => {
    app = await startHeadless();
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1400, height: 918 } });
    // Every page starts as the first did, on the explorer: no view it shows
    // comes back with the project.
    await context.addInitScript(() => localStorage.removeItem("quarn-studio:activity:v1"));
    // Each chunk holding a view's field comes 1.5 s late, so that the keys
    // are typed before it is there.
    const late = FIELD_OPENERS.map((o) => o.chunk);
    await context.route("**/assets/*.js", async (route) => {
      const response = await route.fetch();
      const body = await response.body();
      if (late.some((text) => body.includes(text))) await new Promise((r) => setTimeout(r, 1500));
      await route.fulfill({ response, body });
    });
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  // A page of its own, so that nothing was loaded before, with `files` open as its project.
  async function freshPage(files) {
    const page = await openPage(context, app);
    const problems = guard(page, app);
    await testHooks(page);
    const dir = await openProject(page, app, files);
    return { page, problems, dir };
  }
  const typeAll = async (page, keys) => {
    for (const key of keys) await page.keyboard.press(key);
  };

  for (const opener of FIELD_OPENERS)
    for (const delay of [0, 50, 100])
      test(`${opener.name}, typing ${delay} ms after it: the whole text in the field`, async () => {
        const { field } = opener;
        const { page, problems } = await freshPage({ "main.tex": "the needle Q is here\n" });
        assert.equal(await page.locator(field).count(), 0, "the view is not there yet");
        if (opener.keys) await page.keyboard.press(opener.keys);
        else await page.locator(opener.click).click();
        if (delay > 0) await page.waitForTimeout(delay);
        await typeAll(page, TYPED.keys);
        await page.locator(field).waitFor({ timeout: 10000 });
        // The field shows what was typed (no more comes after the field has).
        const value = await page
          .waitForFunction((sel) => document.querySelector(sel)?.value || false, field, { timeout: 5000 })
          .then((h) => h.jsonValue())
          .catch(() => page.locator(field).inputValue());
        assert.equal(value, TYPED.text);
        assert.equal(await page.locator(field).evaluate((e) => e === document.activeElement), true, "the field has the focus");
        // Typing goes on in the field.
        await page.keyboard.type("!");
        assert.equal(await page.locator(field).inputValue(), `${TYPED.text}!`);
        if (delay === 0) await shot(page, `keys-typed-after-${opener.keys ? "shortcut" : "click"}`);
        assert.deepEqual(problems, []);
        await page.close();
      });
});
