// Compile view and PDF preview figures, printed (not asserted), in headless
// Chromium against a headless program:
// - the build console under 5,000 lines a second for 10 s (a stand-in
//   pdflatex on PATH prints them): longest main-thread task, frames a second;
// - a generated 500-page PDF (Debian's pdflatex): bytes over the file
//   endpoint, time to the page count, first-page render, page-to-page time,
//   the render of page 500, JS heap after 50 page turns.
//   QUARN_STUDIO_BIN=... node bench/compile_page_bench.mjs
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, startHeadless, tempHome, workbenchShown } from "../tests/e2e/harness.mjs";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

function project(home, name, files) {
  const dir = path.join(home, name);
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), text);
  }
  return dir;
}
const manifest = (name) => `[package]\nname = "${name}"\nversion = "0.1.0"\ntexlive_version = 2022\n\n[[bin]]\nname = "main"\npath = "src/main.tex"\n`;

async function open(page, root) {
  await page.evaluate(async (root) => {
    const t = window.__QUARN_TEST__;
    const meta = await t.commands.openProject(root);
    t.stores.useProjectStore.setState({ root: meta.root, configPath: meta.config_path, name: meta.name, meta });
    await t.stores.useCompileStore.getState().refreshTargets(meta.root, true);
  }, root);
}

async function consoleFlood(browser) {
  const home = tempHome();
  // 100 bursts of 500 lines, 0.1 s apart: 5,000 lines a second for 10 s.
  const bin = path.join(home, "bin");
  fs.mkdirSync(bin);
  fs.writeFileSync(
    path.join(bin, "pdflatex"),
    "#!/usr/bin/python3\nimport sys, time\nt0 = time.time()\nfor i in range(100):\n" +
      "    sys.stdout.write(''.join('Overfull \\\\hbox (%d.0pt too wide) in paragraph at lines 12--14 of a long chapter\\n' % (i * 500 + j) for j in range(500)))\n" +
      "    sys.stdout.flush()\n    time.sleep(max(0, t0 + (i + 1) * 0.1 - time.time()))\nsys.exit(1)\n",
  );
  fs.chmodSync(path.join(bin, "pdflatex"), 0o755);
  const app = await startHeadless({ home, cwd: home, env: { PATH: `${bin}:${process.env.PATH}`, QUARN_MIRROR: "https://127.0.0.1:1" } });
  try {
    const page = await (await browser.newContext({ viewport: { width: 1400, height: 918 } })).newPage();
    await page.goto(app.url);
    await workbenchShown(page);
    await open(page, project(home, "flood", { "quarn.toml": manifest("flood"), "src/main.tex": "% flood\n" }));
    await page.evaluate(() => window.__QUARN_TEST__.stores.useUiStore.getState().openCompile());
    const r = await page.evaluate(async () => {
      const s = window.__QUARN_TEST__.stores.useCompileStore;
      const longest = { ms: 0 };
      const t0 = performance.now();
      new PerformanceObserver((l) => {
        for (const e of l.getEntries()) {
          longest.ms = Math.max(longest.ms, e.duration);
          longest.count = (longest.count ?? 0) + 1;
        }
      }).observe({ type: "longtask" });
      let frames = 0;
      let counting = true;
      const tick = () => {
        frames++;
        if (counting) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const root = window.__QUARN_TEST__.stores.useProjectStore.getState().root;
      void s.getState().startBuild(root);
      await new Promise((resolve) => {
        const un = s.subscribe((c) => c.status !== "running" && (un(), resolve()));
      });
      counting = false;
      const seconds = (performance.now() - t0) / 1000;
      const c = s.getState();
      return { longTasks: longest.count ?? 0, seconds, frames, longest: longest.ms, lines: c.output.length + c.outputDropped, kept: c.output.length };
    });
    console.log(
      `compile console, ${r.lines} lines in ${r.seconds.toFixed(1)} s (${(r.lines / r.seconds).toFixed(0)} lines/s, ${r.kept} kept): ` +
        `longest main-thread task ${r.longest ? `${ms(r.longest)} (${r.longTasks} over 50 ms)` : "none over 50 ms"}, ${(r.frames / r.seconds).toFixed(1)} frames/s`,
    );
  } finally {
    await app.stop();
  }
}

async function bigPdf(browser) {
  const home = tempHome();
  const root = project(home, "book", {
    "quarn.toml": manifest("book"),
    "src/main.tex":
      "\\documentclass{article}\n\\usepackage{lipsum}\n\\begin{document}\n\\newcount\\n\\n=0\n" +
      "\\loop\\advance\\n by 1\\section{Page \\the\\n}\\lipsum[1-3]\\newpage\\ifnum\\n<500\\repeat\n\\end{document}\n",
  });
  fs.mkdirSync(path.join(root, "out"));
  execFileSync("pdflatex", ["-interaction=batchmode", "-output-directory", path.join(root, "out"), "src/main.tex"], {
    cwd: root,
    stdio: "ignore",
  });
  const pdf = path.join(root, "out/main.pdf");
  const size = fs.statSync(pdf).size;
  const app = await startHeadless({ home });
  try {
    const context = await browser.newContext({ viewport: { width: 1400, height: 918 } });
    const page = await context.newPage();
    await page.goto(app.url);
    await workbenchShown(page);
    await open(page, root);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const transfers = [];
    for (let i = 0; i < 5; i++)
      transfers.push(
        await page.evaluate(async (p) => {
          const t0 = performance.now();
          const r = await fetch(`/fs/read_file?path=${encodeURIComponent(p)}`, {
            headers: { "X-Quarn-Token": sessionStorage.getItem("quarn-studio:bridge-token") },
            cache: "no-store",
          });
          await r.arrayBuffer();
          return performance.now() - t0;
        }, pdf),
      );
    const drawn = (n) =>
      page.waitForFunction((n) => document.querySelector("[data-testid=pdf-canvas]")?.dataset.renderedPage === String(n), n, {
        timeout: 60000,
        polling: "raf",
      });
    const t0 = await page.evaluate((p) => {
      const s = window.__QUARN_TEST__.stores;
      s.usePdfStore.getState().setPdfPath(p);
      s.useUiStore.getState().openPdfPreview();
      return performance.now();
    }, pdf);
    await page.waitForFunction(() => window.__QUARN_TEST__.stores.usePdfStore.getState().pageCount > 0, null, { polling: "raf" });
    const counted = await page.evaluate(() => performance.now());
    const pages = await page.evaluate(() => window.__QUARN_TEST__.stores.usePdfStore.getState().pageCount);
    await drawn(1);
    const first = await page.evaluate(() => performance.now());
    const turns = [];
    for (let p = 2; p <= 51; p++) {
      const a = await page.evaluate(() => {
        window.__QUARN_TEST__.stores.usePdfStore.getState().nextPage();
        return performance.now();
      });
      await drawn(p);
      turns.push((await page.evaluate(() => performance.now())) - a);
    }
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    const heap = metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? 0;
    const a = await page.evaluate(() => {
      window.__QUARN_TEST__.stores.usePdfStore.getState().setCurrentPage(500);
      return performance.now();
    });
    await drawn(500);
    const last = (await page.evaluate(() => performance.now())) - a;
    console.log(
      `PDF preview, ${pages} pages, ${(size / 1024 / 1024).toFixed(1)} MB: transfer median ${ms(median(transfers))}, ` +
        `page count after ${ms(counted - t0)}, first page drawn after ${ms(first - t0)}, ` +
        `page to page median ${ms(median(turns))} (max ${ms(Math.max(...turns))}), page 500 ${ms(last)}, ` +
        `JS heap after 50 turns ${(heap / 1024 / 1024).toFixed(1)} MB`,
    );
  } finally {
    await app.stop();
  }
}

const browser = await launchBrowser();
try {
  await consoleFlood(browser);
  await bigPdf(browser);
} finally {
  await browser.close();
}
