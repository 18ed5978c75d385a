// The settings view in Chromium against `quarn-studio --headless --test-hooks`:
// the stored settings' loading rules, every switch and number field kept across
// a reload, the quarn.toml form's round trip on disk, the about page, and a
// screenshot of every page in both themes.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { browserPage, call, clearNotices, launchBrowser, openPage, showSettings as showSection, startHeadless, tempHome, workbenchShown, testHooks } from "./harness.mjs";

const ARTIFACTS = process.env.QUARN_ARTIFACT_DIR ?? path.resolve("../../build/test-artifacts");
fs.mkdirSync(ARTIFACTS, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, `settings-${name}.png`) });

const VIEWPORT = { width: 1400, height: 918 };
const settings = (page) =>
  page.evaluate(() => {
    const { general, appearance, editor } = window.__QUARN_TEST__.stores.useSettingsStore.getState();
    return { general, appearance, editor };
  });

async function reload(page, items = {}) {
  await page.evaluate((items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, items);
  await page.reload();
  await workbenchShown(page);
  await testHooks(page);
}

const MANIFEST = `# 毕业论文的工程文件
[package]
name = "毕业论文"
version = "0.1.0"
authors = ["张三"]
texlive_version = 2024

[[bin]]
name = "thesis"
path = "src/thesis.tex"

[build]
output_dir = "out"
keep_intermediates = true

[build.debug]
interaction = "nonstopmode"

[dependencies]
ctex = "2.5"

[fonts]
require = ["Noto Serif CJK SC"]

[lab.notes]
owner = "课题组"
`;

describe("settings", () => {
  let app, browser, page, root;

  before(async () => {
    app = await startHeadless();
    ({ browser, page } = await browserPage(app, VIEWPORT));
    root = path.join(app.home, "thesis");
    fs.mkdirSync(root);
    fs.writeFileSync(path.join(root, "quarn.toml"), MANIFEST);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("a stored entry of another version is ignored; an old entry is merged with the defaults", async () => {
    await reload(page, {
      "quarn-studio:settings": JSON.stringify({ state: { general: { confirmDelete: false } }, version: 2 }),
    });
    assert.equal((await settings(page)).general.confirmDelete, true);
    await reload(page, {
      "quarn-studio:settings": JSON.stringify({
        state: { general: { autoRefreshTree: false, confirmDelete: true, excludePatterns: ["build"] }, editor: { tabSize: 4 } },
        version: 1,
      }),
    });
    const s = await settings(page);
    assert.deepEqual(s.general, {
      autoRefreshTree: false,
      confirmDelete: true,
      excludePatterns: ["build"],
      autoInstallMissingPackages: false,
    });
    assert.equal(s.editor.tabSize, 4);
    assert.equal(s.editor.fontSize, 13);
    await showSection(page, "通用");
    assert.equal(await page.getByRole("switch", { name: "自动刷新文件树" }).getAttribute("aria-checked"), "false");
    assert.equal(await page.getByRole("switch", { name: "自动安装缺失宏包" }).getAttribute("aria-checked"), "false");
  });

  test("every switch and number field changes the store and survives a reload", async () => {
    await reload(page, { "quarn-studio:settings": "" });
    const switches = [
      ["通用", "自动刷新文件树", "general", "autoRefreshTree", false],
      ["通用", "删除前确认", "general", "confirmDelete", false],
      ["通用", "自动安装缺失宏包", "general", "autoInstallMissingPackages", true],
      ["编辑器", "显示小地图", "editor", "minimap", true],
      ["编辑器", "自动换行", "editor", "wordWrap", true],
      ["编辑器", "显示行号", "editor", "lineNumbers", false],
      ["编辑器", "渲染空白字符", "editor", "renderWhitespace", "all"],
      ["编辑器", "显示控制字符", "editor", "renderControlCharacters", true],
      ["编辑器", "失焦自动保存", "editor", "autoSave", true],
    ];
    const numbers = [
      ["外观", "界面字号", "appearance", "fontSize", "20", 20],
      ["编辑器", "字号", "editor", "fontSize", "40", 40],
      ["编辑器", "缩进宽度", "editor", "tabSize", "4", 4],
    ];
    for (const [section, label, group, field, value] of switches) {
      await showSection(page, section);
      await page.getByRole("switch", { name: label }).click();
      assert.deepEqual((await settings(page))[group][field], value, label);
    }
    for (const [section, label, group, field, typed, value] of numbers) {
      await showSection(page, section);
      await page.getByRole("spinbutton", { name: label }).fill(typed);
      assert.equal((await settings(page))[group][field], value, label);
    }
    await showSection(page, "通用");
    await page.getByRole("textbox", { name: "排除目录" }).fill("build\n  dist  \n\n.cache");
    assert.deepEqual((await settings(page)).general.excludePatterns, ["build", "dist", ".cache"]);

    await reload(page);
    const kept = await settings(page);
    for (const [, label, group, field, value] of switches) assert.deepEqual(kept[group][field], value, label);
    for (const [, label, group, field, , value] of numbers) assert.equal(kept[group][field], value, label);
    assert.deepEqual(kept.general.excludePatterns, ["build", "dist", ".cache"]);
    await showSection(page, "编辑器");
    assert.equal(await page.getByRole("switch", { name: "渲染空白字符" }).getAttribute("aria-checked"), "true");
    assert.equal(await page.getByRole("spinbutton", { name: "字号" }).inputValue(), "40");

    // An emptied field stores 0.
    await page.getByRole("spinbutton", { name: "字号" }).fill("");
    assert.equal((await settings(page)).editor.fontSize, 0);
    await reload(page, { "quarn-studio:settings": "" });
  });

  test("the quarn.toml page shows 未加载到配置。 without a project", async () => {
    await showSection(page, "quarn.toml 配置");
    await page.getByText("未加载到配置。").waitFor();
    assert.equal(await page.getByRole("button", { name: "保存", exact: true }).count(), 0);
  });

  test("quarn.toml form: 取消 leaves the file byte for byte; 保存 writes the edits and keeps the other tables", async () => {
    await call(page, "plugin:test|dialog_push", { answer: root });
    await page.getByRole("button", { name: "文件", exact: true }).click();
    await page.getByRole("menuitem", { name: "打开文件夹…" }).click();
    await page.getByText("已打开工程: 毕业论文").waitFor();
    await showSection(page, "quarn.toml 配置");
    const field = (label) => page.locator("label").filter({ hasText: label }).locator("input, select");
    await field("texlive_version").waitFor();
    assert.equal(await field("texlive_version").inputValue(), "2024");
    assert.equal(await field("output_dir").inputValue(), "out");
    assert.equal(await field("keep_intermediates").inputValue(), "true");
    assert.equal(await field("authors（逗号分隔）").inputValue(), "张三");

    await field("texlive_version").fill("2025");
    await field("output_dir").fill("build-out");
    await field("keep_intermediates").selectOption("false");
    await page.getByRole("button", { name: "添加" }).click();
    await page.getByTestId("bin-target").nth(1).getByRole("textbox", { name: "name" }).fill("slides");
    await page.getByTestId("bin-target").nth(1).getByRole("textbox", { name: "path" }).fill("slides/main.bslide");

    await call(page, "plugin:test|dialog_push", { answer: "取消" });
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await page.getByRole("button", { name: "保存", exact: true }).and(page.locator(":enabled")).waitFor();
    assert.equal(fs.readFileSync(path.join(root, "quarn.toml"), "utf8"), MANIFEST);
    assert.equal(await field("output_dir").inputValue(), "build-out");

    await call(page, "plugin:test|dialog_push", { answer: "保存" });
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await page.getByText("已保存 quarn.toml").waitFor();
    const written = fs.readFileSync(path.join(root, "quarn.toml"), "utf8");
    assert.match(written, /texlive_version = 2025\n/);
    assert.match(written, /output_dir = "build-out"\n/);
    assert.match(written, /keep_intermediates = false\n/);
    assert.match(written, /name = "slides"\npath = "slides\/main.bslide"\n/);
    assert.match(written, /\[build.debug\]\ninteraction = "nonstopmode"\n/);
    assert.match(written, /\[dependencies\]\nctex = "2.5"\n/);
    assert.match(written, /\[fonts\]\nrequire = \["Noto Serif CJK SC"\]\n/);
    assert.match(written, /owner = "课题组"\n/);
    const messages = (await call(page, "plugin:test|window_state")).value.messages;
    assert.deepEqual(messages.at(-1), {
      title: "确认保存",
      message: "保存将以结构化形式覆写 quarn.toml，文件中的注释将被丢弃。是否继续？",
      kind: "warning",
      okLabel: "保存",
      cancelLabel: "取消",
    });

    // A value of the wrong type is refused; the file stays and the edits too.
    await field("texlive_version").fill("2025.5");
    await call(page, "plugin:test|dialog_push", { answer: "保存" });
    await page.getByRole("button", { name: "保存", exact: true }).click();
    await page.getByText(/^保存失败: invalid args `config` for command `write_quarn_config`/).waitFor();
    assert.equal(fs.readFileSync(path.join(root, "quarn.toml"), "utf8"), written);
    assert.equal(await field("texlive_version").inputValue(), "2025.5");
  });

  test("the about page shows the application, the open project and its folder", async () => {
    await showSection(page, "关于 Quarn");
    const lines = page.getByTestId("about-lines");
    await lines.waitFor();
    const text = await lines.innerText();
    for (const expected of ["应用\nQuarn", `版本\n${process.env.QUARN_VERSION}`, "说明\nLaTeX project editor & configurator", "当前工程\n毕业论文", `工程路径\n${root}`])
      assert.ok(text.includes(expected), `${expected} in ${text}`);
  });

  test("every page in both themes", async () => {
    await page.getByRole("button", { name: "关于 Quarn", exact: true }).waitFor();
    for (const theme of ["dark", "light"]) {
      await reload(page, {
        "quarn-studio:theme": theme,
        "quarn-studio:theme:chosen": "1",
        "quarn-studio:theme:version": "2",
      });
      await call(page, "plugin:test|dialog_push", { answer: root });
      await page.getByRole("button", { name: "文件", exact: true }).click();
      await page.getByRole("menuitem", { name: "打开文件夹…" }).click();
      await page.getByText("已打开工程: 毕业论文").waitFor();
      await clearNotices(page);
      const pages = [
        ["通用", "general"],
        ["外观", "appearance"],
        ["编辑器", "editor"],
        ["quarn.toml 配置", "project"],
        ["TeX 工具链", "texenv"],
        ["字体管理", "fonts"],
        ["关于 Quarn", "about"],
      ];
      for (const [label, key] of pages) {
        await showSection(page, label);
        if (key === "project") await page.getByRole("button", { name: "保存", exact: true }).waitFor();
        if (key === "about") await page.getByTestId("about-lines").waitFor();
        await shot(page, `${key}-${theme}`);
      }
    }
  });
});

// The remembered port is taken (another program, a second instance): the host
// moves to another port, so the page's origin and its local storage change.
// What the user set is kept with the host and taken over by the new origin.
describe("settings across a change of port", () => {
  let first, second, blocker, browser;

  after(async () => {
    await browser?.close();
    await first?.stop();
    await second?.stop();
    blocker?.close();
  });

  test("the theme and the settings chosen on one port are there on the next", async () => {
    const home = tempHome();
    // No --port: the host chooses a port and remembers it, as a user's run does.
    first = await startHeadless({ home, port: null });
    const dataFile = (name) => fs.readdirSync(home, { recursive: true }).map((f) => path.join(home, String(f))).find((f) => path.basename(f) === name);
    assert.equal(fs.readFileSync(dataFile("bridge-port"), "utf8").trim(), String(first.port));
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 918 } });
    let page = await openPage(context, first);
    await page.getByRole("button", { name: "切换到亮色" }).click();
    await page.getByRole("button", { name: "切换到暗色" }).waitFor();
    // The host has the page's entries once the page's mirror went out.
    const kept = path.join(path.dirname(dataFile("bridge-port")), "page-storage.json");
    const deadline = Date.now() + 5000;
    while (!(fs.existsSync(kept) && JSON.parse(fs.readFileSync(kept, "utf8"))["quarn-studio:theme"] === "light") && Date.now() < deadline)
      await new Promise((r) => setTimeout(r, 50));
    assert.equal(JSON.parse(fs.readFileSync(kept, "utf8"))["quarn-studio:theme"], "light");
    await page.close();
    await first.stop();

    // Another program now holds the remembered port.
    blocker = net.createServer();
    await new Promise((resolve) => blocker.listen(first.port, "127.0.0.1", resolve));
    second = await startHeadless({ home, port: null });
    assert.notEqual(second.port, first.port);
    page = await openPage(context, second);
    assert.equal(await page.evaluate(() => localStorage.getItem("quarn-studio:theme")), "light");
    await page.getByRole("button", { name: "切换到暗色" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
    await shot(page, "kept-across-ports");
  });
});

// Two starts on different ports share the data folder: a change made on the
// second port is newer than what the first origin still holds in its local
// storage, so when the program starts on the first port again the page takes
// the newer settings instead of pushing its older copy over them.
describe("a newer setting made on another port", () => {
  let app, browser;

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("survives a start on the port whose origin holds an older copy", async () => {
    const home = tempHome();
    browser = await launchBrowser();
    // One browser profile for all three starts: each origin keeps its local storage.
    const context = await browser.newContext({ viewport: VIEWPORT });
    const keptFile = () =>
      fs.readdirSync(home, { recursive: true }).map((f) => path.join(home, String(f))).find((f) => path.basename(f) === "page-storage.json");
    const keptNow = () => {
      const file = keptFile();
      if (!file) return null;
      try {
        const saved = JSON.parse(fs.readFileSync(file, "utf8"));
        const settings = JSON.parse(saved["quarn-studio:settings"] ?? "null");
        return { theme: saved["quarn-studio:theme"], fontSize: settings?.state?.editor?.fontSize };
      } catch {
        return null;
      }
    };
    const waitKept = async (expected) => {
      const deadline = Date.now() + 10000;
      while (JSON.stringify(keptNow()) !== JSON.stringify(expected) && Date.now() < deadline)
        await new Promise((r) => setTimeout(r, 50));
      assert.deepEqual(keptNow(), expected);
    };
    const start = async (port) => {
      app = await startHeadless({ home, port });
      const page = await openPage(context, app);
      await testHooks(page);
      return page;
    };
    const setFontSize = async (page, size) => {
      await showSection(page, "编辑器");
      await page.getByRole("spinbutton", { name: "字号" }).fill(String(size));
    };

    // First start, as usual (the remembered port): light theme, font size 18.
    let page = await start(null);
    const usualPort = app.port;
    await page.getByRole("button", { name: "切换到亮色" }).click();
    await setFontSize(page, 18);
    await waitKept({ theme: "light", fontSize: 18 });
    await page.close();
    await app.stop();

    // A start on another port: its origin takes the kept settings, then both change.
    page = await start("0");
    assert.notEqual(app.port, usualPort);
    await page.getByRole("button", { name: "切换到暗色" }).click();
    await setFontSize(page, 22);
    await waitKept({ theme: "dark", fontSize: 22 });
    await page.close();
    await app.stop();

    // As usual again: the first origin's local storage still says light and 18.
    page = await start(null);
    assert.equal(app.port, usualPort);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), true);
    assert.equal((await settings(page)).editor.fontSize, 22);
    assert.equal(await page.evaluate(() => localStorage.getItem("quarn-studio:theme")), "dark");
    await showSection(page, "编辑器");
    assert.equal(await page.getByRole("spinbutton", { name: "字号" }).inputValue(), "22");
    await page.getByRole("button", { name: "切换到亮色" }).waitFor();
    // The kept copy is still the newer one.
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(keptNow(), { theme: "dark", fontSize: 22 });
    await shot(page, "newer-kept-across-ports");
  });
});
