// The dependencies view, the TeX toolchain page and the fonts page in Chromium
// against `quarn-studio --headless --test-hooks`. tlmgr is the recording
// stand-in of tests/fixtures/fake-programs inside a private TinyTeX of the
// tool home; TinyTeX itself is installed from a generated tlnet tree that this
// test serves on 127.0.0.1 (TINYTEX_REPO points at it), never from a mirror;
// the font is generated with fontTools; opening links goes to the recording
// xdg-open stand-in.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { browserPage, call, clearNotices, showSettings, launchBrowser, openPage, startHeadless, tempHome, testHooks } from "./harness.mjs";

const ARTIFACTS = process.env.QUARN_ARTIFACT_DIR ?? path.resolve("../../build/test-artifacts");
fs.mkdirSync(ARTIFACTS, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, `toolchain-${name}.png`) });

const FAKE_PROGRAMS = path.resolve("../fixtures/fake-programs");
const MAKE_FONT = path.resolve("../fixtures/fonts/make-test-font.py");
const TLNET_TREE = process.env.QUARN_TLNET_TREE ?? path.resolve("../../build/libs/quarn-tlpdb/quarn_tlnet_tree");
const VIEWPORT = { width: 1400, height: 918 };

const queueDialog = (page, answer) => call(page, "plugin:test|dialog_push", { answer });

async function toast(page, text) {
  await page.locator("[data-sonner-toast]").filter({ hasText: text }).first().waitFor();
}

async function openProject(page, root, name) {
  await queueDialog(page, root);
  await page.getByRole("button", { name: "文件", exact: true }).click();
  await page.getByRole("menuitem", { name: "打开文件夹…" }).click();
  await page.getByText(`已打开工程: ${name}`).waitFor();
}

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

// The argument lists of the recorded tlmgr runs, each joined by spaces.
function tlmgrCalls(log) {
  const calls = [];
  let current = null;
  for (const line of fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n") : []) {
    if (line === "ARGS") current = [];
    else if (line === "END") {
      // Runs side by side may interleave their records: keep the whole ones.
      if (current) calls.push(current.join(" "));
      current = null;
    }
    else if (current) current.push(line);
  }
  return calls;
}

describe("dependencies view", () => {
  let app, browser, page, home, files;

  before(async () => {
    home = tempHome();
    files = {
      log: path.join(home, "tlmgr.log"),
      installed: path.join(home, "installed"),
      options: path.join(home, "options"),
      scenario: path.join(home, "scenario"),
    };
    // A private TinyTeX whose tlmgr is the stand-in; tlmgr's repository is a
    // folder of this machine at first.
    const bin = path.join(home, "quarn/tinytex/tinytex-basic/bin/x86_64-linux");
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(home, "quarn/tinytex/tinytex-basic/.tinytex"), "");
    fs.symlinkSync(path.join(FAKE_PROGRAMS, "tlmgr"), path.join(bin, "tlmgr"));
    write(files.installed, "ctex\namsmath\n");
    write(files.options, "/opt/tlnet\n");
    write(files.scenario, "partial\n");
    // A project: tikz and pgf come from one package.
    const root = path.join(home, "thesis");
    write(path.join(root, "quarn.toml"), '[package]\nname = "论文"\nversion = "0.1.0"\ntexlive_version = 2025\n\n[[bin]]\nname = "thesis"\npath = "src/main.tex"\n');
    write(
      path.join(root, "src/main.tex"),
      "\\documentclass{ctexart}\n\\usepackage{tikz}\n\\usepackage{pgf}\n\\usepackage{amsmath}\n" +
        "\\usepackage{booktabs}\n\\begin{document}\n正文\n\\end{document}\n",
    );
    app = await startHeadless({
      home,
      env: {
        FAKE_TLMGR_LOG: files.log,
        FAKE_TLMGR_INSTALLED: files.installed,
        FAKE_TLMGR_OPTIONS: files.options,
        FAKE_TLMGR_SCENARIO_FILE: files.scenario,
        FAKE_TLMGR_DELAY: "0.4",
      },
    });
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: VIEWPORT });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
    page = await openPage(context, app);
    await testHooks(page);
    await page.getByRole("button", { name: "依赖管理", exact: true }).click();
    await page.getByText("请先打开一个 quarn 项目，再扫描依赖。").waitFor();
    await openProject(page, root, "论文");
    // Opening a project shows the explorer.
    await page.getByRole("button", { name: "依赖管理", exact: true }).click();
    await page.getByTestId("dependencies-view").waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  const field = () => page.getByRole("textbox", { name: "tlmgr 仓库" });
  const warning = () => page.getByText("当前指向本地目录，将无法安装新宏包。请选择下方镜像并应用。");
  const missing = () => page.getByTestId("missing-packages");

  test("the scan lists every dependency; two files of one package give one missing entry", async () => {
    await missing().waitFor();
    const rows = page.getByTestId("dependency-row");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=dependency-row]").length >= 5);
    const texts = (await rows.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
    assert.ok(texts.some((t) => /^ctexart ?· 类 ctex$/.test(t)), texts.join("\n"));
    assert.ok(texts.some((t) => t.startsWith("tikz pgf")), texts.join("\n"));
    assert.ok(texts.some((t) => t === "pgf"), texts.join("\n"));
    // A package named like its dependency leaves the 包 cell empty.
    const amsmath = rows.filter({ hasText: "amsmath" });
    assert.equal((await amsmath.locator("td").nth(1).innerText()).trim(), "");
    assert.equal(await amsmath.getByLabel("已安装").count(), 1);
    await missing().getByText("缺失宏包（2）").waitFor();
    assert.deepEqual(await missing().locator("li").allInnerTexts(), ["pgf", "booktabs"]);
  });

  test("showing the view asks tlmgr for its repository once", async () => {
    const asks = () => tlmgrCalls(files.log).filter((c) => c === "option repository").length;
    // The earlier showing's ask has ended (its answer is in the field), so it is recorded.
    await page.waitForFunction(() => document.querySelector("input[aria-label='tlmgr 仓库']")?.value === "/opt/tlnet", null, {
      timeout: 60_000,
    });
    const before = asks();
    await page.getByRole("button", { name: "资源管理器", exact: true }).click();
    await page.getByTestId("dependencies-view").waitFor({ state: "detached" });
    await page.getByRole("button", { name: "依赖管理", exact: true }).click();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=dependency-row]").length >= 5);
    await page.waitForFunction(() => document.querySelector("input[aria-label='tlmgr 仓库']")?.value === "/opt/tlnet");
    // Time for a second, late request to show in the record.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(asks() - before, 1, tlmgrCalls(files.log).join("\n"));
  });

  test("the repository field shows tlmgr's own; the local-folder warning follows the text; presets only fill", async () => {
    await page.waitForFunction(() => document.querySelector("input[aria-label='tlmgr 仓库']")?.value === "/opt/tlnet");
    await warning().waitFor();
    const cases = [
      ["C:\\texlive\\tlpkg", true],
      ["/opt/tlnet", true],
      ["file:///srv/tlnet", true],
      ["D:", false],
      ["~/.quarn/tinytex/tlpkg", true],
      ["https://mirrors.example.org/tinytex/tlnet", false],
      ["http://127.0.0.1/TinyTeX", false],
    ];
    for (const [text, warns] of cases) {
      await field().fill(text);
      assert.equal(await warning().count(), warns ? 1 : 0, text);
    }
    const before = tlmgrCalls(files.log).length;
    const presets = await page.getByTestId("dependencies-view").locator("button[title^='https://']").all();
    assert.equal(presets.length, 5);
    for (const preset of presets) {
      const url = await preset.getAttribute("title");
      assert.match(url, /^https:\/\/[^/]+(\/CTAN)?\/systems\/texlive\/tlnet$/);
      await preset.click();
      assert.equal(await field().inputValue(), url);
    }
    await page.getByRole("button", { name: "中科大 USTC" }).click();
    assert.equal(await warning().count(), 0);
    assert.equal(tlmgrCalls(files.log).length, before, "a preset sends nothing");
    assert.equal(fs.readFileSync(files.options, "utf8"), "/opt/tlnet\n");
  });

  test("应用 sets tlmgr's repository and reports the back end's refusal", async () => {
    const ustc = "https://mirrors.ustc.edu.cn/CTAN/systems/texlive/tlnet";
    await page.getByRole("button", { name: "中科大 USTC" }).click();
    await page.getByRole("button", { name: "应用", exact: true }).click();
    await toast(page, "已应用 tlmgr 仓库");
    assert.equal(fs.readFileSync(files.options, "utf8"), ustc + "\n");
    assert.equal(await field().inputValue(), ustc);
    assert.ok(tlmgrCalls(files.log).includes(`option repository ${ustc}`));

    await field().fill("  tlnet-relative  ");
    await page.getByRole("button", { name: "应用", exact: true }).click();
    await page.getByTestId("dependencies-error").filter({ hasText: '无效的仓库地址: "tlnet-relative"' }).waitFor();
    assert.equal(fs.readFileSync(files.options, "utf8"), ustc + "\n");
    await clearNotices(page);
    await page.getByRole("button", { name: "中科大 USTC" }).click();
  });

  test("一键安装 that installs only part ends with ⚠ 未完全成功 and the rescan shows what is left", async () => {
    await page.getByRole("button", { name: "一键安装" }).click();
    const log = page.getByTestId("install-log");
    await log.getByText("⚠ 未完全成功").waitFor();
    await page
      .getByTestId("dependencies-error")
      .filter({ hasText: "部分宏包未能成功安装，请查看下方 tlmgr 日志（常见原因：仓库不可达或包名不存在）。" })
      .waitFor();
    await page.getByTestId("install-log-body").getByText("tlmgr: could not install the rest").waitFor();
    // What failed, with tlmgr's words under it.
    const failure = page.getByTestId("install-failure");
    await failure.getByText("未能安装：booktabs").waitFor();
    assert.equal(await page.getByTestId("install-failure-detail").innerText(), "tlmgr: could not install the rest");
    // One name per package sent to tlmgr.
    assert.ok(tlmgrCalls(files.log).includes("install pgf booktabs"), tlmgrCalls(files.log).join("\n"));
    await missing().getByText("缺失宏包（1）").waitFor();
    assert.deepEqual(await missing().locator("li").allInnerTexts(), ["booktabs"]);
    const tikz = page.getByTestId("dependency-row").filter({ hasText: "tikz" });
    assert.equal(await tikz.getByLabel("已安装").count(), 1);
    await clearNotices(page);
    await page.getByRole("button", { name: "切换到亮色" }).click();
    await shot(page, "dependencies-partial-light");
    await page.getByRole("button", { name: "切换到暗色" }).click();
  });

  test("一键安装 streams tlmgr's lines live and ends with ✓ 成功; the list loses its crosses", async () => {
    fs.writeFileSync(files.scenario, "ok\n");
    await page.getByRole("button", { name: "一键安装" }).click();
    const log = page.getByTestId("install-log");
    // The first line is there while tlmgr still runs.
    await log.getByText("install: booktabs").waitFor();
    assert.equal(await log.getByText("● 实时").count(), 1, "a line shown before the end");
    assert.equal(await page.getByRole("button", { name: /正在安装…/ }).count(), 1);
    await log.getByText("✓ 成功").waitFor();
    await log.getByText("running mktexlsr ...").waitFor();
    await missing().waitFor({ state: "detached" });
    assert.equal(await page.getByTestId("dependency-table").getByLabel("未安装").count(), 0);
    assert.equal(await page.getByTestId("dependencies-error").count(), 0);
    await clearNotices(page);
    await shot(page, "dependencies-log");
    await page.getByRole("button", { name: "复制日志", exact: true }).click();
    await toast(page, "已复制安装日志");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "install: booktabs\nrunning mktexlsr ...");

    // Folding keeps the log; 清除日志 removes it.
    await log.getByText("安装日志").click();
    assert.equal(await page.getByTestId("install-log-body").count(), 0);
    await log.getByText("安装日志").click();
    await page.getByTestId("install-log-body").waitFor();
    await page.getByRole("button", { name: "清除日志", exact: true }).click();
    assert.equal(await page.getByTestId("install-log").count(), 0);
  });
});

// The machine's own TeX Live and no private TinyTeX, as on a fresh Debian
// install: the scan answers what the engine finds, and 一键安装 ends (it has
// no tlmgr to install with) saying what the user can do.
describe("dependencies view with the system's TeX Live and no TinyTeX", () => {
  let app, browser, page, root;

  before(async () => {
    const home = tempHome();
    // A project as init_project writes it: no TeX Live year.
    root = path.join(home, "paper");
    write(
      path.join(root, "quarn.toml"),
      '[package]\nname = "paper"\nversion = "0.1.0"\n\n[[bin]]\nname = "main"\npath = "main.tex"\n\n[tools]\ntex = "xelatex"\n',
    );
    write(
      path.join(root, "main.tex"),
      "\\documentclass{article}\n\\usepackage{amsmath}\n\\usepackage{booktabs}\n\\usepackage{quarnnosuchpackage}\n" +
        "\\begin{document}\nx\n\\end{document}\n",
    );
    app = await startHeadless({ home });
    ({ browser, page } = await browserPage(app, VIEWPORT));
    await testHooks(page);
    await openProject(page, root, "paper");
    await page.getByRole("button", { name: "依赖管理", exact: true }).click();
    await page.getByTestId("dependencies-view").waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("the scan finds what the system's TeX has; 一键安装 ends with what to do", { timeout: 60_000 }, async () => {
    const missing = page.getByTestId("missing-packages");
    await missing.getByText("缺失宏包（1）").waitFor();
    assert.deepEqual(await missing.locator("li").allInnerTexts(), ["quarnnosuchpackage"]);
    for (const name of ["article", "amsmath", "booktabs"]) {
      const row = page.getByTestId("dependency-row").filter({ hasText: name });
      assert.equal(await row.getByLabel("已安装").count(), 1, name);
    }
    await page.getByRole("button", { name: "一键安装" }).click();
    const failure = page.getByTestId("install-failure");
    await failure.getByText("未找到 tlmgr，无法安装包。").waitFor();
    await failure.getByText(/当前使用系统的 TeX 发行版（.*xelatex）：请用系统的包管理器安装缺失的宏包/).waitFor();
    await page.getByTestId("install-log").getByText("✗ 未安装").waitFor();
    assert.equal(await page.getByTestId("install-log-body").count(), 0);
    // The installation is over: the button can be pressed again.
    await page.getByRole("button", { name: "一键安装" }).waitFor();
    assert.equal(await page.getByRole("button", { name: /正在安装…/ }).count(), 0);
    await clearNotices(page);
    await shot(page, "dependencies-no-tlmgr-dark");
    await page.getByRole("button", { name: "切换到亮色" }).click();
    await shot(page, "dependencies-no-tlmgr-light");
    await page.getByRole("button", { name: "切换到暗色" }).click();
    // The way to a distribution of the program's own.
    await failure.getByRole("button", { name: "打开 TeX 工具链设置" }).click();
    await page.getByRole("button", { name: /一键安装 TinyTeX/ }).first().waitFor();
  });
});

// Serves a folder on 127.0.0.1, each answer after `delayMs`.
function serveFolder(root, delayMs) {
  const server = http.createServer((req, res) => {
    const file = path.join(root, decodeURIComponent(new URL(req.url, "http://x").pathname));
    setTimeout(() => {
      if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        res.writeHead(404).end();
        return;
      }
      const data = fs.readFileSync(file);
      res.writeHead(200, { "Content-Length": data.length }).end(data);
    }, delayMs);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

describe("TeX toolchain page", () => {
  let app, browser, page, home, server, repo;

  before(async () => {
    home = tempHome();
    // The tree is signed with a key made for it; the program is pointed at
    // that key's keyring in place of TeX Live's.
    const keyring = path.join(home, "tlnet-key.gpg");
    execFileSync(TLNET_TREE, [path.join(home, "www/tlnet"), keyring]);
    server = await serveFolder(path.join(home, "www"), 250);
    repo = `http://127.0.0.1:${server.address().port}/tlnet`;
    app = await startHeadless({ home, env: { TINYTEX_REPO: repo, QUARN_TEST_TLNET_KEYRING: keyring } });
    ({ browser, page } = await browserPage(app, VIEWPORT));
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    server?.close();
  });

  const box = () => page.getByTestId("tinytex-box");
  const installDir = () => path.join(home, "quarn/tinytex/tinytex-basic");

  test("install follows the installer's events to the end; the engines list then shows the private engines", async () => {
    await showSettings(page, "TeX 工具链");
    await page.getByText(path.join(home, "quarn"), { exact: true }).waitFor();
    await box().getByText("未安装").waitFor();
    // Every phase text shown, and every event, as the page saw them.
    await page.evaluate(() => {
      const seen = (window.__phaseTexts = []);
      const events = (window.__installEvents = []);
      void window.__QUARN_TEST__.commands.onTexInstallProgress((p) => events.push(p));
      void window.__QUARN_TEST__.commands.onTexInstallDone((p) => events.push({ done: p }));
      new MutationObserver(() => {
        const t = document.querySelector("[data-testid=install-phase]")?.textContent;
        if (t && seen[seen.length - 1] !== t) seen.push(t);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await box().getByRole("button", { name: "一键安装 TinyTeX-1" }).click();
    await box().getByText(/正在安装 TinyTeX-1（\d+\/\d+）…/).waitFor();
    await box().getByText(repo, { exact: true }).waitFor();
    // A repository over plain HTTP is taken, with a warning the user sees.
    const warning = box().getByTestId("install-warnings");
    await warning.getByText(`警告：the repository ${repo} is reached over plain HTTP`, { exact: false }).waitFor();
    await shot(page, "texenv-installing");
    await box().getByText("✓ 已安装 tinytex-basic").waitFor({ timeout: 60000 });
    assert.equal(await warning.locator("li").count(), 1);

    const { seen, events } = await page.evaluate(() => ({ seen: window.__phaseTexts, events: window.__installEvents }));
    const done = events.pop().done;
    assert.deepEqual({ ...done, error: done.error ?? null }, { success: true, installDir: installDir(), error: null });
    assert.deepEqual(events[0], { phase: "probing", mirror: repo });
    assert.equal(events.at(-1).phase, "finalizing");
    // The texts the events call for, in order; the page showed a subsequence.
    let index = null;
    let total = null;
    const expected = ["正在选择最快的国内镜像（可能需要数秒）…"];
    for (const e of events) {
      index = e.index ?? index;
      total = e.total ?? total;
      expected.push(
        e.phase === "probing"
          ? "正在选择最快的国内镜像（可能需要数秒）…"
          : e.phase === "finalizing"
            ? "正在生成格式文件（mktexlsr / fmtutil）…"
            : index !== null && total !== null
              ? `正在安装 TinyTeX-1（${index}/${total}）…`
              : "正在安装 TinyTeX-1 …",
      );
    }
    let at = 0;
    for (const t of seen) {
      while (at < expected.length && expected[at] !== t) at++;
      assert.ok(at < expected.length, `shown out of order: ${t}\nshown: ${seen.join(" | ")}\nexpected: ${expected.join(" | ")}`);
    }
    assert.ok(seen.some((t) => /（\d+\/\d+）/.test(t)), seen.join(" | "));
    assert.equal(await page.getByTestId("install-phase").count(), 0);

    const engines = page.getByTestId("engine").filter({ hasText: "TinyTeX" });
    await engines.first().waitFor();
    const lines = await engines.allInnerTexts();
    assert.ok(lines.some((l) => l.includes("pdflatex") && l.includes(path.join(installDir(), "bin/x86_64-linux/pdflatex"))), lines.join("\n"));
    assert.ok(lines.some((l) => l.includes("xelatex") && l.includes("XeTeX 3.141592653-2.6-0.999996 (TinyTeX stand-in)")), lines.join("\n"));
    await box().getByRole("button", { name: "重新安装 TinyTeX-1" }).waitFor();
    await shot(page, "texenv-installed");
    await page.getByRole("button", { name: "切换到亮色" }).click();
    await shot(page, "texenv-installed-light");
    await page.getByRole("button", { name: "切换到暗色" }).click();
  });

  test("重新安装 of an installed bundle ends at once and detects again", async () => {
    await box().getByRole("button", { name: "重新安装 TinyTeX-1" }).click();
    await box().getByText("✓ 已安装 tinytex-basic").waitFor();
    await box().getByRole("button", { name: "重新安装 TinyTeX-1" }).waitFor();
    assert.equal(await page.getByText(/安装失败：/).count(), 0);
  });

  test("卸载 asks first: declined keeps the folder, accepted removes it", async () => {
    const questions = [];
    page.once("dialog", (d) => {
      questions.push(d.message());
      void d.dismiss();
    });
    await box().getByRole("button", { name: "卸载" }).click();
    assert.deepEqual(questions, ["确认卸载 TinyTeX-1？这将删除安装目录。"]);
    assert.ok(fs.existsSync(installDir()));
    page.once("dialog", (d) => {
      questions.push(d.message());
      void d.accept();
    });
    await box().getByRole("button", { name: "卸载" }).click();
    await box().getByText("未安装").waitFor();
    assert.equal(questions.length, 2);
    assert.ok(!fs.existsSync(installDir()));
    assert.equal(await page.getByTestId("engine").filter({ hasText: "TinyTeX" }).count(), 0);
    await box().getByRole("button", { name: "一键安装 TinyTeX-1" }).waitFor();
  });

  // Installed means the ".tinytex" marker, nothing else. Every other folder
  // under the TinyTeX root is unfinished: listed as such, its engines unused,
  // removable without running any of its programs (each would leave a file).
  test("the four shapes of a TinyTeX folder: only the finished one is installed; the others are removed unrun", async () => {
    const root = path.join(home, "quarn/tinytex");
    const ran = path.join(home, "ran");
    const shapes = [
      { folder: "tinytex-basic", files: [".tinytex-installing"], question: "确认删除未完成的 TinyTeX-1 安装？这将删除安装目录。" },
      { folder: "tinytex-basic", files: [".tinytex-installing", "tlpkg/texlive.tlpdb", "LICENSE"], question: "确认删除未完成的 TinyTeX-1 安装？这将删除安装目录。", shot: "texenv-unfinished" },
      // An older version's failed run: no marker at all, under any name.
      { folder: "tinytex-2019", files: ["tlpkg/texlive.tlpdb"], question: "确认删除未完成的安装 tinytex-2019？这将删除该目录。" },
    ];
    const place = (folder, files) => {
      const dir = path.join(root, folder);
      for (const f of files) write(path.join(dir, f), "");
      for (const program of ["pdflatex", "xelatex", "tlmgr"])
        write(path.join(dir, "bin/x86_64-linux", program), `#!/bin/sh\necho "${program} $*" >> '${ran}'\necho '${program} of ${folder}'\n`);
      fs.chmodSync(path.join(dir, "bin/x86_64-linux"), 0o755);
      for (const program of ["pdflatex", "xelatex", "tlmgr"]) fs.chmodSync(path.join(dir, "bin/x86_64-linux", program), 0o755);
      return dir;
    };
    for (const shape of shapes) {
      const dir = place(shape.folder, shape.files);
      await box().getByRole("button", { name: "重新检测" }).click();
      const row = box().getByTestId("unfinished-installs").locator("li").filter({ hasText: `安装未完成（${shape.folder}，不会被使用）` });
      await row.waitFor();
      await box().getByTestId("tinytex-status").getByText("安装未完成", { exact: true }).waitFor();
      assert.equal(await box().getByText(/✓ 已安装/).count(), 0, shape.files.join(" "));
      assert.equal(await box().getByRole("button", { name: "卸载" }).count(), 0);
      assert.equal(await page.getByTestId("engine").filter({ hasText: "TinyTeX" }).count(), 0);
      if (shape.shot) {
        for (const theme of ["dark", "light"]) {
          if (theme === "light") await page.getByRole("button", { name: "切换到亮色" }).click();
          await shot(page, `${shape.shot}-${theme}`);
        }
        await page.getByRole("button", { name: "切换到暗色" }).click();
      }
      const questions = [];
      page.once("dialog", (d) => {
        questions.push(d.message());
        void d.accept();
      });
      await row.getByRole("button", { name: "删除未完成的安装" }).click();
      await box().getByText("未安装").waitFor();
      assert.deepEqual(questions, [shape.question]);
      assert.ok(!fs.existsSync(dir), dir);
      assert.ok(!fs.existsSync(ran), fs.existsSync(ran) ? fs.readFileSync(ran, "utf8") : "");
    }

    // Finished: installed, its engines used, and 卸载 takes its links off PATH through its own tlmgr.
    const dir = place("tinytex-basic", [".tinytex", "tlpkg/texlive.tlpdb"]);
    await box().getByRole("button", { name: "重新检测" }).click();
    await box().getByText("✓ 已安装 tinytex-basic").waitFor();
    assert.equal(await box().getByTestId("unfinished-installs").count(), 0);
    await page.getByTestId("engine").filter({ hasText: "TinyTeX" }).filter({ hasText: "pdflatex of tinytex-basic" }).waitFor();
    page.once("dialog", (d) => void d.accept());
    await box().getByRole("button", { name: "卸载" }).click();
    await box().getByText("未安装").waitFor();
    assert.ok(!fs.existsSync(dir));
    const calls = fs.readFileSync(ran, "utf8").split("\n").filter(Boolean);
    assert.ok(calls.includes("tlmgr path remove"), calls.join("\n"));
    assert.ok(calls.every((c) => c === "tlmgr path remove" || c.endsWith(" --version")), calls.join("\n"));
  });
});

describe("fonts page", () => {
  let app, browser, page, home, fontFile, openerLog;

  before(async () => {
    home = tempHome();
    // A name that reads as markup: shown as text.
    fontFile = path.join(home, "fontsrc", "<i>Quarn 测试.ttf");
    fs.mkdirSync(path.dirname(fontFile), { recursive: true });
    execFileSync("/usr/bin/python3", [MAKE_FONT, fontFile]);
    openerLog = path.join(home, "opened");
    app = await startHeadless({
      home,
      env: { PATH: `${FAKE_PROGRAMS}:${process.env.PATH}`, FAKE_XDG_OPEN_LOG: openerLog },
    });
    ({ browser, page } = await browserPage(app, VIEWPORT));
    await showSettings(page, "字体管理");
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  const managed = () => page.getByTestId("managed-fonts");

  test("import a font file through the dialog: listed under the file's name, as text", async () => {
    await managed().getByText("暂无字体。可导入字体文件、从系统复制，或参考下方推荐下载。").waitFor();
    // A cancelled dialog does nothing.
    await queueDialog(page, null);
    await managed().getByRole("button", { name: "导入字体" }).click();
    await managed().getByRole("button", { name: "导入字体" }).and(page.locator(":enabled")).waitFor();
    assert.equal(await page.getByTestId("font-entry").count(), 0);

    await queueDialog(page, fontFile);
    await managed().getByRole("button", { name: "导入字体" }).click();
    await toast(page, "已导入字体 <i>Quarn 测试");
    const entry = page.getByTestId("font-entry");
    await entry.getByText("<i>Quarn 测试", { exact: true }).waitFor();
    await entry.getByText("<i>Quarn 测试.ttf · import").waitFor();
    assert.equal(await managed().locator("i").count(), 0);
    assert.ok(fs.existsSync(path.join(home, "quarn/fonts")));
    await clearNotices(page);
    await shot(page, "fonts");
  });

  test("a dialog that fails is reported, never left as an unhandled rejection", async () => {
    await page.evaluate(() => {
      window.__rejections = [];
      window.addEventListener("unhandledrejection", (e) => window.__rejections.push(String(e.reason)));
    });
    await queueDialog(page, { error: "无法打开文件选择器" });
    await managed().getByRole("button", { name: "导入字体" }).click();
    await toast(page, "导入字体失败：无法打开文件选择器");
    await managed().getByRole("button", { name: "导入字体" }).and(page.locator(":enabled")).waitFor();
    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(await page.evaluate(() => window.__rejections), []);
    await shot(page, "fonts-dialog-failed");
    await clearNotices(page);
  });

  test("a blank copy name is refused before the back end; 复制 of an unknown font reports the failure", async () => {
    const field = page.getByRole("textbox", { name: "字体名" });
    await field.fill("   ");
    await page.getByRole("button", { name: "复制", exact: true }).click();
    await toast(page, "请输入要从系统复制的字体名称");
    assert.equal(await field.inputValue(), "   ");
    await clearNotices(page);

    await field.fill("No Such Font Family 9");
    await field.press("Enter");
    await toast(page, "从系统复制字体失败：");
    assert.equal(await field.inputValue(), "No Such Font Family 9");
    await clearNotices(page);
  });

  test("recommendation links open through the opener", async () => {
    const links = page.getByTestId("font-recommendations").getByRole("button");
    await links.first().waitFor();
    const recommended = await page.evaluate(() => window.__QUARN_TEST__.commands.fontRecommend());
    assert.ok(recommended.length > 0);
    assert.equal(await links.count(), recommended.filter((r) => r.url.startsWith("https://")).length);
    const first = recommended.find((r) => r.url.startsWith("https://"));
    await links.first().click();
    const deadline = Date.now() + 10000;
    while (!fs.existsSync(openerLog) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.equal(fs.readFileSync(openerLog, "utf8"), `ARG ${first.url}\nEND\n`);
  });

  test("删除 removes the font at once, without asking", async () => {
    let asked = false;
    page.once("dialog", (d) => {
      asked = true;
      void d.dismiss();
    });
    await page.getByTestId("font-entry").getByRole("button", { name: "删除" }).click();
    await toast(page, "已删除字体 <i>Quarn 测试");
    await managed().getByText("暂无字体。可导入字体文件、从系统复制，或参考下方推荐下载。").waitFor();
    assert.equal(asked, false);
    const left = await page.evaluate(() => window.__QUARN_TEST__.commands.fontList());
    assert.deepEqual(left, []);
  });
});
