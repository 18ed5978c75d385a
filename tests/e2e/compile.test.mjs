// The compile view and the PDF preview in Chromium against `quarn-studio
// --headless --test-hooks`: real builds with Debian's pdflatex and xelatex
// (steps, console, result, the preview of the PDF with its pages and zoom),
// a LaTeX error, a missing package named by the package database (its cache
// seeded here, no network) installed by a tlmgr stand-in and built again,
// missing fonts imported or copied from a system font folder, a damaged PDF,
// target re-reading; and, with a fake engine on PATH for canned output, a
// flood of 12,000 lines and a slow step that is stopped.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { call, clearNotices, launchBrowser, startHeadless, tempHome, until, workbenchShown } from "./harness.mjs";
import { drawnPage } from "./pdfink.mjs";
import { guard, openProject, shot, stores, writeFiles } from "./workspace.mjs";

const FIXTURES = path.resolve("../fixtures");
const VIEWPORT = { width: 1400, height: 918 };
const TIMEOUT = 90_000;

const compileState = (page) =>
  stores(page, (s) => {
    const c = s.useCompileStore.getState();
    return { status: c.status, error: c.error, output: c.output, missingFonts: c.missingFonts, missingPackages: c.missingPackages, pdfPath: c.pdfPath };
  });
const statusBuild = (page) => page.getByTestId("status-build");
const waitStatus = (page, text) => statusBuild(page).filter({ hasText: text }).waitFor({ timeout: TIMEOUT });
// Starts a build from the compile view and waits for its ending in the status bar.
async function buildUntil(page, text) {
  await page.getByTestId("compile-button").click();
  await waitStatus(page, text);
}

function executable(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
  fs.chmodSync(file, 0o755);
}

// A document of `pages` pages of text.
const pagesDoc = (pages) =>
  "\\documentclass{article}\n\\begin{document}\n" +
  Array.from({ length: pages }, (_, i) => `\\section{Part ${i + 1}}\nText of page ${i + 1}, drawn by pdf.js.\\newpage\n`).join("") +
  "\\end{document}\n";

const manifest = (name, { tex = "pdflatex", bins = [["main", "src/main.tex"]] } = {}) =>
  `[package]\nname = "${name}"\nversion = "0.1.0"\ntexlive_version = 2022\n\n` +
  bins.map(([n, p]) => `[[bin]]\nname = "${n}"\npath = "${p}"\n\n`).join("") +
  `[tools]\ntex = "${tex}"\n`;

async function openCompileView(page) {
  await stores(page, (s) => s.useUiStore.getState().openCompile());
  await page.getByTestId("compile-view").waitFor();
}

// The program (headless, started in `cwd`) and a page of it in Chromium,
// with the guard of what must never happen on the page.
async function start(home, cwd, env) {
  const app = await startHeadless({ home, cwd, env: { PATH: `${path.join(home, "bin")}:${process.env.PATH}`, ...env } });
  const browser = await launchBrowser();
  const context = await browser.newContext({ viewport: VIEWPORT, permissions: ["clipboard-read", "clipboard-write"] });
  const page = await context.newPage();
  const problems = guard(page, app);
  await page.goto(app.url);
  await workbenchShown(page);
  return { app, browser, page, problems };
}

// The lightness (0–255) of an element's text and of the background it is
// drawn on (its own, else its nearest ancestor's).
const tones = (locator) =>
  locator.evaluate((e) => {
    const light = (c) => {
      const [r, g, b, a = 1] = c.match(/[\d.]+/g).map(Number);
      return { l: 0.299 * r + 0.587 * g + 0.114 * b, a };
    };
    let back = e;
    while (back && light(getComputedStyle(back).backgroundColor).a === 0) back = back.parentElement;
    return { text: light(getComputedStyle(e).color).l, back: light(getComputedStyle(back ?? document.body).backgroundColor).l };
  });

// The colour a console line is drawn in.
const toneColour = (page, tone) =>
  page.locator(`[data-testid=compile-output] [data-tone=${tone}]`).first().evaluate((e) => getComputedStyle(e).color);

describe("real builds", () => {
  let app, browser, page, problems, home, tlmgrLog;

  before(async () => {
    home = tempHome();
    // The package database of TeX Live 2022, as the build caches it: the
    // style file that the document misses belongs to "quarn-widgets".
    writeFiles(path.join(home, "cache/dev.quarn.studio/tlpdb"), {
      "texlive-2022.tlpdb":
        "# Saved by quarn \u2014 TeX Live 2022\n\n" +
        "name quarn-widgets\ncategory Package\nrevision 1\nshortdesc Widgets for tests\n" +
        "runfiles RELOC/tex/latex/quarn-widgets/quarnwidget.sty\n\n",
    });
    // tlmgr: the fixture's stand-in (records its calls), which here also puts
    // each installed package's style file into TEXMFHOME for the rebuild.
    tlmgrLog = path.join(home, "tlmgr.log");
    executable(
      path.join(home, "bin/tlmgr"),
      "#!/bin/sh\n" +
        'if [ "${1-}" = install ]; then\n' +
        "  shift\n" +
        // A package the repository does not have, in tlmgr's words.
        '  case " $* " in *" quarnlacking "*) echo "tlmgr install: package quarnlacking not present in repository." >&2; exit 1 ;; esac\n' +
        '  for p in "$@"; do\n' +
        '    mkdir -p "$TEXMFHOME/tex/latex/$p"\n' +
        "    printf '\\\\ProvidesPackage{quarnwidget}\\n\\\\newcommand\\\\quarnwidget{Widget installed by tlmgr.}\\n' " +
        '>"$TEXMFHOME/tex/latex/$p/quarnwidget.sty"\n' +
        "  done\n" +
        '  set -- install "$@"\n' +
        "fi\n" +
        `exec '${path.join(FIXTURES, "fake-programs/tlmgr")}' "$@"\n`,
    );
    // A system font folder (nested, as fontconfig's are) with one font.
    fs.mkdirSync(path.join(home, "sys/fonts/truetype/quarn"), { recursive: true });
    execFileSync("/usr/bin/python3", [
      path.join(FIXTURES, "fonts/make-test-font.py"),
      path.join(home, "sys/fonts/truetype/quarn/Quarn Copy Sans.ttf"),
      "Quarn Copy Sans",
    ]);
    execFileSync("/usr/bin/python3", [path.join(FIXTURES, "fonts/make-test-font.py"), path.join(home, "QuarnTestSans-Regular.ttf")]);
    fs.mkdirSync(path.join(home, "work"));
    ({ app, browser, page, problems } = await start(home, path.join(home, "work"), {
      FAKE_TLMGR_LOG: tlmgrLog,
      XDG_DATA_DIRS: path.join(home, "sys"),
      // Never the network: a closed loopback port.
      QUARN_MIRROR: "https://127.0.0.1:1",
    }));
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("pdflatex: the steps go pending → running → done, the console shows the step headers, the result", { timeout: TIMEOUT }, async () => {
    await openProject(page, app, { "quarn.toml": manifest("paper"), "src/main.tex": pagesDoc(3) }, "paper");
    await openCompileView(page);
    await stores(page, (s) => {
      window.__steps = {};
      s.useCompileStore.subscribe((c) => {
        for (const [i, st] of Object.entries(c.stepStatus)) {
          const seq = (window.__steps[i] ??= []);
          if (seq.at(-1) !== st) seq.push(st);
        }
      });
    });
    await buildUntil(page, "✓ 编译成功");
    const steps = await page.evaluate(() => window.__steps);
    assert.ok(Object.keys(steps).length >= 1);
    for (const seq of Object.values(steps)) assert.deepEqual(seq, ["pending", "running", "success"]);
    assert.equal(await page.getByTestId("compile-step").count(), Object.keys(steps).length);
    for (const row of await page.getByTestId("compile-step").all()) assert.equal(await row.getAttribute("data-status"), "success");
    const { output, pdfPath } = await compileState(page);
    const headers = output.filter((l) => /^\[\d+\/\d+\]/.test(l.line.trimStart()));
    assert.equal(headers.length, Object.keys(steps).length, JSON.stringify(headers));
    assert.equal(await page.getByTestId("compile-line-count").textContent(), `${output.length} 行`);
    assert.ok(fs.existsSync(pdfPath), pdfPath);
    const bar = page.getByTestId("compile-result");
    assert.equal(await bar.getAttribute("data-result"), "success");
    assert.ok((await bar.textContent()).includes(pdfPath));
    // The view scrolled to the end; the success line is green.
    assert.equal(await toneColour(page, "ok"), "rgb(74, 222, 128)");
    assert.deepEqual(problems, []);
  });

  test("the preview draws page 1, pages on, zooms within 25–500 %, fits the page without scroll bars", { timeout: TIMEOUT }, async () => {
    await page.getByRole("button", { name: "预览 PDF" }).click();
    const canvas = drawnPage(page, 1);
    await canvas.waitFor({ timeout: 20000 });
    assert.equal(await page.getByTestId("pdf-page-indicator").textContent(), "1 / 3");
    const inked = () =>
      page.getByTestId("pdf-canvas").evaluate((c) => {
        const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        let dark = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] < 128 && d[i + 3] > 0) dark++;
        return { dark, width: c.width, cssWidth: c.getBoundingClientRect().width };
      });
    const first = await inked();
    assert.ok(first.dark > 500, `page 1 has ${first.dark} dark pixels`);
    // Fit-width: the page fills the area's width (less its margins).
    const area = await page.getByTestId("pdf-container").evaluate((e) => ({ w: e.clientWidth, h: e.clientHeight }));
    assert.ok(Math.abs(first.cssWidth - (area.w - 32)) <= 1, `${first.cssWidth} in ${area.w}`);
    // The title bar follows the theme: light text on dark here, dark on light below.
    const dark = await tones(page.getByTestId("pdf-header"));
    assert.ok(dark.text > 128 && dark.back < 128, JSON.stringify(dark));
    await shot(page, "compile-preview-dark");

    const next = page.getByRole("button", { name: "下一页" });
    await next.click();
    await drawnPage(page, 2).waitFor();
    await next.click();
    await drawnPage(page, 3).waitFor();
    assert.equal(await page.getByTestId("pdf-page-indicator").textContent(), "3 / 3");
    assert.equal(await next.isDisabled(), true);
    await page.getByRole("button", { name: "上一页" }).click();
    await page.getByTestId("pdf-page-input").fill("1");
    await drawnPage(page, 1).waitFor();

    // Ctrl+wheel up from fit-width: custom at the effective scale × 1.1, so
    // the page is drawn 10 % wider than it was.
    const cssWidth = () => page.getByTestId("pdf-canvas").evaluate((c) => parseFloat(c.style.width));
    const fitted = await cssWidth();
    const box = await page.getByTestId("pdf-container").boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.keyboard.down("Control");
    await page.mouse.wheel(0, -100);
    await page.keyboard.up("Control");
    const zoom = page.getByTestId("pdf-zoom");
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.usePdfStore.getState().zoomMode === "custom");
    const { zoomScale } = await stores(page, (s) => s.usePdfStore.getState());
    await page.waitForFunction((w) => Math.abs(parseFloat(document.querySelector("[data-testid=pdf-canvas]").style.width) - w) <= 1, fitted * 1.1);
    assert.equal(await zoom.textContent(), `${Math.round(zoomScale * 100)}%`);
    const wheel = (deltaY, times) =>
      page.getByTestId("pdf-container").evaluate(
        (el, [deltaY, times]) => {
          for (let i = 0; i < times; i++) el.dispatchEvent(new WheelEvent("wheel", { deltaY, ctrlKey: true, cancelable: true, bubbles: true }));
        },
        [deltaY, times],
      );
    await wheel(-100, 30);
    assert.equal(await zoom.textContent(), "500%");
    await drawnPage(page, 1).waitFor();
    await wheel(100, 40);
    assert.equal(await zoom.textContent(), "25%");
    // A wheel without Ctrl is the area's own scrolling, not a zoom.
    await page.getByTestId("pdf-container").evaluate((el) => el.dispatchEvent(new WheelEvent("wheel", { deltaY: -100, cancelable: true })));
    assert.equal(await zoom.textContent(), "25%");
    await zoom.click();
    assert.equal(await zoom.textContent(), "自适应");

    await page.getByRole("button", { name: "适应页面" }).click();
    await page.waitForFunction(() => {
      const el = document.querySelector("[data-testid=pdf-container]");
      const c = document.querySelector("[data-testid=pdf-canvas]");
      return c && parseFloat(c.style.height) <= el.clientHeight - 32 && parseFloat(c.style.height) >= el.clientHeight - 34;
    });
    const scroll = await page.getByTestId("pdf-container").evaluate((e) => ({
      h: e.scrollHeight - e.clientHeight,
      w: e.scrollWidth - e.clientWidth,
      bars: e.offsetWidth - e.clientWidth,
    }));
    assert.deepEqual(scroll, { h: 0, w: 0, bars: 0 });
    assert.equal(await page.getByRole("button", { name: "适应页面" }).isDisabled(), true);

    await page.getByRole("button", { name: "适应宽度" }).click();
    await page.getByRole("button", { name: "切换到亮色" }).click();
    let light;
    await until(async () => {
      light = await tones(page.getByTestId("pdf-header"));
      return light.text < 128 && light.back > 128 && (await inked()).dark > 500;
    }, () => `the light title bar over a drawn page: ${JSON.stringify(light)}`);
    await shot(page, "compile-preview-light");
    await page.getByRole("button", { name: "切换到暗色" }).click();
    assert.deepEqual(problems, []);
  });

  test("a LaTeX error: problem lines in their colours, the failed result bar", { timeout: TIMEOUT }, async () => {
    await openProject(page, app, { "quarn.toml": manifest("broken"), "src/main.tex": fs.readFileSync(path.join(FIXTURES, "build/error/src/main.tex")) }, "broken");
    await openCompileView(page);
    await buildUntil(page, "✗ 编译失败");
    const bar = page.getByTestId("compile-result");
    assert.equal(await bar.getAttribute("data-result"), "error");
    assert.equal((await bar.textContent()).trim(), "⚠编译过程中出现 LaTeX 错误");
    const destructive = await bar.evaluate((e) => getComputedStyle(e).color);
    assert.equal(destructive, "rgb(241, 76, 76)");
    // The last line ("⚠ …") and the engine's lines, drawn in the Part's roles.
    const { output } = await compileState(page);
    assert.ok(output.some((l) => l.line.includes("Undefined control sequence")));
    await page.getByTestId("compile-output").evaluate((e) => (e.scrollTop = 0));
    await page.locator("[data-testid=compile-output] [data-tone=header]").first().waitFor();
    assert.equal(await toneColour(page, "header"), "rgb(79, 168, 232)");
    assert.equal(await toneColour(page, "warn"), "rgb(250, 204, 21)");
    await page.getByTestId("compile-output").evaluate((e) => (e.scrollTop = e.scrollHeight));
    assert.deepEqual(problems, []);
  });

  test("a missing package: the report names the database's package; 安装并重新编译 installs and builds", { timeout: TIMEOUT }, async () => {
    const root = await openProject(
      page,
      app,
      {
        "quarn.toml": manifest("widget"),
        "src/main.tex": "\\documentclass{article}\n\\usepackage{quarnwidget}\n\\begin{document}\n\\quarnwidget\n\\end{document}\n",
      },
      "widget",
    );
    await openCompileView(page);
    await buildUntil(page, "✗ 编译失败");
    const report = page.getByTestId("missing-packages");
    await report.waitFor();
    assert.equal(await report.getByText("缺失宏包（1）— 编译日志中检测到以下缺失文件").count(), 1);
    assert.deepEqual(await page.getByTestId("missing-package").allTextContents(), ["quarnwidget.sty → quarn-widgets"]);
    // The result names the missing package first.
    assert.equal(
      (await page.getByTestId("compile-result").textContent()).trim(),
      "⚠缺少宏包 quarn-widgets（未找到 quarnwidget.sty），未生成 PDF 文件",
    );
    await page.getByTestId("compile-output").evaluate((e) => (e.scrollTop = e.scrollHeight));
    await shot(page, "compile-failed-report");
    // The setting is off: the first build did not install.
    assert.equal(fs.existsSync(tlmgrLog), false);

    await page.getByRole("button", { name: "安装并重新编译" }).click();
    await waitStatus(page, "✓ 编译成功");
    const calls = fs.readFileSync(tlmgrLog, "utf8");
    assert.match(calls, /ARGS\ninstall\nquarn-widgets\nEND/);
    assert.ok(fs.existsSync(path.join(home, "quarn/texmf/tex/latex/quarn-widgets/quarnwidget.sty")));
    const { pdfPath } = await compileState(page);
    assert.ok(pdfPath.startsWith(root) && fs.existsSync(pdfPath));
    assert.equal(await page.getByTestId("missing-packages").count(), 0);
    assert.deepEqual(problems, []);
  });

  test("a package the repository lacks: 安装并重新编译 says what failed, tlmgr's words under it", { timeout: TIMEOUT }, async () => {
    await openProject(
      page,
      app,
      {
        "quarn.toml": manifest("lacking"),
        "src/main.tex": "\\documentclass{article}\n\\usepackage{quarnlacking}\n\\begin{document}\nx\n\\end{document}\n",
      },
      "lacking",
    );
    await openCompileView(page);
    await buildUntil(page, "✗ 编译失败");
    await page.getByRole("button", { name: "安装并重新编译" }).click();
    const failure = page.getByTestId("package-install-error");
    await failure.getByText("未能安装宏包 quarnlacking").waitFor();
    const detail = await failure.locator("pre").innerText();
    assert.match(detail, /package quarnlacking not present in repository\./);
    await page.getByTestId("compile-output").evaluate((e) => (e.scrollTop = e.scrollHeight));
    await clearNotices(page);
    await shot(page, "compile-install-failed");
    assert.deepEqual(problems, []);
  });

  test("missing fonts: the report; 导入 a queued file and 从系统复制; the rebuild succeeds", { timeout: TIMEOUT }, async () => {
    await openProject(
      page,
      app,
      {
        "quarn.toml": manifest("fonts", { tex: "xelatex" }),
        "src/main.tex":
          "\\documentclass{article}\n\\usepackage{fontspec}\n\\setmainfont{Quarn Test Sans}\n" +
          "\\newfontfamily\\copied{Quarn Copy Sans}\n\\begin{document}\nBoxes. {\\copied More boxes.}\n\\end{document}\n",
      },
      "fonts",
    );
    await openCompileView(page);
    await buildUntil(page, "✗ 编译失败");
    const report = page.getByTestId("missing-fonts");
    await report.waitFor();
    assert.equal(await report.getByText("缺失字体（2）— 这些字体未在 ~/.quarn/fonts/ 中找到").count(), 1);
    assert.deepEqual(
      await page.getByTestId("missing-font").evaluateAll((rows) => rows.map((r) => r.dataset.font)),
      ["Quarn Test Sans", "Quarn Copy Sans"],
    );
    await shot(page, "compile-missing-fonts");

    await page.evaluate((p) => window.__QUARN__.invoke("plugin:test|dialog_push", { answer: p }), path.join(home, "QuarnTestSans-Regular.ttf"));
    await page.locator("[data-font='Quarn Test Sans']").getByRole("button", { name: "导入" }).click();
    await page.getByText("已导入字体 Quarn Test Sans").waitFor();
    await page.locator("[data-font='Quarn Test Sans']").waitFor({ state: "detached" });
    await page.locator("[data-font='Quarn Copy Sans']").getByRole("button", { name: "从系统复制" }).click();
    await page.getByText("已从系统复制字体 Quarn Copy Sans").waitFor();
    await report.waitFor({ state: "detached" });
    assert.ok(fs.existsSync(path.join(home, "quarn/fonts/QuarnTestSans-Regular.ttf")));

    await buildUntil(page, "✓ 编译成功");
    assert.deepEqual(problems, []);
  });

  test("a missing file of the project is no package; a manifest that cannot be read is reported once, by the build", { timeout: TIMEOUT }, async () => {
    // The manifest as the program makes it: no TeX Live year.
    const made = `[package]\nname = "chapters"\nversion = "0.1.0"\n\n[[bin]]\nname = "main"\npath = "src/main.tex"\n`;
    const root = await openProject(
      page,
      app,
      {
        "quarn.toml": made,
        "src/main.tex": "\\documentclass{article}\n\\begin{document}\n\\input{chapters/intorduction}\n\\end{document}\n",
        "src/chapters/introduction.tex": "The introduction.\n",
      },
      "chapters",
    );
    await openCompileView(page);
    await buildUntil(page, "✗ 编译失败");
    assert.equal((await page.getByTestId("compile-result").textContent()).trim(), "⚠缺少文件 chapters/intorduction.tex，未生成 PDF 文件");
    // Nothing to install, and the font check read the manifest: no error, no fonts missing.
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.useCompileStore.getState().missingFonts !== null);
    assert.equal(await page.getByTestId("missing-packages").count(), 0);
    assert.equal(await page.getByTestId("font-check-error").count(), 0);
    const state = await stores(page, (s) => s.useCompileStore.getState().fontCheckError);
    assert.equal(state, null);

    // A manifest that cannot be read: the build says so, once, in its
    // result; no font check runs to say it again under 字体检查失败.
    fs.writeFileSync(path.join(root, "quarn.toml"), made.replace('name = "main"', "name = 3"));
    await page.getByTestId("compile-button").click();
    const result = page.getByTestId("compile-result").filter({ hasText: "读取 quarn.toml 失败" });
    await result.waitFor({ timeout: TIMEOUT });
    // Where, what is wrong and what to do, in Chinese; the reader's words after it.
    const line = made.replace('name = "main"', "name = 3").split("\n").indexOf("name = 3") + 1;
    assert.match(
      await result.innerText(),
      new RegExp(
        `^⚠\\s*读取 quarn\\.toml 失败: quarn\\.toml 第 ${line} 行（name = 3）的值类型不对，这里应为文本（用英文双引号括起，` +
          `例如 name = "3"）。请改正后重试。详情: invalid manifest: failed to parse `,
      ),
    );
    // The parser's lines (the place and its caret) stay lines.
    const shown = await result.getByText("读取 quarn.toml 失败", { exact: false }).innerText();
    const said = await stores(page, (s) => s.useCompileStore.getState().error);
    assert.ok(said.includes("\n"), said);
    assert.equal(shown.trim().split("\n").length, said.trim().split("\n").length, shown);
    // A command the page sends now is answered after any check it sent with the failure.
    assert.equal((await call(page, "font_recommend")).ok, true);
    assert.equal(await stores(page, (s) => s.useCompileStore.getState().fontCheckError), null);
    assert.equal(await page.getByTestId("font-check-error").count(), 0);
    const view = page.getByTestId("compile-view");
    assert.equal((await view.innerText()).split("quarn.toml 失败").length - 1, 1);
    for (const theme of ["dark", "light"]) {
      if (theme === "light") await page.getByRole("button", { name: "切换到亮色" }).click();
      await clearNotices(page);
      await shot(page, `compile-manifest-error-${theme}`);
    }
    await page.getByRole("button", { name: "切换到暗色" }).click();
    assert.deepEqual(problems, []);
  });

  test("a damaged PDF: 加载 PDF 失败 with the detail as the copied value", { timeout: TIMEOUT }, async () => {
    const root = await openProject(page, app, { "quarn.toml": manifest("damaged"), "broken.pdf": "%PDF-1.7\nthis is no PDF at all\n" }, "damaged");
    await page.evaluate(
      (p) => window.__QUARN_TEST__.stores.useEditorStore.getState().openFile({ path: p, name: "broken.pdf", isDir: false, ext: "pdf" }),
      `${root}/broken.pdf`,
    );
    await page.getByTestId("pdf-preview").waitFor();
    const toast = page.locator("[data-sonner-toast]").filter({ hasText: "加载 PDF 失败" });
    await toast.waitFor({ timeout: 20000 });
    await toast.getByRole("button", { name: "复制" }).click();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.notEqual(copied, "加载 PDF 失败");
    assert.match(copied, /PDF/i);
    assert.equal(await page.getByTestId("pdf-page-indicator").count(), 0);
    assert.equal(await page.getByTestId("pdf-canvas").isVisible(), false);
    assert.deepEqual(problems, []);
  });

  test("targets: re-reading fewer targets falls back to the first; none shows the notice", { timeout: TIMEOUT }, async () => {
    const three = manifest("targets", { bins: [["a", "a.tex"], ["b", "b.tex"], ["deck", "talk.bslide"]] }).replace(
      'path = "talk.bslide"\n',
      'path = "talk.bslide"\nsource = "bslide"\n',
    );
    const root = await openProject(page, app, { "quarn.toml": three }, "targets");
    await openCompileView(page);
    const select = page.getByTestId("compile-target");
    assert.deepEqual(await select.locator("option").allTextContents(), ["a", "b", "deck（bslide）"]);
    await select.selectOption("2");
    fs.writeFileSync(path.join(root, "quarn.toml"), manifest("targets", { bins: [["a", "a.tex"], ["b", "b.tex"]] }));
    await page.getByRole("button", { name: "刷新编译目标（重新读取 quarn.toml）" }).click();
    await page.getByText("已刷新编译目标（2 个）").waitFor();
    assert.equal(await select.inputValue(), "0");
    assert.equal(await stores(page, (s) => s.useCompileStore.getState().targetIndex), 0);

    fs.writeFileSync(path.join(root, "quarn.toml"), '[package]\nname = "targets"\nversion = "0.1.0"\n');
    await page.getByRole("button", { name: "刷新编译目标（重新读取 quarn.toml）" }).click();
    await page.getByText("已刷新编译目标（0 个）").waitFor();
    await page.getByTestId("compile-no-targets").waitFor();
    assert.equal(await page.getByTestId("compile-button").isDisabled(), true);
    assert.equal(await statusBuild(page).count(), 0);
    assert.deepEqual(problems, []);
  });

  test("an outside edit of quarn.toml: the refresh takes the engine line from the file too, and the build runs under it", { timeout: TIMEOUT }, async () => {
    const root = await openProject(page, app, { "quarn.toml": manifest("engines"), "src/main.tex": pagesDoc(1) }, "engines");
    await openCompileView(page);
    const tools = page.getByTestId("compile-tools");
    assert.equal(await tools.textContent(), "pdflatex·bibtex·编译设置 →");
    // Another editor (or git checkout) changes the engines.
    fs.writeFileSync(path.join(root, "quarn.toml"), manifest("engines", { tex: "xelatex" }) + 'bib = "biber"\n');
    await page.getByRole("button", { name: "刷新编译目标（重新读取 quarn.toml）" }).click();
    await page.getByText("已刷新编译目标（1 个）").waitFor();
    await page.waitForFunction(() => document.querySelector("[data-testid=compile-tools]").textContent.startsWith("xelatex·biber·"), null, {
      timeout: 5000,
    });
    await buildUntil(page, "编译成功");
    const engines = await stores(page, (s) => s.useCompileStore.getState().plan.map((p) => p.engine));
    assert.ok(engines.includes("xelatex") && !engines.includes("pdflatex"), `the build's engines: ${engines}`);
    assert.equal(await tools.textContent(), "xelatex·biber·编译设置 →");
    await shot(page, "compile-refreshed-engine-dark");
    await page.getByRole("button", { name: "切换到亮色" }).click();
    await shot(page, "compile-refreshed-engine-light");
    await page.getByRole("button", { name: "切换到暗色" }).click();
    assert.deepEqual(problems, []);
  });
});

describe("canned engine output", () => {
  let app, browser, page, problems;

  before(async () => {
    const home = tempHome();
    // pdflatex for canned output: a flood of 12,000 lines (one of them
    // markup), or a step that waits until it is stopped.
    executable(
      path.join(home, "bin/pdflatex"),
      "#!/bin/sh\n" +
        'for a in "$@"; do main=$a; done\n' +
        'if grep -q FAKE-SLOW "$main"; then echo "slow step: waiting"; exec sleep 120; fi\n' +
        // Two lines that wrap: a long one of ASCII and one of Chinese text.
        "awk 'BEGIN { for (i = 1; i <= 12000; i++) {\n" +
        '  if (i == 11990) print "<img src=x onerror=alert(1)>"\n' +
        '  else if (i == 11985) { s = ""; for (j = 0; j < 70; j++) s = s "long-line-" j " "; print s }\n' +
        '  else if (i == 11987) { s = ""; for (j = 0; j < 90; j++) s = s "编译输出"; print s }\n' +
        "  else print \"flood line \" i } }'\n" +
        "exit 1\n",
    );
    ({ app, browser, page, problems } = await start(home, home, { QUARN_MIRROR: "https://127.0.0.1:1" }));
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("12,000 lines: exactly 10,000 kept, the header reads 10000 行, markup stays text", { timeout: TIMEOUT }, async () => {
    await openProject(page, app, { "quarn.toml": manifest("flood"), "src/main.tex": "% FAKE-FLOOD\n" }, "flood");
    await openCompileView(page);
    await buildUntil(page, "✗ 编译失败");
    assert.equal(await page.getByTestId("compile-line-count").textContent(), "10000 行");
    const { output } = await compileState(page);
    assert.equal(output.length, 10000);
    assert.equal(output.at(-1).line, "⚠ 未检测到 PDF 文件");
    // The markup line is text in its row; nothing of it became an element.
    const markup = page.locator("[data-testid=compile-output] [data-line]").filter({ hasText: "<img src=x onerror=alert(1)>" });
    await markup.waitFor();
    assert.equal(await markup.evaluate((e) => e.textContent), "<img src=x onerror=alert(1)>");
    assert.equal(await page.locator("[data-testid=compile-output] img").count(), 0);
    // Only the rows in sight are drawn.
    assert.ok((await page.locator("[data-testid=compile-output] [data-line]").count()) < 200);
    // Following the end: the last line is in sight.
    const lastVisible = await page.getByTestId("compile-output").evaluate((e) => {
      const rows = [...e.querySelectorAll("[data-line]")];
      const box = e.getBoundingClientRect();
      return rows.filter((r) => r.getBoundingClientRect().top < box.bottom).map((r) => r.textContent).at(-1);
    });
    assert.equal(lastVisible, "⚠ 未检测到 PDF 文件");
    // Wrapped rows take their height: no row overlaps the next.
    const rows = await page.locator("[data-testid=compile-output] [data-line]").evaluateAll((els) =>
      els
        .map((e) => ({ line: Number(e.dataset.line), top: e.getBoundingClientRect().top, bottom: e.getBoundingClientRect().bottom }))
        .sort((a, b) => a.line - b.line),
    );
    const tall = rows.filter((r) => r.bottom - r.top > 30);
    assert.ok(tall.length >= 2, JSON.stringify(tall));
    for (let i = 1; i < rows.length; i++) assert.ok(rows[i].top >= rows[i - 1].bottom - 0.5, `row ${rows[i].line} overlaps`);

    // 复制 puts every line on the clipboard.
    await page.getByTestId("compile-view").getByRole("button", { name: "复制" }).click();
    await page.getByTestId("compile-view").getByRole("button", { name: "已复制" }).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(copied.split("\n").length, 10000);
    assert.ok(copied.endsWith("\n⚠ 未检测到 PDF 文件"));

    // Follow mode: scrolled up, new lines leave the view where it is; back
    // at the end, it follows again.
    const pane = page.getByTestId("compile-output");
    const append = (tag) =>
      page.evaluate((tag) => {
        const s = window.__QUARN_TEST__.stores.useCompileStore.getState();
        s.appendLines(Array.from({ length: 50 }, (_, i) => ({ line: `${tag} ${i}`, stream: "stdout" })));
      }, tag);
    const topLine = () =>
      pane.evaluate((e) => {
        const box = e.getBoundingClientRect();
        const rows = [...e.querySelectorAll("[data-line]")].filter((r) => r.getBoundingClientRect().top >= box.top);
        rows.sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
        return rows[0]?.textContent;
      });
    await pane.evaluate((e) => (e.scrollTop = e.scrollHeight / 2));
    await page.waitForTimeout(100);
    const held = await topLine();
    assert.match(held, /^flood line \d+$/);
    await append("held");
    await page.waitForTimeout(100);
    assert.equal(await topLine(), held);
    assert.ok(await pane.evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight > 1000));
    await pane.evaluate((e) => (e.scrollTop = e.scrollHeight));
    await page.waitForTimeout(100);
    await append("followed");
    await page.locator("[data-testid=compile-output] [data-line]").filter({ hasText: /^followed 49$/ }).waitFor();
    assert.ok(await pane.evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight < 50));
    assert.equal(await page.getByTestId("compile-line-count").textContent(), "10000 行");
    assert.equal(await page.getByTestId("compile-shell-escape").count(), 0, "no shell escape, no warning");
    assert.deepEqual(problems, []);
  });

  test("shell escape over a long build: the warning stays in sight with the result, the console's first line long gone", { timeout: TIMEOUT }, async () => {
    const root = await openProject(page, app, { "quarn.toml": manifest("escape") + "\n[build]\nshell_escape = true\n", "src/main.tex": "% FAKE-FLOOD\n" }, "escape");
    await openCompileView(page);
    await buildUntil(page, "✗ 编译失败");
    const { output } = await compileState(page);
    // The console's own notice was its first line: the cap has dropped it.
    assert.equal(output.some((l) => l.line.includes("shell escape")), false);
    const warning = page.getByTestId("compile-shell-escape");
    assert.equal(await warning.innerText(), "⚠ 已启用 shell escape（quarn.toml [build] shell_escape）");
    assert.ok(await warning.isVisible());
    // Right above the result, inside the view.
    const [w, r, view] = await Promise.all([warning.boundingBox(), page.getByTestId("compile-result").boundingBox(), page.getByTestId("compile-view").boundingBox()]);
    assert.ok(Math.abs(w.y + w.height - r.y) <= 1 && r.y + r.height <= view.y + view.height + 1, JSON.stringify({ w, r, view }));
    for (const theme of ["dark", "light"]) {
      if (theme === "light") await page.getByRole("button", { name: "切换到亮色" }).click();
      await clearNotices(page);
      await shot(page, `compile-shell-escape-${theme}`);
    }
    await page.getByRole("button", { name: "切换到暗色" }).click();
    // Clearing the console takes the failure's text away, and the warning with it.
    await page.getByRole("button", { name: "清空" }).click();
    await page.getByTestId("compile-result").waitFor({ state: "detached" });
    assert.equal(await warning.count(), 0);
    // Stopped: the warning stays with the cancelled result too.
    fs.writeFileSync(path.join(root, "src/main.tex"), "% FAKE-SLOW\n");
    await page.getByTestId("compile-button").click();
    await page.locator("[data-testid=compile-step][data-status=running]").waitFor({ timeout: 20000 });
    assert.equal(await warning.count(), 0, "no result, no warning while the build runs");
    await page.getByTestId("compile-button").click();
    await page.getByTestId("compile-result").filter({ hasText: "⏹ 编译已取消" }).waitFor();
    assert.ok(await warning.isVisible());
    assert.deepEqual(problems, []);
  });

  test("终止 during a slow step: 编译已取消 and no font check", { timeout: TIMEOUT }, async () => {
    await openProject(page, app, { "quarn.toml": manifest("slow"), "src/main.tex": "% FAKE-SLOW\n" }, "slow");
    await openCompileView(page);
    await page.getByTestId("compile-button").click();
    await page.locator("[data-testid=compile-step][data-status=running]").waitFor({ timeout: 20000 });
    await page.getByText("slow step: waiting").waitFor();
    assert.equal(await page.getByTestId("compile-button").textContent(), "终止");
    assert.match(await page.getByTestId("compile-step-badge").textContent(), /^tex 1\/\d+$/);
    await page.getByTestId("compile-progress").waitFor();
    await shot(page, "compile-running");
    await page.getByTestId("compile-button").click();
    await waitStatus(page, "已取消");
    await page.getByTestId("compile-result").filter({ hasText: "⏹ 编译已取消" }).waitFor();
    await page.waitForTimeout(1500);
    const { status, missingFonts } = await compileState(page);
    assert.deepEqual([status, missingFonts], ["cancelled", null]);
    // The program refuses no new build: the stopped one has ended.
    await page.getByTestId("compile-button").click();
    await page.getByText("slow step: waiting").waitFor();
    await page.getByTestId("compile-button").click();
    await waitStatus(page, "已取消");
    assert.deepEqual(problems, []);
  });
});
