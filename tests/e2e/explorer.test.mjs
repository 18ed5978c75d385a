// The explorer in Chromium against `quarn-studio --headless --test-hooks`, on
// real folders: the naming rules, creating without emptying what exists,
// renames and moves that the open tabs follow, deletion that spares the root,
// selection, the file watcher (ignored files, bursts, a project below a
// folder named build), drops from outside, source-control marks of a project
// below its repository's root, and screenshots of the menu, the drag ring
// and cut rows.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { call, launchBrowser, openPage, startHeadless, testHooks } from "./harness.mjs";
import { guard, openProject, shot, startGuarded, writeFiles } from "./workspace.mjs";

const VIEWPORT = { width: 1400, height: 918 };
const HOSTILE_NAME = "<img src=x onerror=alert(1)>.tex";

const store = (page, fn, arg) =>
  page.evaluate(([fn, arg]) => new Function("s", "arg", `return (${fn})(s, arg)`)(window.__QUARN_TEST__.stores.useEditorStore, arg), [
    fn.toString(),
    arg,
  ]);
const childNames = (page, folder) =>
  store(
    page,
    (s, folder) => {
      const find = (nodes) => {
        for (const n of nodes) {
          if (n.path === folder) return n;
          const f = n.children && find(n.children);
          if (f) return f;
        }
        return null;
      };
      return (find(s.getState().tree)?.children ?? []).map((c) => c.name);
    },
    folder,
  );
const deliveries = (page) => page.evaluate(() => window.__QUARN_TEST__.fileWatcher.deliveries());
const row = (page, p) => page.locator(`[data-tree-path="${p}"]`);
const notice = (page, text) => page.getByText(text, { exact: true }).first().waitFor();
const dismissNotices = (page) => page.evaluate(() => window.__QUARN_TEST__.toast.dismiss());

async function openDir(page, dir) {
  await call(page, "plugin:test|dialog_push", { answer: dir });
  const opened = await page.evaluate(() => window.__QUARN_TEST__.stores.useProjectStore.getState().pickAndOpenProject());
  assert.ok(opened, `the project in ${dir} opened`);
  await row(page, dir).waitFor();
  await page.waitForFunction((d) => window.__QUARN_TEST__.fileWatcher.root() === d, dir);
}

describe("explorer", () => {
  let app, browser, page, dir, problems;
  const file = (rel) => `${dir}/${rel}`;

  before(async () => {
    app = await startHeadless();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: VIEWPORT });
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    page = await openPage(context, app);
    problems = guard(page, app);
    await testHooks(page);
    dir = await openProject(page, app, {
      "main.tex": "\\documentclass{article}\n",
      "B.tex": "b\n",
      "c.tex": "c\n",
      "a.tex": "a\n",
      "A.tex": "upper\n",
      [HOSTILE_NAME]: "x\n",
      "chapters/one.tex": "one\n",
      "chapters/two.tex": "two\n",
      "build/out.txt": "built\n",
      "target/skip.txt": "",
      "node_modules/skip.js": "",
      ".git/HEAD": "ref: refs/heads/main\n",
    });
    await row(page, dir).waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    assert.deepEqual(problems, []);
  });

  test("the tree: folders first, names sorted with case ignored, hidden names left out, names shown as text", async () => {
    const names = await childNames(page, dir);
    assert.deepEqual(names.slice(0, 2), ["build", "chapters"]);
    for (const hidden of ["target", "node_modules", ".git"]) assert.ok(!names.includes(hidden), hidden);
    const files = names.slice(2);
    assert.deepEqual(files.filter((n) => /^[abc]\.tex$/i.test(n)).map((n) => n.toLowerCase()), ["a.tex", "a.tex", "b.tex", "c.tex"]);
    await row(page, file(HOSTILE_NAME)).getByText(HOSTILE_NAME, { exact: true }).waitFor();
    assert.equal(await page.locator("[data-testid=explorer-tree] img").count(), 0);
  });

  test("new files and folders take the next free name; a file on disk but not in the tree keeps its bytes", async () => {
    fs.writeFileSync(file("untitled.tex"), "precious bytes\n");
    await page.getByRole("button", { name: "新建文件", exact: true }).click();
    await page.locator("[data-rename-box]").waitFor();
    await page.keyboard.press("Escape");
    assert.equal(fs.readFileSync(file("untitled.tex"), "utf8"), "precious bytes\n");
    assert.equal(fs.readFileSync(file("untitled-2.tex"), "utf8"), "");

    await page.getByRole("button", { name: "新建文件", exact: true }).click();
    await page.locator("[data-rename-box]").waitFor();
    await page.keyboard.press("Escape");
    assert.ok(fs.existsSync(file("untitled-3.tex")));
    assert.equal(fs.readFileSync(file("untitled.tex"), "utf8"), "precious bytes\n");

    for (const want of ["新建文件夹", "新建文件夹-2"]) {
      await page.getByRole("button", { name: "新建文件夹", exact: true }).click();
      await page.locator("[data-rename-box]").waitFor();
      await page.keyboard.press("Escape");
      assert.ok(fs.statSync(file(want)).isDirectory(), want);
    }
  });

  test("pasting main.tex twice gives main-1.tex then main-2.tex (the context menu)", async () => {
    await row(page, file("main.tex")).click({ button: "right" });
    await page.getByTestId("explorer-menu").waitFor();
    await shot(page, "explorer-context-menu");
    await page.getByRole("menuitem", { name: "复制", exact: true }).click();
    await notice(page, "已复制: main.tex");
    await store(page, (s, d) => s.getState().pasteInto(d), dir);
    await store(page, (s, d) => s.getState().pasteInto(d), dir);
    assert.equal(fs.readFileSync(file("main-1.tex"), "utf8"), "\\documentclass{article}\n");
    assert.ok(fs.existsSync(file("main-2.tex")));
    await row(page, file("main-2.tex")).waitFor();
  });

  test("a folder copied or moved into itself is refused; a folder copy is whole", async () => {
    await row(page, file("chapters")).click();
    await row(page, file("chapters/one.tex")).waitFor();
    fs.mkdirSync(file("chapters/inner"));
    await store(page, (s, d) => s.getState().refreshFolder(d), file("chapters"));
    for (const copy of [false, true]) {
      await dismissNotices(page);
      await store(
        page,
        (s, [from, to, copy]) => {
          const st = s.getState();
          const node = st.tree[0].children.find((n) => n.path === from);
          return st.moveInto([node], to, copy);
        },
        [file("chapters"), file("chapters/inner"), copy],
      );
      await notice(page, `${copy ? "复制" : "移动"}部分失败（1/1）: 不能将“chapters”移动到自身或其子目录`);
    }
    assert.deepEqual(fs.readdirSync(file("chapters/inner")), []);

    // Copied by the clipboard into the root: the folder and what it holds.
    await store(
      page,
      (s, from) => {
        const st = s.getState();
        st.copyNodes([st.tree[0].children.find((n) => n.path === from)]);
      },
      file("chapters"),
    );
    await store(page, (s, d) => s.getState().pasteInto(d), dir);
    assert.equal(fs.readFileSync(file("chapters-1/one.tex"), "utf8"), "one\n");
    assert.ok(fs.statSync(file("chapters-1/inner")).isDirectory());
    // …and not into itself.
    await dismissNotices(page);
    await store(page, (s, d) => s.getState().pasteInto(d), file("chapters"));
    await notice(page, "粘贴部分失败（1/1）: 不能将“chapters”移动到自身或其子目录");
  });

  test("a rename onto a taken name (a.tex → A.tex) is refused and the box stays", async () => {
    await row(page, file("a.tex")).click();
    await page.keyboard.press("F2");
    const box = page.locator("[data-rename-box]");
    await box.waitFor();
    await box.fill("A.tex");
    await box.press("Enter");
    await notice(page, "已存在同名项: A.tex");
    assert.equal(fs.readFileSync(file("a.tex"), "utf8"), "a\n");
    assert.equal(fs.readFileSync(file("A.tex"), "utf8"), "upper\n");
    await box.waitFor();
    await box.press("Escape");
    await box.waitFor({ state: "detached" });
  });

  test("a renamed folder's open tab saves to the new path; a moved file's tab follows it", async () => {
    await store(page, (s, p) => s.getState().openFile({ path: p, name: "one.tex", isDir: false, ext: "tex" }), file("chapters/one.tex"));
    await store(page, (s, p) => s.getState().updateBuffer(p, "edited after the rename\n"), file("chapters/one.tex"));
    await row(page, file("chapters")).click();
    await page.keyboard.press("F2");
    const box = page.locator("[data-rename-box]");
    await box.fill("parts");
    await box.press("Enter");
    await row(page, file("parts")).waitFor();
    const tab = await store(page, (s) => s.getState().tabs.find((t) => t.name === "one.tex"));
    assert.equal(tab.id, file("parts/one.tex"));
    assert.equal(tab.path, file("parts/one.tex"));
    assert.ok(await store(page, (s, id) => s.getState().saveTab(id), tab.id));
    assert.equal(fs.readFileSync(file("parts/one.tex"), "utf8"), "edited after the rename\n");
    assert.ok(!fs.existsSync(file("chapters")));

    // Cut and paste into another folder: the tab goes along.
    await store(page, (s, p) => s.getState().openFile({ path: p, name: "c.tex", isDir: false, ext: "tex" }), file("c.tex"));
    await store(page, (s, p) => s.getState().updateBuffer(p, "moved and saved\n"), file("c.tex"));
    await store(
      page,
      (s, p) => {
        const st = s.getState();
        st.cutNodes([st.tree[0].children.find((n) => n.path === p)]);
      },
      file("c.tex"),
    );
    await store(page, (s, d) => s.getState().pasteInto(d), file("parts"));
    const moved = await store(page, (s) => s.getState().tabs.find((t) => t.name === "c.tex"));
    assert.equal(moved.path, file("parts/c.tex"));
    assert.ok(await store(page, (s, id) => s.getState().saveTab(id), moved.id));
    assert.equal(fs.readFileSync(file("parts/c.tex"), "utf8"), "moved and saved\n");
    assert.ok(!fs.existsSync(file("c.tex")));
  });

  test("Shift selection across folders selects only the clicked row; within a folder, the range", async () => {
    if ((await row(page, file("parts")).getAttribute("aria-expanded")) !== "true") await row(page, file("parts")).click();
    await row(page, file("parts/one.tex")).waitFor();
    await row(page, file("parts/one.tex")).click();
    await row(page, file("main.tex")).click({ modifiers: ["Shift"] });
    assert.deepEqual(await store(page, (s) => s.getState().selectedPaths), [file("main.tex")]);
    await row(page, file("B.tex")).click({ modifiers: ["Shift"] });
    const range = await store(page, (s) => s.getState().selectedPaths);
    assert.equal(await store(page, (s) => s.getState().selectedFocus), file("B.tex"));
    assert.deepEqual([range[0], range.at(-1)], [file("B.tex"), file("main.tex")]);
    assert.ok(range.includes(file("c.tex")) || range.includes(file("main-1.tex")), range.join());
  });

  test("cut rows are dimmed; a tree drag shows the ring", async () => {
    await store(
      page,
      (s, paths) => {
        const st = s.getState();
        st.cutNodes(st.tree[0].children.filter((n) => paths.includes(n.path)));
      },
      [file("main-1.tex"), file("main-2.tex")],
    );
    assert.match(await row(page, file("main-1.tex")).getAttribute("class"), /opacity-60/);
    await shot(page, "explorer-cut-dimmed");
    await page.evaluate(
      ([from, to]) => {
        const dt = new DataTransfer();
        document.querySelector(`[data-tree-path="${from}"]`).dispatchEvent(new DragEvent("dragstart", { bubbles: true, dataTransfer: dt }));
        document.querySelector(`[data-tree-path="${to}"]`).dispatchEvent(new DragEvent("dragover", { bubbles: true, cancelable: true, dataTransfer: dt }));
      },
      [file("B.tex"), file("parts")],
    );
    await page.waitForFunction((p) => document.querySelector(`[data-tree-path="${p}"]`).className.includes("ring-2"), file("parts"));
    await shot(page, "explorer-drag-ring");
    // Dropped: B.tex moves into parts.
    await page.evaluate(
      ([from, to]) => {
        const dt = new DataTransfer();
        dt.setData("application/x-quarn-tree", JSON.stringify([from]));
        document.querySelector(`[data-tree-path="${to}"]`).dispatchEvent(new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: dt }));
      },
      [file("B.tex"), file("parts")],
    );
    await notice(page, "已移动到目标");
    assert.ok(fs.existsSync(file("parts/B.tex")) && !fs.existsSync(file("B.tex")));
  });

  test("a drop from outside imports a file and a folder into the row's folder, without following links", async () => {
    const outside = fs.mkdtempSync(path.join(app.home, "outside-"));
    writeFiles(outside, { "fig.png": Buffer.from([1, 2, 3]), "data/table.csv": "1,2\n", "data/deep/more.txt": "more\n" });
    fs.symlinkSync(outside, path.join(outside, "data", "loop"));
    const box = await row(page, file("parts")).boundingBox();
    const ratio = await page.evaluate(() => window.devicePixelRatio || 1);
    await dismissNotices(page);
    await call(page, "plugin:test|drop", {
      paths: [path.join(outside, "fig.png"), path.join(outside, "data")],
      x: (box.x + box.width / 2) * ratio,
      y: (box.y + box.height / 2) * ratio,
    });
    await notice(page, "已导入 2 项");
    assert.deepEqual(fs.readFileSync(file("parts/fig.png")), Buffer.from([1, 2, 3]));
    assert.equal(fs.readFileSync(file("parts/data/deep/more.txt"), "utf8"), "more\n");
    assert.ok(!fs.existsSync(file("parts/data/loop")));
  });

  test("Copy relative path of the root gives '.'", async () => {
    await row(page, dir).click({ button: "right" });
    await page.getByRole("menuitem", { name: "复制相对路径" }).click();
    await notice(page, "已复制相对路径: .");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ".");
  });

  test("watcher: .aux and .log changes are ignored; an outside write refreshes its folder; a burst of 50 refreshes once", async () => {
    // Quiet first: what earlier steps changed has been delivered.
    let before = -1;
    while (before !== (await deliveries(page))) {
      before = await deliveries(page);
      await page.waitForTimeout(2500);
    }
    fs.writeFileSync(file("main.aux"), "aux");
    fs.writeFileSync(file("build/main.log"), "log");
    await page.waitForTimeout(3000);
    assert.equal(await deliveries(page), before);
    assert.ok(!(await childNames(page, dir)).includes("main.aux"));

    fs.writeFileSync(file("main.tex"), "changed outside\n");
    fs.writeFileSync(file("fresh.tex"), "new\n");
    await row(page, file("fresh.tex")).waitFor({ timeout: 10000 });
    assert.equal(await deliveries(page), before + 1);

    await page.waitForTimeout(1600);
    const burst = await deliveries(page);
    for (let i = 0; i < 50; i++) fs.writeFileSync(file(`burst-${String(i).padStart(2, "0")}.tex`), `${i}\n`);
    await page.waitForFunction((d) => window.__QUARN_TEST__.fileWatcher.deliveries() > d, burst, { timeout: 10000 });
    await page.waitForTimeout(2500);
    assert.equal(await deliveries(page), burst + 1);
    assert.equal((await childNames(page, dir)).filter((n) => n.startsWith("burst-")).length, 50);
  });

  test("Ctrl+A then Delete deletes everything shown but never the root", async () => {
    await row(page, dir).click({ position: { x: 60, y: 10 } });
    await row(page, dir).click({ position: { x: 60, y: 10 } }); // closed, then open again: the focus is on the tree
    await page.keyboard.press("Control+a");
    const selected = await store(page, (s) => s.getState().selectedPaths);
    assert.equal(selected[0], dir);
    await call(page, "plugin:test|dialog_push", { answer: true });
    await page.keyboard.press("Delete");
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useEditorStore.getState().tree[0].children.length === 0);
    assert.ok(fs.existsSync(dir));
    const asked = (await call(page, "plugin:test|window_state")).value.messages.at(-1);
    assert.match(asked.message, /^确定删除 \d+ 项？此操作不可撤销$/);
    // Hidden entries were never shown, so never selected.
    assert.deepEqual(fs.readdirSync(dir).sort(), [".git", "node_modules", "target"]);
  });
});

describe("explorer: projects in special places", () => {
  let app, browser, page, problems;

  before(async () => {
    ({ app, browser, page, problems } = await startGuarded(VIEWPORT));
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    assert.deepEqual(problems, []);
  });

  test("a drop without an open project imports nothing", async () => {
    const outside = fs.mkdtempSync(path.join(app.home, "outside-"));
    fs.writeFileSync(path.join(outside, "a.tex"), "a\n");
    await call(page, "plugin:test|drop", { paths: [path.join(outside, "a.tex")] });
    await page.getByText("未打开工程，无法导入文件", { exact: true }).waitFor();
  });

  test("a project below a folder named build still refreshes", async () => {
    const dir = path.join(app.home, "build", "proj");
    writeFiles(dir, { "quarn.toml": '[package]\nname = "proj"\nversion = "0.1.0"\n', "main.tex": "x\n" });
    await openDir(page, dir);
    fs.writeFileSync(path.join(dir, "added.tex"), "new\n");
    await row(page, `${dir}/added.tex`).waitFor({ timeout: 10000 });
  });

  test("a project below its repository's root: a modified file shows M, a new one U", async () => {
    const repo = path.join(app.home, "repo");
    const dir = path.join(repo, "paper");
    writeFiles(dir, { "quarn.toml": '[package]\nname = "paper"\nversion = "0.1.0"\n', "main.tex": "x\n", "other.tex": "y\n" });
    const git = (args) => execFileSync("git", args, { cwd: repo, env: { ...process.env, HOME: app.home } });
    git(["init", "-q", "-b", "main"]);
    git(["-c", "user.name=t", "-c", "user.email=t@example.org", "add", "."]);
    git(["-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q", "-m", "init"]);
    await openDir(page, dir);
    fs.writeFileSync(path.join(dir, "main.tex"), "changed\n");
    fs.writeFileSync(path.join(dir, "new.tex"), "new\n");
    await row(page, `${dir}/main.tex`).locator('[data-scm-mark="M"]').waitFor({ timeout: 10000 });
    await row(page, `${dir}/new.tex`).locator('[data-scm-mark="U"]').waitFor({ timeout: 10000 });
    assert.equal(await row(page, `${dir}/other.tex`).locator("[data-scm-mark]").count(), 0);
    await shot(page, "explorer-scm-marks");
    await page.getByRole("button", { name: "切换到亮色" }).click();
    await row(page, `${dir}/main.tex`).click({ button: "right" });
    await page.getByTestId("explorer-menu").waitFor();
    await shot(page, "explorer-scm-marks-light");
    await page.keyboard.press("Escape");
  });
});
