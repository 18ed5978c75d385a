// Window tests: quarn-studio with its GTK window on Xvfb, watched through a
// small X11 probe; a Chromium page on the same bridge drives the test hooks.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { App, bareCall, call, isolatedEnv, launchBrowser, openPage, tempHome } from "../e2e/harness.mjs";
import { CANVAS_INK, ctexArticle, drawnPageSelector, inkDiffers, latex, pageInks } from "../e2e/pdfink.mjs";
import { FIELD_OPENERS, TYPED } from "../e2e/workspace.mjs";

const PROBE = process.env.QUARN_X11_PROBE ?? path.resolve("../../build/host/quarn_x11_probe");
const ARTIFACTS = process.env.QUARN_ARTIFACT_DIR ?? os.tmpdir();
let xvfb, display, browser;

function probe(...args) {
  return execFileSync(PROBE, args, { env: { ...process.env, DISPLAY: display } }).toString();
}
const windowState = () => JSON.parse(probe("state", "Quarn"));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Generous: under a loaded machine WebKitGTK may need long to start its web
// process and map the window; these waits bound hangs, they time nothing.
async function until(fn, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    await sleep(50);
  }
}

// The text of the window's page, read from the web view.
const WEBVIEW_TEXT = { script: "document.body ? document.body.innerText : ''" };
const pageText = async (page) => (await call(page, "plugin:test|webview_eval", WEBVIEW_TEXT)).value ?? "";

async function startWindow(home, { delayMs = 0, port = "0" } = {}) {
  const args = ["--test-hooks"];
  if (port !== null) args.push("--port", port);
  const app = new App(args, isolatedEnv(home, { DISPLAY: display, QUARN_TEST_PAGE_DELAY_MS: String(delayMs) }));
  Object.assign(app, await app.address());
  return app;
}

// The window's own page, reached through script evaluation once its test
// hooks are there (a Chromium page on the same bridge carries the calls).
async function windowPage(app) {
  // A window that never maps says what the probe saw and what the program wrote.
  await until(() => windowState().mapped, "the window to be mapped").catch((e) => {
    const running = app.proc.exitCode === null && app.proc.signalCode === null;
    throw new Error(
      `${e.message}; the probe: ${probe("state", "Quarn").trim()}; the program ${running ? "runs" : "has ended"}; ` +
        `its last output:\n${app.lines.slice(-40).join("\n")}`,
    );
  });
  const page = await openPage(await browser.newContext(), app);
  const run = (script) => call(page, "plugin:test|webview_eval", { script });
  await until(async () => (await run("window.__QUARN_TEST__ !== undefined")).value, "the window page's test hooks");
  return { page, run };
}

// Screenshots of the window in the dark theme, then in the light one (the
// page switches by its own button); `ready` waits for what the view redraws.
async function shotsInBothThemes(run, name, ready = async () => {}) {
  await sleep(800);
  probe("screenshot", path.join(ARTIFACTS, `${name}-dark.png`));
  await run(`document.querySelector('[aria-label="切换到亮色"]').click(), 1`);
  await until(async () => (await run("document.documentElement.classList.contains('dark')")).value === false, "the light theme");
  await ready();
  await sleep(800);
  probe("screenshot", path.join(ARTIFACTS, `${name}-light.png`));
}

// A key of Playwright's naming ("Control+Shift+F", "Backspace", "Q") as the
// X key names the probe presses ("ctrl+shift+f", "BackSpace", "shift+q").
const xKey = (key) =>
  key
    .split("+")
    .map((k) => ({ Control: "ctrl", Shift: "shift", Alt: "alt", Backspace: "BackSpace", Enter: "Return", " ": "space" })[k] ?? k)
    .map((k) => (/^[A-Z]$/.test(k) ? `shift+${k.toLowerCase()}` : k.length === 1 ? k.toLowerCase() : k))
    .join("+");

// Statements for the window's page (inside an async function): open the
// project in `dir` as the project store's.
const openProjectScript = (dir) => `const t = window.__QUARN_TEST__;
      const meta = await t.commands.openProject(${JSON.stringify(dir)});
      t.stores.useProjectStore.setState({ root: meta.root, configPath: meta.config_path, name: meta.name, meta });`;

// A project folder in `home` named `name`, its main.tex holding `text`.
function mainTexProject(home, name, text) {
  const dir = fs.mkdtempSync(path.join(home, "proj-"));
  fs.writeFileSync(path.join(dir, "quarn.toml"), `[package]\nname = "${name}"\nversion = "0.1.0"\n`);
  fs.writeFileSync(path.join(dir, "main.tex"), text);
  return dir;
}

// The window's page opens the project in `dir` and its file `dir/main.tex`
// in the source editor.
const openMainTex = (run, dir) =>
  run(`(async () => {
      ${openProjectScript(dir)}
      await t.stores.useEditorStore.getState().openFile({ path: ${JSON.stringify(`${dir}/main.tex`)}, name: "main.tex", isDir: false, ext: "tex" });
    })(), 1`);

before(async () => {
  xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  display = ":" + (await new Promise((resolve) => xvfb.stdio[3].once("data", (d) => resolve(d.toString().trim()))));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  xvfb?.kill();
});

test("the window shows only once its page has loaded: 1400 x 918, no frame, centred", async () => {
  // The page's load starts 2 s after the window is created (a test hook), so
  // every look within the first 1.5 s after start-up is one before it loaded.
  const app = await startWindow(tempHome(), { delayMs: 2000 });
  try {
    const before = [];
    const start = Date.now();
    while (Date.now() - start < 1500) {
      before.push(windowState());
      await sleep(50);
    }
    assert.equal(app.count("main webview finished loading"), 0);
    assert.ok(before.every((s) => !s.mapped), "not mapped before the page has loaded");
    await app.waitFor(() => app.count("main webview finished loading") === 1, "the page-load line");
    const s = await until(() => {
      const st = windowState();
      return st.mapped && st;
    }, "the window to be mapped");
    assert.equal(s.width, 1400);
    assert.equal(s.height, 918);
    assert.equal(s.decorated, false);
    assert.deepEqual([s.x, s.y], [(1920 - 1400) / 2, (1080 - 918) / 2]);
    // The workbench has rendered in the web view; WebKit paints a moment later.
    const page = await openPage(await browser.newContext(), app);
    await until(async () => (await pageText(page)).includes("UTF-8"), "the workbench in the window");
    await sleep(1000);
    probe("screenshot", path.join(ARTIFACTS, "quarn-window.png"));
    await page.close();
  } finally {
    await app.stop();
  }
});

test("a close request gives one close-requested (null), the window stays; destroy ends with 0", async () => {
  const app = await startWindow(tempHome());
  await until(() => windowState().mapped, "the window to be mapped");
  const page = await openPage(await browser.newContext(), app);
  await page.evaluate(async () => {
    window.__closes = [];
    await window.__QUARN__.listen("close-requested", (e) => window.__closes.push(e.payload));
  });
  // The window's own page destroys the window on the event; hold that to look first.
  await call(page, "plugin:test|hold_destroy");
  probe("close", "Quarn");
  await page.waitForFunction(() => window.__closes.length >= 1);
  await until(async () => (await call(page, "plugin:test|window_state")).value.destroyPending, "the page's destroy");
  await sleep(300);
  assert.deepEqual(await page.evaluate(() => window.__closes), [null]);
  assert.equal(windowState().mapped, true, "the window stays open after the close request");
  assert.equal(app.proc.exitCode, null);

  call(page, "plugin:test|release_destroy").catch(() => {});
  const { code } = await app.exited;
  assert.equal(code, 0);
  await page.close();
});

// The test's Chromium page is a second page on the window's program, as the
// printed address opened in a browser would be: it has nothing unsaved and is
// ready to close at once, the window's page saves late. Either way of
// quitting in the window waits for the window's page.
test("with a second page connected, 关闭 and 文件 → 退出 save the window's unsaved tab before the program ends", async () => {
  const openFileMenu = `(() => {
    const trigger = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "文件");
    trigger.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerType: "mouse" }));
    return 1;
  })()`;
  const ways = {
    关闭: async (run) => run(`document.querySelector('[aria-label="关闭"]').click(), 1`),
    "文件 → 退出": async (run) => {
      await run(openFileMenu);
      const quit = `[...document.querySelectorAll("[role=menuitem]")].find((e) => e.textContent.trim() === "退出")`;
      await until(async () => (await run(`${quit} !== undefined`)).value, "the 文件 menu");
      await run(`${quit}.click(), 1`);
    },
  };
  for (const [way, quit] of Object.entries(ways)) {
    const home = tempHome();
    const dir = mainTexProject(home, "close", "original\n");
    const app = await startWindow(home);
    try {
      const { page, run } = await windowPage(app);
      await call(page, "plugin:test|dialog_push", { answer: dir });
      await call(page, "plugin:dialog|open", { options: { directory: true } });
      const file = `${dir}/main.tex`;
      await run(`(async () => {
        ${openProjectScript(dir)}
        const s = t.stores.useEditorStore;
        const saveAll = s.getState().saveAll;
        s.setState({
          saveAll: async () => (await new Promise((r) => setTimeout(r, 1500)), saveAll()),
          tabs: [{ id: ${JSON.stringify(file)}, path: ${JSON.stringify(file)}, name: "main.tex", dirty: true, content: "edited in the window\\n", savedContent: "original\\n", language: "latex" }],
          activeTabId: ${JSON.stringify(file)},
        });
      })(), 1`);
      await until(async () => (await pageText(page)).includes("1 个未保存"), "the unsaved tab in the status bar");
      await quit(run);
      assert.equal((await app.exited).code, 0, way);
      assert.equal(fs.readFileSync(file, "utf8"), "edited in the window\n", way);
      await page.close();
    } finally {
      await app.stop();
    }
  }
});

test("local storage written by the page survives a restart", async () => {
  const home = tempHome();
  let app = await startWindow(home, { port: null });
  await until(() => windowState().mapped, "the window to be mapped");
  let page = await openPage(await browser.newContext(), app);
  const set = await call(page, "plugin:test|webview_eval", {
    script: "localStorage.setItem('quarn-studio:gui', 'kept'); location.origin",
  });
  assert.equal(set.value, app.origin);
  await sleep(1500);
  call(page, "plugin:window|destroy").catch(() => {});
  assert.equal((await app.exited).code, 0);
  await page.close();

  app = await startWindow(home, { port: null });
  try {
    await until(() => windowState().mapped, "the window to be mapped again");
    page = await openPage(await browser.newContext(), app);
    const got = await call(page, "plugin:test|webview_eval", { script: "localStorage.getItem('quarn-studio:gui')" });
    assert.equal(got.value, "kept");
    await page.close();
  } finally {
    await app.stop();
  }
});


test("a page that cannot load: the window is shown with the error page and a reload button", async () => {
  const home = tempHome();
  const args = ["--test-hooks", "--port", "0"];
  const app = new App(args, isolatedEnv(home, { DISPLAY: display, QUARN_TEST_BROKEN_PAGE: "1" }));
  Object.assign(app, await app.address());
  try {
    const s = await until(() => {
      const st = windowState();
      return st.mapped && st;
    }, "the window to be mapped");
    assert.equal(s.width, 1400);
    await app.waitFor(() => app.count("the page could not be shown") >= 1, "the error line");
    // The test page reaches the bridge through its own document (the logo).
    const page = await browser.newPage();
    await page.goto(`${app.origin}/dorvik_logo.svg`).catch(() => {});
    const text = await until(async () => {
      const t = (await bareCall(page, app, "plugin:test|webview_eval", WEBVIEW_TEXT)).value ?? "";
      return t.includes("页面加载失败") && t;
    }, "the error page");
    assert.match(text, /Connection terminated unexpectedly/);
    assert.match(text, /重新加载/);
    await sleep(1500);
    probe("screenshot", path.join(ARTIFACTS, "quarn-window-load-failed.png"));
    // 重新加载 loads the page again (which fails again here).
    await bareCall(page, app, "plugin:test|webview_eval", { script: "document.getElementById('reload').click(); 1" });
    await app.waitFor(() => app.count("the page could not be shown") >= 2, "a second attempt");
    // Nothing listens for close requests there: the window manager's close ends the program.
    probe("close", "Quarn");
    assert.equal((await app.exited).code, 0);
    await page.close();
  } finally {
    await app.stop();
  }
});

test("the web process dies: the page is reloaded once, then the error page shows", async () => {
  const app = await startWindow(tempHome());
  try {
    await until(() => windowState().mapped, "the window to be mapped");
    await app.waitFor(() => app.count("main webview finished loading") >= 1, "the page-load line");
    const page = await openPage(await browser.newContext(), app);
    assert.equal((await call(page, "plugin:test|kill_web_process")).value, true);
    await app.waitFor(() => app.count("main webview finished loading") >= 2, "the reload after the first death");
    await until(async () => (await pageText(page)).includes("Quarn"), "the workbench again");
    assert.equal(app.count("the page could not be shown"), 0);

    await call(page, "plugin:test|kill_web_process");
    const text = await until(async () => {
      const t = await pageText(page);
      return t.includes("页面加载失败") && t;
    }, "the error page after the second death");
    assert.match(text, /the web process was ended/);
    assert.equal(windowState().mapped, true);
    await sleep(1000);
    probe("screenshot", path.join(ARTIFACTS, "quarn-window-process-died.png"));
    await page.close();
  } finally {
    await app.stop();
  }
});

test("the source editor renders in the window: Monaco under the page's content policy, its grammar, theme and workers", async () => {
  const home = tempHome();
  const dir = mainTexProject(home, "demo", "\\documentclass{article}\n\\begin{document}\n\\section*{窗口}\n$E = mc^2$ % 注释\n\\end{document}\n");
  const app = await startWindow(home);
  try {
    const { page, run } = await windowPage(app);
    // The window's own page opens the project and the file.
    await openMainTex(run, dir);
    const colourOf = (text) =>
      `(() => { const s = [...document.querySelectorAll(".view-lines span span")].find((e) => e.textContent.replace(/\u00a0/g, " ") === ${JSON.stringify(text)}); return s ? getComputedStyle(s).color : null; })()`;
    // The section command and the comment in the dark theme's colours: grammar
    // and theme are in force (the text shows first in the plain colour; the
    // tokens' colours follow once Monaco has tokenized it with the theme).
    const colours = async () => [(await run(colourOf("\\section*"))).value, (await run(colourOf("% 注释"))).value];
    let seen;
    await until(async () => {
      seen = await colours();
      return seen[0] === "rgb(197, 134, 192)" && seen[1] === "rgb(106, 153, 85)";
    }, () => `the section command and the comment in the theme's colours (last seen: ${JSON.stringify(seen)})`);

    // The comparison's documents go to the host over HTTP from the window too.
    await run(`window.__QUARN_TEST__.holdText("\\\\section{对比} text").then((id) => { window.__held = String(id); }), 1`);
    const held = await until(async () => (await run("window.__held ?? ''")).value, "the window's upload");
    assert.match(held, /^[0-9a-f]+$/, `the window's upload answered ${held}`);

    // The diff editor computes its changes in Monaco's worker.
    await run(`(() => {
      const s = window.__QUARN_TEST__.stores.useEditorStore;
      const tab = { id: "diff", path: ${JSON.stringify(`${dir}/main.tex`)}, name: "main.tex", dirty: false, content: "one\\nthree\\n", savedContent: "", originalContent: "one\\ntwo\\n", language: "latex", kind: "diff" };
      s.setState({ tabs: [...s.getState().tabs, tab], activeTabId: "diff" });
    })(), 1`);
    await until(async () => (await run("document.querySelectorAll('.monaco-diff-editor .line-insert').length")).value > 0, "the worker's diff");
    await run("window.__QUARN_TEST__.stores.useEditorStore.getState().setActiveTab(" + JSON.stringify(`${dir}/main.tex`) + "), 1");
    await until(async () => (await run(colourOf("\\section*"))).value, "the source editor again");
    await sleep(800);
    probe("screenshot", path.join(ARTIFACTS, "quarn-window-editor.png"));
    await page.close();
  } finally {
    await app.stop();
  }
});

test("the PDF preview renders in the window: pdf.js and its module worker under the page's content policy", async () => {
  const home = tempHome();
  const dir = fs.mkdtempSync(path.join(home, "proj-"));
  fs.writeFileSync(path.join(dir, "quarn.toml"), '[package]\nname = "pdf"\nversion = "0.1.0"\n');
  fs.writeFileSync(
    path.join(dir, "main.tex"),
    "\\documentclass{article}\n\\begin{document}\n\\section{Window}\nDrawn by pdf.js in WebKitGTK.\\newpage\nTwo.\n\\end{document}\n",
  );
  execFileSync("pdflatex", ["-interaction=nonstopmode", "-halt-on-error", "main.tex"], { cwd: dir, stdio: "ignore" });
  const app = await startWindow(home);
  try {
    const { page, run } = await windowPage(app);
    await run(`(async () => {
      window.__csp = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__csp.push(e.violatedDirective + " " + e.blockedURI));
      ${openProjectScript(dir)}
      t.stores.usePdfStore.getState().setPdfPath(${JSON.stringify(`${dir}/main.pdf`)});
      t.stores.useUiStore.getState().openPdfPreview();
    })(), 1`);
    const drawnState = `(() => {
      const c = document.querySelector("[data-testid=pdf-canvas]");
      const p = window.__QUARN_TEST__.stores.usePdfStore.getState();
      return JSON.stringify({ mode: window.__QUARN_TEST__.stores.useUiStore.getState().viewMode, pages: p.pageCount,
        drawn: c?.dataset.renderedPage ?? null, rendering: document.querySelector("[data-testid=pdf-container]")?.dataset.rendering ?? null });
    })()`;
    let state = "";
    await until(async () => {
      state = (await run(drawnState)).value;
      return state && JSON.parse(state).drawn === "1" && JSON.parse(state).rendering === "false";
    }, "page 1 drawn in the window").catch((e) => {
      throw new Error(`${e.message}: ${state}`);
    });
    await sleep(800);
    probe("screenshot", path.join(ARTIFACTS, "quarn-window-pdf-preview.png"));
    const ink = await run(`(() => {
      const c = document.querySelector("[data-testid=pdf-canvas]");
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let dark = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 128 && d[i + 3] > 0) dark++;
      return dark;
    })()`);
    assert.ok(ink.value > 300, `dark pixels: ${ink.value}`);
    assert.equal((await run("document.querySelector('[data-testid=pdf-page-indicator]').textContent")).value, "1 / 2");
    assert.deepEqual((await run("window.__csp")).value, []);
    await page.close();
  } finally {
    await app.stop();
  }
});

// Draws a Chinese text on a canvas in the given CSS font; the picture as a data URL.
const DRAW_CHINESE = `const draw = (font) => {
    const c = document.createElement("canvas");
    c.width = 320; c.height = 60;
    const g = c.getContext("2d");
    g.font = font; g.fillStyle = "#000"; g.fillText("中文界面字体：资源管理器", 4, 44);
    return c.toDataURL();
  };`;

test("the window sorts the explorer with case ignored and draws Chinese in the sans face, in both themes", async () => {
  const home = tempHome();
  const dir = fs.mkdtempSync(path.join(home, "proj-"));
  const files = {
    "quarn.toml": '[package]\nname = "论文"\nversion = "0.1.0"\n',
    "c.tex": "c\n", "B.tex": "b\n", "a.tex": "a\n", "章节.tex": "\\section{引言}\n", "图片/fig.txt": "", "Zeta/z.tex": "",
  };
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  }
  const app = await startWindow(home);
  try {
    const { page, run } = await windowPage(app);
    await run(`(async () => {
      ${openProjectScript(dir)}
      await t.stores.useEditorStore.getState().loadTree(meta.root);
    })(), 1`);
    const rows = await until(async () => {
      const v = (await run(`JSON.stringify([...document.querySelectorAll("[data-tree-path]")].map((e) => e.dataset.treePath))`)).value;
      const list = v ? JSON.parse(v) : [];
      return list.length === 8 && list;
    }, "the explorer's rows");
    // Folders first; Chinese names by their reading before Latin ones (the
    // page's language); case ignored.
    assert.deepEqual(
      rows.map((p) => p.slice(dir.length)),
      ["", "/图片", "/Zeta", "/章节.tex", "/a.tex", "/B.tex", "/c.tex", "/quarn.toml"],
    );
    const fonts = JSON.parse(
      (
        await run(`(() => { ${DRAW_CHINESE}
        const family = getComputedStyle(document.body).fontFamily;
        const page = draw("32px " + family);
        return JSON.stringify({ family, sans: page === draw('32px "Noto Sans CJK SC"'), serif: page === draw('32px "Noto Serif CJK SC"') });
      })()`)
      ).value,
    );
    assert.ok(fonts.sans && !fonts.serif, `Chinese in the page's font stack is drawn in Noto Sans CJK SC: ${JSON.stringify(fonts)}`);
    await shotsInBothThemes(run, "quarn-window-explorer");
    await page.close();
  } finally {
    await app.stop();
  }
});

// Han characters in a text.
const HAN = /\p{Script=Han}/u;

test("the PDF preview draws the Chinese of ctex documents in the window, page by page as poppler does, in both themes", async () => {
  const home = tempHome();
  const dir = fs.mkdtempSync(path.join(home, "proj-"));
  fs.writeFileSync(path.join(dir, "quarn.toml"), '[package]\nname = "中文"\nversion = "0.1.0"\n');
  const pdfs = ["xelatex", "pdflatex"].map((engine) => {
    fs.mkdirSync(path.join(dir, engine));
    fs.writeFileSync(path.join(dir, engine, "main.tex"), ctexArticle(engine));
    return latex(engine, path.join(dir, engine));
  });
  const app = await startWindow(home);
  try {
    const { page, run } = await windowPage(app);
    await run(`(async () => { ${openProjectScript(dir)} })(), 1`);
    const drawn = (n, pdf) => `document.querySelector(${JSON.stringify(drawnPageSelector(n, pdf))}) !== null`;
    const rows = [];
    for (const pdf of pdfs) {
      await run(`(() => { const s = window.__QUARN_TEST__.stores;
        s.usePdfStore.getState().setPdfPath(${JSON.stringify(pdf)}); s.useUiStore.getState().openPdfPreview(); })(), 1`);
      const inks = await pageInks(pdf, async (n) => {
        await run(`window.__QUARN_TEST__.stores.usePdfStore.getState().setCurrentPage(${n}), 1`);
        await until(async () => (await run(drawn(n, pdf))).value, `page ${n} of ${pdf} drawn in the window`);
        const canvas = (await run(CANVAS_INK)).value;
        return { canvas, notice: (await run("document.querySelectorAll('[data-testid=pdf-font-errors]').length")).value };
      });
      rows.push(...inks.map((r) => ({ pdf: path.relative(dir, pdf), ...r })));
    }
    const off = rows.filter(inkDiffers);
    assert.deepEqual(off, [], `pages whose ink differs from poppler's: ${JSON.stringify(rows)}`);
    // Page 1 of the xelatex document (Fandol, CID fonts) in both themes.
    await run(`window.__QUARN_TEST__.stores.usePdfStore.getState().setPdfPath(${JSON.stringify(pdfs[0])}), 1`);
    await until(async () => (await run(drawn(1, pdfs[0]))).value, "page 1 again");
    await shotsInBothThemes(run, "quarn-window-pdf-chinese", () => until(async () => (await run(drawn(1))).value, "page 1 in the light theme"));
    await page.close();
  } finally {
    await app.stop();
  }
});

test("Chinese in the window's source editor and in its GTK dialogs is drawn in the page's CJK sans face, not a Kai brush face", async () => {
  const home = tempHome();
  const dir = mainTexProject(home, "编辑器", "\\section{中文界面字体}\n% 资源管理器中的中文注释\n正文：天地玄黄，宇宙洪荒。\n");
  const folder = path.join(home, "字体文件夹");
  fs.mkdirSync(folder);
  const app = await startWindow(home);
  try {
    const { page, run } = await windowPage(app);
    await openMainTex(run, dir);
    await until(async () => (await run("document.querySelector('.monaco-editor .view-lines')?.textContent.includes('天地玄黄') ?? false")).value, "the editor's lines");
    // Chinese in the editor's own font as the web view draws it, against the
    // page's CJK faces and the Kai face WebKitGTK falls back on.
    const fonts = JSON.parse(
      (
        await run(`(() => { ${DRAW_CHINESE}
        const family = getComputedStyle(document.querySelector(".monaco-editor .view-lines")).fontFamily;
        const editor = draw("32px " + family);
        return JSON.stringify({ family, mono: editor === draw('32px "Noto Sans Mono CJK SC"'), sans: editor === draw('32px "Noto Sans CJK SC"'), kai: editor === draw('32px "AR PL KaitiM GB"') });
      })()`)
      ).value,
    );
    assert.ok((fonts.mono || fonts.sans) && !fonts.kai, `Chinese in the editor's font: ${JSON.stringify(fonts)}`);
    await shotsInBothThemes(run, "quarn-window-editor-chinese");

    // The program's own dialogs: a question, then the file chooser (its path
    // bar names a Chinese folder). Each run of Chinese is drawn in Noto Sans CJK SC.
    const hanRuns = async (what) => {
      const runs = await until(async () => {
        const r = (await call(page, "plugin:test|dialog_fonts")).value;
        return r.some((x) => HAN.test(x.text)) && r;
      }, what);
      return runs.filter((x) => HAN.test(x.text));
    };
    call(page, "plugin:dialog|message", { message: "确定要删除“章节.tex”吗？此操作无法撤销。", title: "Quarn fonts", kind: "warning", okLabel: "删除", cancelLabel: "取消" }).catch(() => {});
    const question = await hanRuns("the question's labels");
    assert.ok(question.length >= 3 && question.every((x) => x.family === "Noto Sans CJK SC"), JSON.stringify(question));
    await sleep(800);
    probe("screenshot", path.join(ARTIFACTS, "quarn-window-dialog-chinese.png"));
    probe("close", "Quarn fonts");
    await until(async () => !(await call(page, "plugin:test|dialog_fonts")).value.some((x) => HAN.test(x.text)), "the question to close");
    call(page, "plugin:dialog|open", { options: { title: "导入字体", defaultPath: folder, filters: [{ name: "字体", extensions: ["ttf", "otf"] }] } }).catch(() => {});
    const chooser = await hanRuns("the file chooser's labels");
    assert.ok(chooser.some((x) => x.text.includes("字体文件夹")), JSON.stringify(chooser));
    assert.ok(chooser.every((x) => x.family === "Noto Sans CJK SC"), JSON.stringify(chooser));
    await sleep(800);
    probe("screenshot", path.join(ARTIFACTS, "quarn-window-file-dialog-chinese.png"));
    await page.close();
  } finally {
    await app.stop();
  }
});

// Statements for the window's page: a fresh page, where nothing was shown
// yet and no view comes back with a project, with the project in `dir`
// open on its explorer.
async function freshProjectPage(run, dir) {
  await run(`window.__stale = true; localStorage.removeItem("quarn-studio:activity:v1"); setTimeout(() => location.reload(), 0), 1`);
  await until(async () => (await run("window.__stale === undefined && window.__QUARN_TEST__ !== undefined").catch(() => ({}))).value, "the reloaded page");
  await run(`(async () => { ${openProjectScript(dir)} })(), 1`);
  await until(async () => (await run("document.querySelector('[data-testid=explorer-view]') !== null")).value, "the explorer");
}

// Shows the view of `opener` through the probe and types `keys` `delay` ms
// after it: after its shortcut, or after the page has taken the click in the
// middle of what the opener's selector finds (the web view takes keys and
// pointer events in queues of their own, so keys sent at once may overtake
// the click before the page has seen it).
async function openAndType(run, opener, delay, keys) {
  if (opener.keys) {
    probe("keys", "Quarn", xKey(opener.keys), String(delay), ...keys.map(xKey));
    return;
  }
  const sel = JSON.stringify(opener.click);
  const at = await run(`(() => {
      const r = document.querySelector(${sel}).getBoundingClientRect();
      return Math.round(r.x + r.width / 2) + "," + Math.round(r.y + r.height / 2);
    })()`);
  probe("keys", "Quarn", `click@${at.value}`, "0");
  await until(async () => (await run(`document.querySelector(${sel}).getAttribute("aria-pressed") === "true"`)).value, "the click", 5000);
  await sleep(delay);
  probe("keys", "Quarn", xKey(keys[0]), "0", ...keys.slice(1).map(xKey));
}

test("keys typed in the window right after asking for a view with a field, 0, 50 and 100 ms after it, all arrive", async () => {
  const home = tempHome();
  const dir = mainTexProject(home, "keys", "the needle Q is here\n");
  const app = await startWindow(home);
  try {
    const { page, run } = await windowPage(app);
    for (const opener of FIELD_OPENERS)
      for (const delay of [0, 50, 100]) {
        const { field } = opener;
        await freshProjectPage(run, dir);
        assert.equal((await run(`document.querySelector(${JSON.stringify(field)}) === null`)).value, true, "the view is not shown yet");
        await openAndType(run, opener, delay, TYPED.keys);
        const value = `document.querySelector(${JSON.stringify(field)})?.value ?? null`;
        await until(async () => (await run(value)).value === TYPED.text, `${opener.name} then ${delay} ms`, 5000).catch(async (e) => {
          throw new Error(`${e.message}: the field holds ${JSON.stringify((await run(value)).value)}`);
        });
        assert.equal((await run(`document.activeElement === document.querySelector(${JSON.stringify(field)})`)).value, true);
      }
    await shotsInBothThemes(run, "quarn-window-typed-after-shortcut");
    await run(`document.querySelector('[aria-label="切换到暗色"]').click(), 1`);

    await page.close();
  } finally {
    await app.stop();
  }
});

test("back from the PDF preview, the window's source editor draws every line in sight from its first frame, in both themes", async () => {
  const home = tempHome();
  const dir = mainTexProject(home, "back", Array.from({ length: 80 }, (_, i) => `line ${i + 1} of the source`).join("\n"));
  const app = await startWindow(home);
  try {
    const { page, run } = await windowPage(app);
    await openMainTex(run, dir);
    const lines = `document.querySelectorAll("[data-testid=source-editor][data-ready=true] .view-line").length`;
    await until(async () => (await run(`${lines} > 20`)).value, "the editor's lines");
    const inSight = (await run(lines)).value;
    await run("window.__QUARN_TEST__.stores.useUiStore.getState().openPdfPreview(), 1");
    await until(async () => (await run("document.querySelector('[data-testid=pdf-header]') !== null")).value, "the preview");
    // A busy web view reports sizes late: here every resize observer made
    // from now on reports a second late. Then 返回, and the lines the editor
    // draws in each of its first frames.
    await run(`(async () => {
      const Observer = window.ResizeObserver;
      window.ResizeObserver = class extends Observer {
        constructor(report) {
          super((entries, observer) => setTimeout(() => report(entries, observer), 1000));
        }
      };
      window.__frames = null;
      document.querySelector("[data-testid=pdf-header] button").click();
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      // Counted from the click: an editor still being made draws nothing.
      const frames = [];
      for (let i = 0; i < 3; i++) {
        await frame();
        frames.push(${lines});
      }
      window.__frames = frames;
    })(), 1`);
    const frames = await until(async () => (await run("window.__frames")).value, "the editor's first frames");
    assert.ok(frames.every((n) => n >= inSight - 1), `lines drawn in the first frames: ${frames}, ${inSight} in sight`);
    await shotsInBothThemes(run, "quarn-window-editor-after-preview");
    await page.close();
  } finally {
    await app.stop();
  }
});
