// The welcome page and projects in Chromium against `quarn-studio --headless
// --test-hooks`: opening and creating through the folder picker (answered from
// the host's queue), a failing open, the recent list across reloads, and
// unsaved edits saved (or the opening cancelled) before another project opens.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { browserPage, call, startHeadless, workbenchShown, testHooks } from "./harness.mjs";

const ARTIFACTS = process.env.QUARN_ARTIFACT_DIR ?? path.resolve("../../build/test-artifacts");
fs.mkdirSync(ARTIFACTS, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, `welcome-${name}.png`) });

const VIEWPORT = { width: 1400, height: 918 };
const queue = (page, answer) => call(page, "plugin:test|dialog_push", { answer });
const statusBar = (page) => page.getByTestId("status-bar").textContent();
// The names of the recent list once it has been read back (it loads after the page).
async function recentNames(page, count) {
  await page.waitForFunction((n) => document.querySelectorAll("[data-testid=recent-projects] li").length === n, count);
  return page.getByTestId("recent-projects").locator("li button[title] span:first-child").allTextContents();
}

function project(home, folder, manifest) {
  const dir = path.join(home, folder);
  fs.mkdirSync(dir, { recursive: true });
  if (manifest !== undefined) fs.writeFileSync(path.join(dir, "quarn.toml"), manifest);
  return dir;
}
const named = (name) => `[package]\nname = "${name}"\nversion = "0.1.0"\n`;

async function reload(page) {
  await page.reload();
  await workbenchShown(page);
  await testHooks(page);
}

async function setTheme(page, theme) {
  await page.evaluate((t) => {
    localStorage.setItem("quarn-studio:theme", t);
    localStorage.setItem("quarn-studio:theme:chosen", "1");
    localStorage.setItem("quarn-studio:theme:version", "2");
  }, theme);
  await reload(page);
}

async function openFromMenu(page, dir) {
  await queue(page, dir);
  await page.getByRole("button", { name: "文件", exact: true }).click();
  await page.getByRole("menuitem", { name: "打开文件夹…" }).click();
}

describe("welcome page and projects", () => {
  let app, browser, page, thesis, slides;

  before(async () => {
    app = await startHeadless();
    ({ browser, page } = await browserPage(app, VIEWPORT));
    thesis = project(app.home, "thesis", named("毕业论文"));
    slides = project(app.home, "组会报告", named("组会报告"));
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("an empty recent list hides 最近打开; 打开工程… opens a folder with quarn.toml; it is first after a reload", async () => {
    await page.getByTestId("welcome-page").waitFor();
    assert.equal(await page.getByText("最近打开", { exact: true }).count(), 0);
    await shot(page, "empty");

    await queue(page, thesis);
    await page.getByRole("button", { name: "打开工程…" }).click();
    await page.getByText("已打开工程: 毕业论文").waitFor();
    assert.match(await statusBar(page), /^毕业论文/);
    assert.equal(await page.getByTestId("welcome-page").count(), 0);

    await reload(page);
    await page.getByText("最近打开", { exact: true }).waitFor();
    assert.deepEqual(await recentNames(page, 1), ["毕业论文"]);
  });

  test("a folder without quarn.toml is created with 创建: the file is on disk", async () => {
    const fresh = project(app.home, "新课题");
    fs.writeFileSync(path.join(fresh, "main.tex"), "\\documentclass{article}\\begin{document}x\\end{document}\n");
    await queue(page, fresh);
    await queue(page, "创建");
    await page.getByRole("button", { name: "打开工程…" }).click();
    await page.getByText("已创建工程: 新课题").waitFor();
    const written = fs.readFileSync(path.join(fresh, "quarn.toml"), "utf8");
    assert.match(written, /name = "新课题"/);
    assert.match(written, /path = "main.tex"/);
    assert.match(await statusBar(page), /^新课题/);
  });

  test("a failing open_project shows its message and the open project stays", async () => {
    const broken = project(app.home, "broken", "[package\nname = 1\n");
    await openFromMenu(page, broken);
    // What failed, where in quarn.toml and what to do, then the parser's words.
    const notice = page.getByText(/^打开工程失败: /);
    await notice.waitFor();
    // A notice shows the parser's lines run together.
    assert.equal(
      await notice.innerText(),
      ("打开工程失败: 解析 quarn.toml 失败: quarn.toml 第 1 行（[package）第 9 列不是有效的 TOML 写法。请改正这一处后重试。" +
        "详情: TOML parse error at line 1, column 9\n  |\n1 | [package\n  |         ^\nError while parsing table header: expected ']', saw '\\n'").replace(/\s+/g, " "),
    );
    assert.match(await statusBar(page), /^新课题/);
    assert.equal(await page.evaluate(() => window.__QUARN_TEST__.stores.useProjectStore.getState().root.endsWith("新课题")), true);
  });

  test("从列表移除 and clearing the list work and survive a reload", async () => {
    await openFromMenu(page, slides);
    await page.getByText("已打开工程: 组会报告").waitFor();
    await reload(page);
    assert.deepEqual(await recentNames(page, 3), ["组会报告", "新课题", "毕业论文"]);
    for (const theme of ["dark", "light"]) {
      await setTheme(page, theme);
      await page.getByTestId("recent-projects").locator("li").nth(1).hover();
      await shot(page, `recent-${theme}`);
    }

    const row = page.getByTestId("recent-projects").locator("li").filter({ hasText: "新课题" });
    await row.hover();
    await row.getByRole("button", { name: "从列表移除" }).click();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=recent-projects] li").length === 2);
    await reload(page);
    assert.deepEqual(await recentNames(page, 2), ["组会报告", "毕业论文"]);

    await page.getByRole("button", { name: "文件", exact: true }).click();
    await page.getByRole("menuitem", { name: "打开最近" }).hover();
    await page.getByRole("menuitem", { name: "清空最近打开" }).click();
    await page.getByText("已清空最近打开列表").waitFor();
    await page.getByTestId("recent-projects").waitFor({ state: "detached" });
    await reload(page);
    assert.equal(await page.getByTestId("recent-projects").count(), 0);
    await setTheme(page, "dark");
  });

  test("unsaved edits are saved before another project opens; a failed save cancels the opening", async () => {
    await openFromMenu(page, thesis);
    await page.getByText("已打开工程: 毕业论文").waitFor();
    const dirty = (p) =>
      page.evaluate((p) => {
        window.__QUARN_TEST__.stores.useEditorStore.setState({
          tabs: [{ id: p, path: p, name: p.split("/").pop(), dirty: true, content: "edited\n", savedContent: "", language: "latex" }],
          activeTabId: p,
        });
      }, p);

    await dirty(`${thesis}/chapter.tex`);
    await openFromMenu(page, slides);
    await page.getByText("已打开工程: 组会报告").waitFor();
    assert.equal(fs.readFileSync(`${thesis}/chapter.tex`, "utf8"), "edited\n");
    assert.equal(await page.evaluate(() => window.__QUARN_TEST__.stores.useEditorStore.getState().tabs.length), 0);

    await dirty("/nowhere-granted/chapter.tex");
    await openFromMenu(page, thesis);
    await page.getByText("未能保存全部更改，已取消打开工程").waitFor();
    assert.match(await statusBar(page), /^组会报告/);
    assert.equal(await page.evaluate(() => window.__QUARN_TEST__.stores.useEditorStore.getState().tabs.length), 1);
    await page.waitForTimeout(400); // the notices settle
    await shot(page, "open-cancelled");
  });
});
