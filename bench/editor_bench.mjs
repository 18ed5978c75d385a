// Editor and search figures, printed (not asserted), in headless Chromium
// against a headless program:
// - the Monaco chunk: size raw and Brotli, and its load time;
// - a 5 MB .tex file: click (文件 → 打开文件…) to its first rendered lines,
//   and keystroke-to-paint latency while typing in it;
// - the search over a project of 10,000 text files: total time and the
//   longest main-thread task while it runs.
//   QUARN_STUDIO_BIN=... QUARN_UI_DIST=build/host/ui-dist node bench/editor_bench.mjs
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { call, launchBrowser, openPage, startHeadless } from "../tests/e2e/harness.mjs";

const dist = process.env.QUARN_UI_DIST ?? path.resolve("build/host/ui-dist");
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const ms = (n) => `${n.toFixed(1)} ms`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.ceil((p / 100) * xs.length) - 1)];
const brotli = (bytes) => zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

// --- the chunk: what the first source editor loads, from the page's preload map.
const assets = path.join(dist, "assets");
const entry = fs.readdirSync(assets).find((f) => /^index-.*\.js$/.test(f));
const deps = JSON.parse(/__vite__mapDeps=.*?m\.f=(\[[^\]]*\])/.exec(fs.readFileSync(path.join(assets, entry), "utf8"))[1]);
const editorChunk = deps.filter((d) => !/DiffEditor/.test(d));
const sizes = (files) => files.reduce(([r, b], f) => {
  const bytes = fs.readFileSync(path.join(dist, f));
  return [r + bytes.length, b + brotli(bytes)];
}, [0, 0]);
const [chunkRaw, chunkBr] = sizes(editorChunk);
const workers = fs.readdirSync(assets).filter((f) => /\.worker-.*\.js$/.test(f)).map((f) => `assets/${f}`);
const [workerRaw, workerBr] = sizes(workers);
console.log(`Monaco chunk (${editorChunk.map((f) => path.basename(f)).join(", ")}): ${kb(chunkRaw)} raw, ${kb(chunkBr)} Brotli`);
console.log(`Monaco workers, loaded on demand (${workers.map((f) => path.basename(f)).join(", ")}): ${kb(workerRaw)} raw, ${kb(workerBr)} Brotli`);

// --- the fixtures
const root = fs.mkdtempSync(path.join(os.tmpdir(), "quarn-editor-bench-"));
const big = path.join(root, "big", "big.tex");
fs.mkdirSync(path.dirname(big), { recursive: true });
{
  const para = "Lorem ipsum \\emph{dolor} sit amet, $x^2 + y_1$ consectetur % note\n\\section{Part} adipiscing elit.\n";
  fs.writeFileSync(big, "% a 5 MB document\n" + para.repeat(Math.ceil((5 * 1024 * 1024) / para.length)));
}
const project = path.join(root, "project");
for (let d = 0; d < 100; d++) {
  const folder = path.join(project, `part${String(d).padStart(2, "0")}`);
  fs.mkdirSync(folder, { recursive: true });
  for (let f = 0; f < 100; f++) {
    const hit = f === 0 ? "the needle is here\n" : "";
    const text = `\\section{File ${d}.${f}}\n${"Some words of text, repeated for a plain paragraph.\n".repeat(40)}${hit}haystack\n`;
    fs.writeFileSync(path.join(folder, `f${f}.tex`), text);
  }
}
fs.writeFileSync(path.join(project, "quarn.toml"), '[package]\nname = "bench"\nversion = "0.1.0"\n');

const app = await startHeadless();
const browser = await launchBrowser();
try {
  // Monaco's load time, in fresh pages (empty cache each time).
  const loads = [];
  for (let i = 0; i < 5; i++) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 918 } });
    const page = await openPage(context, app);
    await page.waitForFunction(() => window.__QUARN_TEST__ !== undefined);
    loads.push(
      await page.evaluate(async () => {
        const t0 = performance.now();
        await window.__QUARN_TEST__.monaco();
        return performance.now() - t0;
      }),
    );
    await context.close();
  }
  console.log(`Monaco chunk load and set-up (fresh page, ${loads.length} loads): median ${ms(median(loads))}, max ${ms(Math.max(...loads))}`);

  // A fresh page with the project open.
  async function projectPage() {
    const page = await openPage(await browser.newContext({ viewport: { width: 1400, height: 918 } }), app);
    await page.waitForFunction(() => window.__QUARN_TEST__ !== undefined);
    await call(page, "plugin:test|dialog_push", { answer: project });
    await page.evaluate(() => window.__QUARN_TEST__.stores.useProjectStore.getState().pickAndOpenProject());
    return page;
  }

  {
    const page = await projectPage();
    // The search: show the search view, type, wait for the result.
    await page.getByRole("button", { name: "搜索" }).first().click();
    // Main-thread work while a search runs: long tasks (50 ms or more), the
    // script time of each long animation frame, and the event loop's delay
    // (which on a loaded machine also counts time the page waited for a CPU).
    await page.evaluate(() => {
      window.__obs = { long: [], scripts: [], gap: 0, on: false };
      new PerformanceObserver((l) => window.__obs.on && window.__obs.long.push(...l.getEntries().map((e) => e.duration))).observe({ type: "longtask" });
      new PerformanceObserver((l) => {
        if (!window.__obs.on) return;
        for (const f of l.getEntries()) window.__obs.scripts.push(...f.scripts.map((x) => x.duration));
      }).observe({ type: "long-animation-frame" });
      let last = performance.now();
      const { port1, port2 } = new MessageChannel();
      port1.onmessage = () => {
        const now = performance.now();
        if (window.__obs.on) window.__obs.gap = Math.max(window.__obs.gap, now - last);
        last = now;
        setTimeout(() => port2.postMessage(0), 0);
      };
      port2.postMessage(0);
    });
    async function searchFor(query) {
      const input = page.locator("[data-search-input=true]");
      await input.fill("");
      await page.waitForTimeout(400);
      await page.evaluate(() => {
        Object.assign(window.__obs, { long: [], scripts: [], gap: 0, on: true, started: undefined, done: undefined });
        new MutationObserver((_, obs) => {
          const s = document.querySelector("[data-testid=search-summary]")?.textContent ?? "";
          if (window.__obs.started === undefined && s.includes("搜索中")) window.__obs.started = performance.now();
          if (window.__obs.started !== undefined && /个结果|无结果/.test(s)) {
            window.__obs.done = performance.now();
            obs.disconnect();
          }
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await input.fill(query);
      await page.waitForFunction(() => window.__obs.done !== undefined, undefined, { timeout: 180000 });
      await page.waitForTimeout(300); // the result list's own rendering
      return page.evaluate(() => {
        window.__obs.on = false;
        const o = window.__obs;
        return { total: o.done - o.started, long: o.long, script: Math.max(0, ...o.scripts), gap: o.gap, summary: document.querySelector("[data-testid=search-summary]").textContent };
      });
    }
    for (const [query, what] of [
      ["needle", "a few hits"],
      ["haystack", "a hit in every file: stops at the limits"],
    ]) {
      const r = await searchFor(query);
      console.log(
        `search of 10,000 files for "${query}" (${what}; ${r.summary}): ${ms(r.total)}; ` +
          `main-thread tasks of 50 ms or more: ${r.long.length ? r.long.map((d) => d.toFixed(0)).join(", ") : "none"}; ` +
          `longest script run ${ms(r.script)}; event-loop delay up to ${ms(r.gap)}`,
      );
    }
    await page.context().close();
  }

  {
    const page = await projectPage();
    // Click on 文件 → 打开文件… (the dialog answers at once) to the first rendered lines.
    async function clickToLines(file, firstLine) {
      await call(page, "plugin:test|dialog_push", { answer: file });
      await page.getByRole("button", { name: "文件", exact: true }).click();
      const item = page.getByRole("menuitem", { name: "打开文件…" });
      await item.waitFor();
      await page.evaluate((firstLine) => {
        window.__bench = {};
        addEventListener("click", () => (window.__bench.click ??= performance.now()), { capture: true, once: true });
        const seen = () => [...document.querySelectorAll(".view-lines .view-line")].some((l) => l.textContent.replace(/\u00a0/g, " ") === firstLine);
        new MutationObserver((_, obs) => {
          if (seen()) {
            window.__bench.lines = performance.now();
            obs.disconnect();
          }
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      }, firstLine);
      await item.click();
      await page.waitForFunction(() => window.__bench.lines !== undefined, undefined, { timeout: 60000 });
      return page.evaluate(() => window.__bench.lines - window.__bench.click);
    }
    const small = path.join(root, "big", "small.tex");
    fs.writeFileSync(small, "\\documentclass{article}\n");
    const cold = await clickToLines(small, "\\documentclass{article}");
    const open5 = await clickToLines(big, "% a 5 MB document");
    console.log(`click to first rendered lines: a small .tex with Monaco not yet loaded ${ms(cold)}; the 5 MB .tex (${kb(fs.statSync(big).size)}) ${ms(open5)}`);

    // Keystroke to paint while typing in the 5 MB file (at its end).
    await page.locator(".monaco-editor .view-lines").click();
    await page.keyboard.press("Control+End");
    await page.evaluate(() => {
      window.__keys = [];
      addEventListener(
        "keydown",
        (e) => {
          const t0 = e.timeStamp;
          requestAnimationFrame(() => {
            const { port1, port2 } = new MessageChannel();
            port1.onmessage = () => window.__keys.push(performance.now() - t0);
            port2.postMessage(0);
          });
        },
        { capture: true },
      );
    });
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press(i % 10 === 9 ? "Enter" : "KeyA");
      await page.waitForTimeout(30);
    }
    await page.waitForTimeout(200);
    const keys = await page.evaluate(() => window.__keys);
    console.log(
      `keystroke to paint in the 5 MB .tex (${keys.length} keys): median ${ms(median(keys))}, p95 ${ms(pct(keys, 95))}, max ${ms(Math.max(...keys))}`,
    );


    // Monaco tokenizes the rest of the big file in idle time: its longest slices.
    await page.evaluate(() => {
      window.__idle = [];
      new PerformanceObserver((l) => window.__idle.push(...l.getEntries().map((e) => e.duration))).observe({ type: "longtask" });
    });
    await page.waitForTimeout(3000);
    const idle = await page.evaluate(() => window.__idle);
    console.log(
      `the 5 MB .tex left alone for 3 s (Monaco's background tokenization): ${idle.length} tasks of 50 ms or more` +
        (idle.length ? `, longest ${ms(Math.max(...idle))}` : ""),
    );
    await page.context().close();
  }
} finally {
  await browser.close();
  await app.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
