// The source-control view in Chromium against `quarn-studio --headless
// --test-hooks`, on real repositories with a local bare remote: changes,
// staging, committing with Ctrl+Enter and the message history, the history
// list, the comparison tab of a change, pushing, creating a repository, a
// project that is a sub-folder of its repository, and a list of thousands of
// changes.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { browserPage, call, clearNotices, startHeadless } from "./harness.mjs";

const ARTIFACTS = process.env.QUARN_ARTIFACT_DIR ?? path.resolve("../../build/test-artifacts");
fs.mkdirSync(ARTIFACTS, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, `scm-${name}.png`) });

const VIEWPORT = { width: 1400, height: 918 };
const AUTHOR = { name: "林小雨", email: "lin@example.org" };

function git(cwd, args, env = {}) {
  return execFileSync("git", args, { cwd, encoding: "utf8", env: { ...process.env, ...env } }).trim();
}

// A repository with a committed project (in `sub` when given), pushed to a
// bare remote that it tracks.
function repository(home, name, sub = "") {
  const dir = path.join(home, name);
  const project = path.join(dir, sub);
  fs.mkdirSync(project, { recursive: true });
  const remote = path.join(home, `${name}-remote.git`);
  git(home, ["init", "-q", "--bare", "-b", "main", remote]);
  git(home, ["init", "-q", "-b", "main", dir]);
  git(dir, ["config", "user.name", AUTHOR.name]);
  git(dir, ["config", "user.email", AUTHOR.email]);
  fs.writeFileSync(path.join(project, "quarn.toml"), `[package]\nname = "${name}"\nversion = "0.1.0"\n`);
  fs.writeFileSync(path.join(project, "chapter.tex"), "\\section{引言}\n旧的一行\n");
  fs.writeFileSync(path.join(project, "main.tex"), "\\documentclass{article}\n");
  git(dir, ["add", "."]);
  git(dir, ["commit", "-q", "-m", "初始提交"]);
  git(dir, ["remote", "add", "origin", remote]);
  git(dir, ["push", "-q", "-u", "origin", "main"]);
  return { dir, project, remote };
}

const queue = (page, answer) => call(page, "plugin:test|dialog_push", { answer });
const scm = (page, fn, arg) =>
  page.evaluate(([fn, arg]) => new Function("s", "arg", `return (${fn})(s, arg)`)(window.__QUARN_TEST__.stores, arg), [
    fn.toString(),
    arg,
  ]);

async function openProject(page, dir, name) {
  await queue(page, dir);
  await page.getByRole("button", { name: "文件", exact: true }).click();
  await page.getByRole("menuitem", { name: "打开文件夹…" }).click();
  await page.getByText(`已打开工程: ${name}`).first().waitFor();
  await scm(page, (s) => {
    s.useActivityStore.getState().setView("scm");
    s.useActivityStore.getState().setCollapsed(false);
  });
  await page.getByTestId("scm-view").waitFor();
}

const row = (page, group, file) => page.getByTestId(group).locator(`[data-testid="scm-change"][data-path="${file}"]`);

describe("source-control view", () => {
  let app, browser, page;

  before(async () => {
    app = await startHeadless();
    ({ browser, page } = await browserPage(app, VIEWPORT));
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("modify, stage, commit with Ctrl+Enter, history first, Alt+Up recalls; the comparison tab; push", async () => {
    const { dir, project, remote } = repository(app.home, "thesis");
    await openProject(page, project, "thesis");
    await page.getByText("工作区干净").waitFor();
    assert.equal(await page.getByTestId("scm-upstream").count(), 0);

    fs.writeFileSync(path.join(project, "chapter.tex"), "\\section{引言}\n新的一行\n");
    fs.writeFileSync(path.join(project, "notes.tex"), "笔记\n");
    const changed = row(page, "scm-unstaged", "chapter.tex");
    await changed.waitFor();
    assert.equal(await changed.locator("span").first().textContent(), "M");
    assert.equal(await row(page, "scm-unstaged", "notes.tex").locator("span").first().textContent(), "U");
    assert.equal(await page.getByTestId("scm-change-count").textContent(), "2");
    await shot(page, "changes-dark");

    // The comparison tab of a file no tab holds: the text at HEAD and the file on disk.
    await changed.dblclick();
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useEditorStore.getState().activeTabId === "diff:chapter.tex");
    const tab = await scm(page, (s) => s.useEditorStore.getState().tabs.find((t) => t.id === "diff:chapter.tex"));
    assert.deepEqual([tab.name, tab.kind, tab.originalContent, tab.content], [
      "diff: chapter.tex",
      "diff",
      "\\section{引言}\n旧的一行\n",
      "\\section{引言}\n新的一行\n",
    ]);
    await changed.dblclick();
    assert.equal(await scm(page, (s) => s.useEditorStore.getState().tabs.filter((t) => t.kind === "diff").length), 1);

    await changed.hover();
    await changed.getByRole("button", { name: "暂存", exact: true }).click();
    const staged = row(page, "scm-staged", "chapter.tex");
    await staged.waitFor();
    await shot(page, "staged-dark");
    assert.equal(await row(page, "scm-unstaged", "chapter.tex").count(), 0);

    const box = page.getByTestId("scm-commit-message");
    await box.fill("改写引言");
    await box.press("Control+Enter");
    await page.getByText(/^已提交 [0-9a-f]{7,}$/).waitFor();
    const hash = git(dir, ["rev-parse", "--short", "HEAD"]);
    await page.getByText(`已提交 ${hash}`).waitFor();
    assert.equal(git(dir, ["log", "-1", "--format=%s|%an|%ae"]), `改写引言|${AUTHOR.name}|${AUTHOR.email}`);
    assert.equal(await box.inputValue(), "");
    await page.getByTestId("scm-staged").waitFor({ state: "detached" });

    await box.press("Alt+ArrowUp");
    assert.equal(await box.inputValue(), "改写引言");
    await box.press("Alt+ArrowDown");
    assert.equal(await box.inputValue(), "");

    await page.getByRole("tab", { name: "历史" }).click();
    const first = page.getByTestId("scm-history").locator("li").first();
    await first.getByText("改写引言").waitFor();
    assert.match(await first.textContent(), new RegExp(`^${hash.slice(0, 7)}改写引言\\s*${AUTHOR.name} <${AUTHOR.email}>刚刚$`));
    await shot(page, "history-dark");
    await page.getByRole("button", { name: "切换到亮色" }).click();
    await shot(page, "history-light");
    await page.getByRole("tab", { name: "更改" }).click();
    await shot(page, "changes-light");
    await page.getByRole("button", { name: "切换到暗色" }).click();

    // A stage asked while the push runs does nothing; the push lands on the remote.
    const during = await scm(page, async (s) => {
      const st = s.useScmStore.getState();
      const push = st.push();
      await s.useScmStore.getState().stage(["notes.tex"]);
      await push;
      await s.useScmStore.getState().refresh();
      return s.useScmStore.getState().status.changes;
    });
    assert.deepEqual(during, [{ path: "notes.tex", status: "untracked", staged: false }]);
    await page.getByText("推送成功").first().waitFor();
    assert.equal(git(remote, ["rev-parse", "main"]), git(dir, ["rev-parse", "HEAD"]));
    await page.getByTitle("推送").click();
    await page.waitForFunction(() => document.querySelectorAll("[data-sonner-toast]").length > 0);
  });

  test("a push behind its remote: 推送失败 says to pull first, git's words after it", async () => {
    const { dir, remote } = repository(app.home, "behind");
    // Someone else pushed first.
    const other = path.join(app.home, "behind-other");
    git(app.home, ["clone", "-q", remote, other]);
    fs.writeFileSync(path.join(other, "main.tex"), "\\documentclass{book}\n");
    git(other, ["commit", "-q", "-am", "别处的提交"], { GIT_AUTHOR_NAME: "x", GIT_AUTHOR_EMAIL: "x@example.org", GIT_COMMITTER_NAME: "x", GIT_COMMITTER_EMAIL: "x@example.org" });
    git(other, ["push", "-q", "origin", "main"]);
    fs.writeFileSync(path.join(dir, "chapter.tex"), "本地的一行\n");
    git(dir, ["commit", "-q", "-am", "本地的提交"]);

    await openProject(page, dir, "behind");
    await clearNotices(page);
    await page.getByTitle("推送").click();
    const notice = page.locator("[data-sonner-toast]").filter({ hasText: "推送失败" });
    await notice.first().waitFor();
    // The one notice, in place.
    await page.waitForFunction(() => {
      const shown = document.querySelectorAll("[data-sonner-toast]");
      return shown.length === 1 && shown[0].getAttribute("data-mounted") === "true" && shown[0].getAnimations().length === 0;
    });
    const shown = await notice.first().innerText();
    assert.ok(
      shown.startsWith("推送失败: 远程分支上有本地没有的提交，推送被拒绝。请先拉取并合并后再推送。详情: Git error: To "),
      shown,
    );
    await shot(page, "push-rejected-dark");
    await page.getByRole("button", { name: "切换到亮色" }).click();
    await shot(page, "push-rejected-light");
    await page.getByRole("button", { name: "切换到暗色" }).click();
  });

  test("a commit dated in the future shows 刚刚 first in 历史", async () => {
    const { dir, project } = repository(app.home, "future");
    fs.writeFileSync(path.join(project, "main.tex"), "改\n");
    const when = new Date(Date.now() + 3 * 86400000).toISOString();
    git(dir, ["commit", "-qam", "来自未来"], { GIT_AUTHOR_DATE: when, GIT_COMMITTER_DATE: when });
    await openProject(page, project, "future");
    await page.getByRole("tab", { name: "历史" }).click();
    const first = page.getByTestId("scm-history").locator("li").first();
    await first.getByText("来自未来").waitFor();
    assert.match(await first.textContent(), /刚刚$/);
  });

  test("a folder without repository offers 初始化 Git 仓库", async () => {
    const plain = path.join(app.home, "plain");
    fs.mkdirSync(plain);
    fs.writeFileSync(path.join(plain, "quarn.toml"), '[package]\nname = "plain"\nversion = "0.1.0"\n');
    await openProject(page, plain, "plain");
    await page.getByRole("tab", { name: "更改" }).click();
    await page.getByText("当前工程尚未初始化 Git 仓库").waitFor();
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useScmStore.getState().loading === false);
    assert.equal(await scm(page, (s) => s.useScmStore.getState().error), null);
    await shot(page, "no-repository");
    await page.getByRole("button", { name: "初始化 Git 仓库" }).click();
    await page.getByText("Git 仓库已初始化").first().waitFor();
    await row(page, "scm-unstaged", "quarn.toml").waitFor();
    assert.ok(fs.existsSync(path.join(plain, ".git")));
  });

  test("an index nobody can read: what broke and what to do, the library's words after 详情:", async () => {
    const { dir } = repository(app.home, "damaged");
    const index = path.join(dir, ".git", "index");
    const bytes = fs.readFileSync(index);
    bytes[0] = "X".charCodeAt(0); // no index signature: git cannot read it either
    fs.writeFileSync(index, bytes);
    await openProject(page, dir, "damaged");
    const expected =
      "状态迭代失败: 仓库的暂存区索引（.git/index）已损坏或格式读不了。请在终端中运行 git status 查看；若 git 也报索引损坏，" +
      "可删除 .git/index 后运行 git reset 重建（已暂存的更改会丢失）。详情: invalid data in index - incorrect header signature";
    const shown = page.getByTestId("scm-view").getByText(expected, { exact: true });
    await shown.waitFor();
    assert.equal(await scm(page, (s) => s.useScmStore.getState().error), expected);
    // A repository that cannot be read is no folder without one.
    assert.equal(await page.getByText("当前工程尚未初始化 Git 仓库").count(), 0);
    assert.equal(await page.getByRole("button", { name: "初始化 Git 仓库" }).count(), 0);
    for (const theme of ["dark", "light"]) {
      if (theme === "light") await page.getByRole("button", { name: "切换到亮色" }).click();
      await clearNotices(page);
      await shot(page, `damaged-index-${theme}`);
    }
    await page.getByRole("button", { name: "切换到暗色" }).click();
  });

  test("a repository that cannot be read says so from the start, why and what to do, and never offers 初始化", async () => {
    const cases = [
      {
        name: "claims",
        breaks: (dir) => {
          const index = path.join(dir, ".git", "index");
          const bytes = fs.readFileSync(index);
          bytes.writeUInt32BE(0x7fffffff, 8); // far more entries than the file holds
          fs.writeFileSync(index, bytes);
        },
        reason: /^状态迭代失败: 仓库的暂存区索引（\.git\/index）已损坏或格式读不了。.*详情: index claims 2147483647 entries, more than its \d+ bytes can hold$/,
      },
      {
        name: "partial",
        breaks: (dir) => {
          git(dir, ["config", "core.repositoryformatversion", "1"]);
          git(dir, ["config", "extensions.partialclone", "origin"]);
        },
        reason: /^打开仓库失败: 这个仓库用了 Quarn 读不了的格式或扩展（名称见详情）。请在终端中用 git 操作这个仓库.*详情: unsupported extension name extensions\.partialclone$/,
      },
    ];
    for (const c of cases) {
      const { dir } = repository(app.home, `unreadable-${c.name}`);
      c.breaks(dir);
      // Whatever the view shows on the way is recorded from before the opening.
      await page.evaluate(() => {
        window.__scmSeen = new Set();
        window.__scmWatch?.disconnect();
        window.__scmWatch = new MutationObserver(() => {
          const text = document.querySelector("[data-testid=scm-view]")?.textContent ?? "";
          for (const t of ["当前工程尚未初始化 Git 仓库", "初始化中…", "初始化 Git 仓库"]) if (text.includes(t)) window.__scmSeen.add(t);
        });
        window.__scmWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await openProject(page, dir, `unreadable-${c.name}`);
      const panel = page.getByTestId("scm-unreadable");
      await panel.getByText("无法读取这个 Git 仓库").waitFor();
      assert.match(await scm(page, (s) => s.useScmStore.getState().error), c.reason);
      assert.match(await panel.textContent(), /请在终端中用 git 查看并修复这个仓库/);
      assert.deepEqual(await page.evaluate(() => [...window.__scmSeen]), []);
      for (const theme of ["dark", "light"]) {
        if (theme === "light") await page.getByRole("button", { name: "切换到亮色" }).click();
        await clearNotices(page);
        await shot(page, `unreadable-${c.name}-${theme}`);
      }
      await page.getByRole("button", { name: "切换到暗色" }).click();
    }
    await page.evaluate(() => window.__scmWatch.disconnect());
  });

  test("5,000 changes: only the rows in view are in the document; the last one scrolls into view and stages", async () => {
    const { dir, project } = repository(app.home, "many");
    const N = 5000;
    const name = (i) => `part${Math.floor(i / 100)}/f${i}.tex`;
    for (let i = 0; i < N; i++) {
      if (i % 100 === 0) fs.mkdirSync(path.join(project, path.dirname(name(i))));
      fs.writeFileSync(path.join(project, name(i)), `第 ${i} 节\n`);
    }
    git(dir, ["add", "."]);
    git(dir, ["commit", "-q", "-m", "五千个文件"]);
    for (let i = 0; i < N; i++) fs.writeFileSync(path.join(project, name(i)), `改过的第 ${i} 节\n`);
    await openProject(page, project, "many");
    await page.getByRole("tab", { name: "更改" }).click();
    await row(page, "scm-unstaged", name(0)).waitFor();
    assert.equal(await page.getByTestId("scm-unstaged").getByRole("button", { expanded: true }).textContent(), `更改${N}`);
    const rows = await page.getByTestId("scm-change").count();
    assert.ok(rows > 20 && rows < 200, `${rows} rows in the document`);

    // The last change of the status (git's order of paths).
    const lastPath = await scm(page, (s) => s.useScmStore.getState().status.changes.at(-1).path);
    await page.getByTestId("scm-changes").evaluate((el) => (el.scrollTop = el.scrollHeight));
    const last = row(page, "scm-unstaged", lastPath);
    await last.waitFor();
    await last.hover();
    await last.getByRole("button", { name: "暂存", exact: true }).click();
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useScmStore.getState().status.changes[0].staged);
    await page.getByTestId("scm-changes").evaluate((el) => (el.scrollTop = 0));
    await row(page, "scm-staged", lastPath).waitFor();
    assert.equal(await page.getByTestId("scm-staged").getByRole("button", { expanded: true }).textContent(), "暂存的更改1");
    assert.ok((await page.getByTestId("scm-change").count()) < 200);
    await shot(page, "many-changes-dark");

    // Folding the big group leaves its header only.
    await page.getByTestId("scm-unstaged").getByRole("button", { expanded: true }).click();
    await page.getByTestId("scm-unstaged").getByRole("button", { expanded: false }).waitFor();
    assert.equal(await page.getByTestId("scm-unstaged").getByTestId("scm-change").count(), 0);
    assert.equal(await page.getByTestId("scm-change").count(), 1);
    git(dir, ["reset", "-q", "--hard"]);
    await page.getByText("工作区干净").waitFor();
  });

  test("a project below its repository's root: change paths from the work tree's root, the comparison reads the right file", async () => {
    const { project } = repository(app.home, "mono", "paper");
    fs.writeFileSync(path.join(project, "chapter.tex"), "子目录里的新文本\n");
    await openProject(page, project, "mono");
    const changed = row(page, "scm-unstaged", "paper/chapter.tex");
    await changed.waitFor();
    assert.equal(await scm(page, (s) => s.useScmStore.getState().status.root), path.dirname(project));
    await changed.dblclick();
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useEditorStore.getState().activeTabId === "diff:paper/chapter.tex");
    const tab = await scm(page, (s) => s.useEditorStore.getState().tabs.find((t) => t.id === "diff:paper/chapter.tex"));
    assert.deepEqual([tab.originalContent, tab.content], ["\\section{引言}\n旧的一行\n", "子目录里的新文本\n"]);

    // Gone on disk: the working side is empty, as for a deleted file.
    fs.rmSync(path.join(project, "main.tex"));
    const gone = row(page, "scm-unstaged", "paper/main.tex");
    await gone.waitFor();
    assert.equal(await gone.locator("span").first().textContent(), "D");
    await gone.dblclick();
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useEditorStore.getState().activeTabId === "diff:paper/main.tex");
    const deleted = await scm(page, (s) => s.useEditorStore.getState().tabs.find((t) => t.id === "diff:paper/main.tex"));
    assert.deepEqual([deleted.originalContent, deleted.content], ["\\documentclass{article}\n", ""]);
  });
});
