// Comparison page figures, printed (not asserted), in headless Chromium
// against a headless program with the real engine:
// - a comparison whose marked result is about 20 MB (BENCH_MB), streamed to the
//   page as output records: the page's main-thread time (task and script time
//   from the browser's own counters) from "开始对比" to the parsed blocks;
// - a comparison of 1 MB documents (BENCH_PAGE_MB) from "开始对比" to the
//   result's blocks in the page, beside the same comparison by the engine
//   alone (`quarn-studio --invoke diff_compare_files`, the median of three
//   runs): what the page path adds, and where (sending the documents, the
//   engine, the output records, the blocks). Target: at most 20 % added;
// - scrolling the block view of a result of 10,000 blocks: frames per second
//   and the longest frame.
//   QUARN_STUDIO_BIN=... node bench/diff_page_bench.mjs
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { BIN, call, isolatedEnv, launchBrowser, openPage, startHeadless, testHooks } from "../tests/e2e/harness.mjs";

const MB = 1024 * 1024;

// Two documents of about `bytes`, the new one with every fifth paragraph changed.
function documents(bytes) {
  const words = "alpha beta gamma delta measure result method value careful study theory data paper model".split(" ");
  let seed = 11;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
  const paras = [];
  for (let size = 0; size < bytes; ) {
    const p = Array.from({ length: 15 + (next() % 16) }, () => words[next() % words.length]).join(" ") + ` ${paras.length}.`;
    paras.push(p);
    size += p.length + 2;
  }
  const doc = (ps) => `\\documentclass{article}\n\\begin{document}\n${ps.join("\n\n")}\n\\end{document}\n`;
  return { oldText: doc(paras), newText: doc(paras.map((p, i) => (i % 5 === 0 ? p.replace("beta", "omega") + " Added words." : p))) };
}

// A comparison tab holding the two documents; answers its workflow id.
function openWorkflow(page, id, { oldText, newText }) {
  return page.evaluate(
    ({ id, oldText, newText }) => {
      const { useDiffWorkflowStore, useEditorStore } = window.__QUARN_TEST__.stores;
      useDiffWorkflowStore.getState().create(id);
      const d = (name, content) => ({ path: `/bench/${name}`, name, content, lineCount: content.split("\n").length });
      useDiffWorkflowStore.setState((s) => ({ workflows: { ...s.workflows, [id]: { ...s.workflows[id], oldDoc: d("old.tex", oldText), newDoc: d("new.tex", newText) } } }));
      useEditorStore.getState().openDiffTab({ id, path: id, name: "文档对比", dirty: false, content: "", savedContent: "", language: "latex", kind: "diff-workflow", diffWorkflowId: id });
      return id;
    },
    { id, oldText, newText },
  );
}

// The engine alone on the same documents, whole process: the median of three runs.
function engineAlone(home, docs) {
  const dir = fs.mkdtempSync(path.join(home, "engine-"));
  fs.writeFileSync(path.join(dir, "old.tex"), docs.oldText);
  fs.writeFileSync(path.join(dir, "new.tex"), docs.newText);
  const args = JSON.stringify({ oldPath: path.join(dir, "old.tex"), newPath: path.join(dir, "new.tex") });
  const runs = [0, 1, 2].map(() => {
    const t0 = performance.now();
    execFileSync(BIN, ["--invoke", "diff_compare_files", args], { env: isolatedEnv(home), maxBuffer: 1 << 30, stdio: ["ignore", "pipe", "ignore"] });
    return performance.now() - t0;
  });
  return runs.sort((a, b) => a - b)[1];
}

// One comparison through the page, from "开始对比" to the result's blocks,
// with the moment of each phase, taken in the page by a subscription to the
// workflow store (polling from here would itself load the page's main
// thread); `drawn` is after the frame that shows the result.
function pageRun(page, id) {
  return page.evaluate(
    (id) =>
      new Promise((resolve) => {
        const store = window.__QUARN_TEST__.stores.useDiffWorkflowStore;
        const at = {};
        const t0 = performance.now();
        const check = () => {
          const w = store.getState().workflows[id];
          const now = performance.now() - t0;
          const stage = w.progress?.stage ?? null;
          if (at.engine === undefined && stage !== null && stage !== "started") at.engine = now;
          if (at.parsing === undefined && (stage === "parsing" || w.status !== "running")) at.parsing = now;
          if (at.stats === undefined && w.stats !== null) at.stats = now;
          if (at.completed === undefined && w.status !== "running") at.completed = now;
          if (at.blocks === undefined && w.status !== "running" && (w.status !== "completed" || w.parsedBlocks.length > 0)) {
            at.blocks = now;
            unsubscribe();
            requestAnimationFrame(() =>
              setTimeout(() => {
                at.drawn = performance.now() - t0;
                resolve({ at, status: w.status, blocks: w.parsedBlocks.length });
              }, 0),
            );
          }
        };
        const unsubscribe = store.subscribe(check);
        void store.getState().startComparison(id);
      }),
    id,
  );
}

const app = await startHeadless();
const browser = await launchBrowser();
try {
  const page = await openPage(await browser.newContext({ viewport: { width: 1400, height: 918 } }), app);
  await testHooks(page);
  // The editor area (and the comparison views in it) shows with an open project.
  const project = fs.mkdtempSync(path.join(app.home, "proj-"));
  fs.writeFileSync(path.join(project, "quarn.toml"), '[package]\nname = "bench"\nversion = "0.1.0"\n');
  await call(page, "plugin:test|dialog_push", { answer: project });
  await page.evaluate(() => window.__QUARN_TEST__.stores.useProjectStore.getState().pickAndOpenProject());
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));

  // Two documents of about 20 MB, the new one with every fifth paragraph changed.
  const workflowId = await openWorkflow(page, "diff-workflow:bench", documents(Number(process.env.BENCH_MB ?? 20) * MB));

  // The run is started in the page and followed in it (pageRun); the
  // browser's counters give the main thread's time over the whole run, and
  // the page's own clock the time from "parsing_started" (the last record
  // before the batch of stats, output pieces and "completed") to the blocks.
  const before = await metrics();
  const run = await pageRun(page, workflowId);
  const after = await metrics();
  const output = await page.evaluate((id) => window.__QUARN_TEST__.stores.useDiffWorkflowStore.getState().workflows[id].output.length, workflowId);
  const ms = (a, b, key = "TaskDuration") => ((b[key] - a[key]) * 1000).toFixed(0);
  console.log(
    `streaming a ${(output / MB).toFixed(1)} MB result (${Math.ceil(output / 16384)} output records or more, joined once at the end): ` +
      `from "parsing_started" to the blocks ${(run.at.blocks - run.at.parsing).toFixed(0)} ms in the page; ` +
      `whole run ${ms(before, after)} ms of main-thread time (script ${ms(before, after, "ScriptDuration")} ms; sending 2 × 20 MB of documents and taking ${run.blocks} parsed blocks included), ` +
      `wall ${run.at.blocks.toFixed(0)} ms (${run.status})`,
  );

  // What the page path adds to the engine on 1 MB documents.
  {
    const docs = documents(Number(process.env.BENCH_PAGE_MB ?? 1) * MB);
    const engine = engineAlone(app.home, docs);
    const id = await openWorkflow(page, "diff-workflow:bench-1mb", docs);
    await pageRun(page, id); // once to warm the page's code paths
    const runs = [];
    for (let i = 0; i < 3; i++) runs.push(await pageRun(page, id));
    runs.sort((a, b) => a.at.blocks - b.at.blocks);
    const r = runs[1];
    const ms = (v) => `${v.toFixed(0)} ms`;
    console.log(
      `a ${(docs.newText.length / MB).toFixed(1)} MB comparison through the page: ${ms(r.at.blocks)} from 开始对比 to ${r.blocks} blocks (${r.status}; ` +
        `first stage record at ${ms(r.at.engine)}, stats at ${ms(r.at.stats)}, completed at ${ms(r.at.completed)}, drawn at ${ms(r.at.drawn)}), ` +
        `the engine alone ${ms(engine)} (whole process): the page adds ${(((r.at.blocks - engine) / engine) * 100).toFixed(0)} % (target at most 20 %)`,
    );
  }

  // 10,000 blocks in a result tab, scrolled a little every frame for three seconds.
  await page.evaluate(async () => {
    const body = Array.from({ length: 5000 }, (_, i) => `Paragraph ${i} stays as it was.\n\n\\textcolor{red}{Paragraph ${i} is new.}\n`).join("\n");
    const marked = `\\documentclass{article}\n\\begin{document}\n${body}\n\\end{document}\n`;
    const { commands, stores } = window.__QUARN_TEST__;
    const blocks = await commands.parseDifOutput(marked);
    const id = "diff-result:bench";
    stores.useEditorStore.getState().openDiffTab({
      id, path: id, name: "bench", dirty: false, content: marked, savedContent: marked, language: "latex", kind: "diff-result",
      diffResult: { output: marked, parsedBlocks: blocks, stats: { insertBlocks: 5000, deleteBlocks: 0, matchBlocks: blocks.length - 5000 }, oldName: "a", newName: "b", options: {}, oldContent: "", newContent: "" },
    });
  });
  await page.getByTestId("diff-blocks").waitFor();
  const scroll = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const list = document.querySelector("[data-testid=diff-blocks]");
        const frames = [];
        let rows = 0;
        const start = performance.now();
        let last = start;
        const step = (now) => {
          frames.push(now - last);
          last = now;
          list.scrollTop += 120;
          rows = Math.max(rows, list.querySelectorAll("[data-testid=diff-block]").length);
          if (now - start < 3000) requestAnimationFrame(step);
          else resolve({ fps: (frames.length * 1000) / (now - start), longest: Math.max(...frames.slice(1)), rows, at: list.scrollTop });
        };
        requestAnimationFrame(step);
      }),
  );
  console.log(
    `scrolling 10,000 blocks (120 px a frame for 3 s): ${scroll.fps.toFixed(1)} frames per second, longest frame ${scroll.longest.toFixed(1)} ms, ` +
      `at most ${scroll.rows} rows in the DOM`,
  );
} finally {
  await browser.close();
  await app.stop();
}
