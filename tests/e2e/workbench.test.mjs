// The workbench in Chromium against `quarn-studio --headless --test-hooks`:
// first start, zoom, badges and notices, the window buttons and menus, the
// close flow and the error screen. Each scenario ends with a screenshot.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { bareCall, call, launchBrowser, openPage, startHeadless, workbenchShown, testHooks } from "./harness.mjs";

const ARTIFACTS = process.env.QUARN_ARTIFACT_DIR ?? path.resolve("../../build/test-artifacts");
fs.mkdirSync(ARTIFACTS, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, `workbench-${name}.png`) });

const VIEWPORT = { width: 1400, height: 918 };
const windowState = async (page) => (await call(page, "plugin:test|window_state")).value;
const sidePanelSize = (page) =>
  page.locator("[data-panel-id=sidebar]").evaluate((el) => Number(el.getAttribute("data-panel-size")));

async function reloadWith(page, items, removed = []) {
  // Written as the page goes away, after anything it still writes itself (the
  // panels save their layout a moment after a change), so that the next page
  // starts from exactly these entries.
  await page.evaluate(
    ({ items, removed }) =>
      addEventListener("pagehide", () => {
        for (const k of removed) localStorage.removeItem(k);
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      }),
    { items, removed },
  );
  await page.reload();
  await workbenchShown(page);
}

describe("workbench", () => {
  let app, browser, context, page;

  before(async () => {
    app = await startHeadless();
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: VIEWPORT });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
    page = await openPage(context, app);
    await testHooks(page);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("first start: dark, explorer expanded, side panel at 24 %; stored sizes and theme keys follow their rules", async () => {
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    assert.equal(await page.getByTestId("side-panel").getAttribute("data-view"), "explorer");
    assert.equal(await page.getByRole("button", { name: "资源管理器" }).getAttribute("aria-pressed"), "true");
    assert.equal(await sidePanelSize(page), 24);
    assert.ok(await page.getByTestId("activity-bar").isVisible());
    assert.match(await page.getByTestId("status-bar").textContent(), /^Quarn.*UTF-8$/);
    assert.equal(await page.evaluate(() => localStorage.getItem("quarn-studio:theme:version")), "2");
    await shot(page, "dark");

    // The panel library keeps its record under its own fixed key.
    assert.ok(await page.evaluate(() => localStorage.getItem("react-resizable-panels:quarn-studio-panels") !== null));
    const panels = "react-resizable-panels:quarn-studio-panels";
    for (const [stored, size] of [["50", 24], ["5", 24], ["30", 30]]) {
      await reloadWith(page, { "quarn-studio:layout:v1": stored }, [panels]);
      assert.equal(await sidePanelSize(page), size, `stored ${stored}`);
    }

    // A theme stored while the version key does not hold "2" is ignored.
    await reloadWith(page, { "quarn-studio:theme": "light", "quarn-studio:theme:chosen": "1", "quarn-studio:theme:version": "1" });
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    await reloadWith(page, { "quarn-studio:theme": "light", "quarn-studio:theme:chosen": "1", "quarn-studio:theme:version": "2" });
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
    assert.ok(await page.getByRole("button", { name: "切换到暗色" }).isVisible());
    await shot(page, "light");

    // The theme button stores the choice.
    await page.getByRole("button", { name: "切换到暗色" }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem("quarn-studio:theme")), "dark");
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    await testHooks(page);
  });

  test("the frame paints before the interface's script has run, in the stored theme and side panel width; then the workbench replaces it", async () => {
    // A page of its own whose module script waits until the test lets it through.
    const held = await browser.newContext({ viewport: VIEWPORT });
    try {
      const p = await held.newPage();
      let release;
      const released = new Promise((r) => (release = r));
      await p.route(/\/assets\/index-[\w-]+\.js$/, async (route) => {
        await released;
        await route.continue();
      });
      const frame = async (theme) => {
        await p.waitForSelector(".boot-frame");
        await p.waitForFunction(() => performance.getEntriesByName("first-contentful-paint").length === 1);
        return p.evaluate(() => ({
          dark: document.documentElement.classList.contains("dark"),
          title: getComputedStyle(document.querySelector(".boot-title")).backgroundColor,
          side: Math.round(document.querySelector(".boot-side").getBoundingClientRect().width),
          interface: document.querySelector('[data-testid="status-bar"]') !== null,
        }));
      };
      await p.goto(app.url, { waitUntil: "commit" });
      assert.deepEqual(await frame(), { dark: true, title: "rgb(10, 10, 10)", side: Math.round((1400 - 48) * 0.24), interface: false });
      await p.screenshot({ path: path.join(ARTIFACTS, "workbench-start-frame-dark.png") });
      // Stored: the light theme the user chose, a side panel of 30 %; read before the first paint.
      await p.evaluate(() => {
        for (const [k, v] of Object.entries({
          "quarn-studio:theme": "light",
          "quarn-studio:theme:version": "2",
          "quarn-studio:theme:chosen": "1",
          "quarn-studio:layout:v1": "30",
        }))
          localStorage.setItem(k, v);
      });
      await p.reload({ waitUntil: "commit" });
      assert.deepEqual(await frame(), { dark: false, title: "rgb(221, 221, 221)", side: Math.round((1400 - 48) * 0.3), interface: false });
      await p.screenshot({ path: path.join(ARTIFACTS, "workbench-start-frame-light.png") });
      release();
      await workbenchShown(p);
      assert.equal(await p.locator(".boot-frame").count(), 0);
      await p.screenshot({ path: path.join(ARTIFACTS, "workbench-start-after-frame-light.png") });
    } finally {
      await held.close();
    }
  });

  test("Ctrl+= five times gives zoom 1.5 and stops at 2; Ctrl+0 gives 1", async () => {
    await page.locator("body").click({ position: { x: 700, y: 400 } });
    const zoom = async () => (await windowState(page)).zoom;
    for (let i = 0; i < 5; i++) await page.keyboard.press("Control+Equal");
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useWindowStore.getState().zoom === 1.5);
    assert.equal(await zoom(), 1.5);
    for (let i = 0; i < 12; i++) await page.keyboard.press("Control+Equal");
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useWindowStore.getState().zoom === 2);
    assert.equal(await zoom(), 2);
    await page.keyboard.press("Control+Minus");
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useWindowStore.getState().zoom === 1.9);
    await page.keyboard.press("Control+0");
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useWindowStore.getState().zoom === 1);
    assert.equal(await zoom(), 1);
    // Ctrl+B collapses and expands the side panel.
    await page.keyboard.press("Control+b");
    await page.getByTestId("side-panel").waitFor({ state: "detached" });
    await page.keyboard.press("Control+b");
    await page.getByTestId("side-panel").waitFor();
    await shot(page, "zoom-reset");
  });

  test("a badge of 1000 shows 999+; a notice's 复制 copies its text", async () => {
    await page.evaluate(() => window.__QUARN_TEST__.stores.useActivityStore.getState().setSearchBadge(1000));
    const badge = page.getByRole("button", { name: "搜索" }).getByTestId("badge");
    assert.equal(await badge.textContent(), "999+");
    await page.evaluate(() => window.__QUARN_TEST__.stores.useActivityStore.getState().setScmBadge(0));
    assert.equal(await page.getByRole("button", { name: "源代码管理" }).getByTestId("badge").count(), 0);

    await page.evaluate(() => window.__QUARN_TEST__.toast.error("保存失败: 磁盘已满"));
    await page.getByText("保存失败: 磁盘已满").waitFor();
    await page.getByRole("button", { name: "复制" }).click();
    await page.getByText("已复制到剪贴板").waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "保存失败: 磁盘已满");
    await shot(page, "badge-and-notice");
  });

  test("the font commands answer through the bridge", async () => {
    const fonts = await page.evaluate(() => window.__QUARN_TEST__.commands.fontList());
    assert.deepEqual(fonts, []);
    const rows = await page.evaluate(() => window.__QUARN_TEST__.commands.fontRecommend());
    assert.deepEqual(
      rows.map((r) => r.name),
      ["Fandol", "Source Han Sans", "Source Han Serif", "CTeX font guide"],
    );
    const info = await page.evaluate(() => window.__QUARN_TEST__.commands.cmdGetAppInfo());
    assert.equal(info.name, "Quarn");
  });

  test("the window buttons call their window operations", async () => {
    const before = (await windowState(page)).operations.length;
    await page.getByRole("button", { name: "最小化" }).click();
    await page.getByRole("button", { name: "最大化" }).click();
    await page.getByRole("button", { name: "还原" }).waitFor();
    await page.getByRole("button", { name: "置顶窗口" }).click();
    await page.getByRole("button", { name: "取消置顶" }).waitFor();
    const s = await windowState(page);
    assert.deepEqual(s.operations.slice(before), ["minimize", "toggle_maximize", "set_always_on_top"]);
    assert.equal(s.maximized, true);
    assert.equal(s.alwaysOnTop, true);
    await page.getByRole("button", { name: "还原" }).click();
    await page.getByRole("button", { name: "取消置顶" }).click();
    await page.getByRole("button", { name: "置顶窗口" }).waitFor();
    // The title bar's free area drags the window; a double click toggles maximise.
    const mark = (await windowState(page)).operations.length;
    await page.locator("header").click({ position: { x: 700, y: 15 } });
    await page.locator("header").dblclick({ position: { x: 700, y: 15 } });
    // (read from the host: headless mode sends no resize notification, after which the button reads it)
    const after = await windowState(page);
    const ops = after.operations.slice(mark);
    assert.deepEqual(ops.filter((o) => o === "toggle_maximize"), ["toggle_maximize"]);
    assert.ok(ops.includes("start_dragging"));
    assert.equal(after.maximized, true);
    await call(page, "plugin:window|toggle_maximize", { label: "main" });
    await shot(page, "window-buttons");
  });

  test("the menus 文件, 工具, 查看 open with their items", async () => {
    const menus = [
      ["文件", ["打开文件…", "打开文件夹…", "新建工程…", "打开最近", "退出"], "file"],
      ["工具", ["TeX 工具链…"], "tools"],
      ["查看", ["自动换行", "小地图", "行号", "渲染空白", "显示控制字符", "侧边栏", "活动栏", "状态栏", "切换全屏", "重置缩放"], "view"],
    ];
    for (const [name, items, file] of menus) {
      await page.getByRole("button", { name, exact: true }).click();
      const menu = page.getByRole("menu");
      await menu.waitFor();
      for (const item of items) assert.ok(await menu.getByText(item).first().isVisible(), `${name}: ${item}`);
      if (name === "文件") {
        await menu.getByText("打开最近").hover();
        await page.getByText("（无）").waitFor();
      }
      await shot(page, `menu-${file}`);
      await page.keyboard.press("Escape");
      if (name === "文件") await page.keyboard.press("Escape");
      await menu.waitFor({ state: "detached" });
    }
    // 工具 offers 文档对比… only with a project open.
    await page.getByRole("button", { name: "工具", exact: true }).click();
    assert.equal(await page.getByRole("menu").getByText("文档对比…").count(), 0);
    await page.keyboard.press("Escape");

    // A check item toggles its setting and leaves the menu open.
    await page.getByRole("button", { name: "查看", exact: true }).click();
    await page.getByRole("menuitemcheckbox", { name: /状态栏/ }).click();
    await page.getByTestId("status-bar").waitFor({ state: "detached" });
    assert.ok(await page.getByRole("menu").isVisible());
    await page.getByRole("menuitemcheckbox", { name: /状态栏/ }).click();
    await page.getByTestId("status-bar").waitFor();
    await page.keyboard.press("Escape");
  });
});

describe("with a project", () => {
  test("opening a project shows its name, the comparison strip, 文档对比… and the remembered view", async () => {
    const app = await startHeadless();
    const browser = await launchBrowser();
    try {
      const page = await openPage(await browser.newContext({ viewport: VIEWPORT }), app);
      await testHooks(page);
      // The stored view is remembered at start (the explorer shows) and shown once a project opens.
      await reloadWith(page, { "quarn-studio:activity:v1": JSON.stringify({ view: "scm", collapsed: true }) });
      assert.equal(await page.getByTestId("side-panel").getAttribute("data-view"), "explorer");
      assert.equal(await page.getByTestId("comparison-strip").count(), 0);
      assert.equal(await page.evaluate(() => localStorage.getItem("quarn-studio:activity:v1")), '{"view":"scm","collapsed":true}');

      const dir = fs.mkdtempSync(path.join(app.home, "demo-"));
      fs.writeFileSync(path.join(dir, "quarn.toml"), '[package]\nname = "演示工程"\nversion = "0.1.0"\n');
      await call(page, "plugin:test|dialog_push", { answer: dir });
      await page.getByRole("button", { name: "文件", exact: true }).click();
      await page.getByRole("menuitem", { name: "打开文件夹…" }).click();
      await page.getByText("已打开工程: 演示工程").waitFor();
      assert.match(await page.getByTestId("status-bar").textContent(), /^演示工程/);
      assert.equal(await page.getByTestId("side-panel").getAttribute("data-view"), "scm");
      await page.getByTestId("comparison-strip").waitFor();

      await page.getByRole("button", { name: "工具", exact: true }).click();
      await page.getByRole("menuitem", { name: "文档对比…" }).click();
      assert.equal(await page.getByTestId("comparison-strip").getByRole("button").getAttribute("aria-pressed"), "true");
      assert.equal(await page.getByRole("button", { name: "文档对比" }).first().getAttribute("aria-pressed"), "true");

      // The recent list now holds it.
      await page.getByRole("button", { name: "文件", exact: true }).click();
      await page.getByRole("menuitem", { name: "打开最近" }).hover();
      await page.getByRole("menuitem", { name: new RegExp("演示工程") }).waitFor();
      await shot(page, "project-open");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
    } finally {
      await browser.close();
      await app.stop();
    }
  });
});

describe("close flow", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  async function start() {
    const app = await startHeadless();
    const page = await openPage(await browser.newContext({ viewport: VIEWPORT }), app);
    await testHooks(page);
    return { app, page };
  }

  const addDirtyTab = (page, filePath) =>
    page.evaluate((p) => {
      window.__QUARN_TEST__.stores.useEditorStore.setState({
        tabs: [{ id: p, path: p, name: p.split("/").pop(), dirty: true, content: "edited\n", savedContent: "", language: "latex" }],
        activeTabId: p,
      });
    }, filePath);

  test("no dirty tab: the close button destroys the window and the process exits 0", async () => {
    const { app, page } = await start();
    await shot(page, "close-clean");
    await page.getByRole("button", { name: "关闭" }).click();
    assert.equal((await app.exited).code, 0);
  });

  test("dirty tabs are saved, then the window closes", async () => {
    const { app, page } = await start();
    const dir = fs.mkdtempSync(path.join(app.home, "proj-"));
    await call(page, "plugin:test|dialog_push", { answer: dir });
    await call(page, "plugin:dialog|open", { options: { directory: true } });
    await addDirtyTab(page, `${dir}/main.tex`);
    await page.getByText("main.tex · 未保存").waitFor();
    await shot(page, "close-dirty");
    await call(page, "plugin:test|close");
    assert.equal((await app.exited).code, 0);
    assert.equal(fs.readFileSync(`${dir}/main.tex`, "utf8"), "edited\n");
  });

  test("a failing save asks; 取消 keeps the window, a later request asks again", async () => {
    const { app, page } = await start();
    try {
      await addDirtyTab(page, "/nowhere-granted/main.tex");
      await call(page, "plugin:test|dialog_push", { answer: false });
      await call(page, "plugin:test|close");
      await page.getByText(/^保存失败: 未能写入“main.tex”。请确认.*详情: forbidden path/).waitFor();
      const asked = await waitForMessages(page, 1);
      assert.deepEqual(asked[0], {
        title: "未保存的更改",
        message: "有文件未能保存。仍要退出吗？未保存的更改将丢失。",
        kind: "warning",
        okLabel: "仍然退出",
        cancelLabel: "取消",
      });
      await new Promise((r) => setTimeout(r, 300));
      const s = await windowState(page);
      assert.ok(!s.operations.includes("destroy"));
      assert.equal(app.proc.exitCode, null);
      await shot(page, "close-save-failed");

      // A later request saves again, fails again and asks again; dismissing
      // the question (no button) keeps the window too.
      await call(page, "plugin:test|dialog_push", { answer: null });
      await call(page, "plugin:test|close");
      assert.equal((await waitForMessages(page, 2)).length, 2);
      assert.equal(app.proc.exitCode, null);

      await call(page, "plugin:test|dialog_push", { answer: "仍然退出" });
      await call(page, "plugin:test|close").catch(() => {});
      assert.equal((await app.exited).code, 0);
    } finally {
      await app.stop();
    }
  });

  test("with a second page connected, the window closes only once every page has saved or asked", async () => {
    const { app, page } = await start();
    try {
      const second = await openPage(await browser.newContext({ viewport: VIEWPORT }), app);
      await testHooks(second);
      const dir = fs.mkdtempSync(path.join(app.home, "proj-"));
      await call(page, "plugin:test|dialog_push", { answer: dir });
      await call(page, "plugin:dialog|open", { options: { directory: true } });
      // The first page cannot save and is told to keep the window; the
      // second, with nothing unsaved, is ready at once.
      await addDirtyTab(page, "/nowhere-granted/main.tex");
      await call(page, "plugin:test|dialog_push", { answer: false });
      await call(second, "plugin:test|close");
      await waitForMessages(page, 1);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(app.proc.exitCode, null);
      assert.ok(!(await windowState(page)).operations.includes("destroy"));

      // 关闭 on the second page: both pages save their tabs, then the window goes.
      await addDirtyTab(page, `${dir}/a.tex`);
      await addDirtyTab(second, `${dir}/b.tex`);
      await shot(second, "close-second-page");
      await second.getByRole("button", { name: "关闭" }).click();
      assert.equal((await app.exited).code, 0);
      assert.deepEqual([fs.readFileSync(`${dir}/a.tex`, "utf8"), fs.readFileSync(`${dir}/b.tex`, "utf8")], ["edited\n", "edited\n"]);
    } finally {
      await app.stop();
    }
  });

  async function waitForMessages(page, n) {
    for (let i = 0; i < 200; i++) {
      const m = (await windowState(page)).messages;
      if (m.length >= n) return m;
      await new Promise((r) => setTimeout(r, 25));
    }
    throw new Error("the question was never asked");
  }

  test("a view that throws shows the error screen with 重新加载; a close request still works", async () => {
    const { app, page } = await start();
    await page.evaluate(() => window.__QUARN_TEST__.crashView());
    await page.getByText("Application Error").waitFor();
    assert.ok(await page.getByRole("button", { name: "重新加载" }).isVisible());
    await shot(page, "error-screen");
    await page.getByRole("button", { name: "重新加载" }).click();
    await workbenchShown(page);
    await testHooks(page);
    await page.evaluate(() => window.__QUARN_TEST__.crashView());
    await page.getByText("Application Error").waitFor();
    await call(page, "plugin:test|close").catch(() => {});
    assert.equal((await app.exited).code, 0);
  });

  test("with no page listening, a close request closes the window", async () => {
    const app = await startHeadless();
    const page = await browser.newPage();
    // A document of the bridge's origin that is not the application: the logo.
    await page.goto(`${app.origin}/dorvik_logo.svg`);
    // A bare connection that never subscribes to close-requested.
    const r = await bareCall(page, app, "plugin:test|close");
    assert.ok(r);
    assert.equal((await app.exited).code, 0);
    assert.equal(app.count("close requested with no page listening"), 1);
  });
});
