// Explorer figures, printed (not asserted), in headless Chromium against a
// headless program, on a project holding a folder of 10,000 files and a tree
// of 100 folders × 100 files:
// - read_dir of the 10,000-file folder over the bridge; the name sort alone;
// - opening that folder: click to its rows painted, and rows in the DOM;
// - "全部展开", and Ctrl+A over the 100 open folders, each to the next paint;
// - the watcher's start on the whole project (20,000 files, 102 folders);
// - an outside write to the refreshed row (mostly the watch's gathering
//   delay of 2000 ms and the page's timer).
//   QUARN_STUDIO_BIN=... node bench/explorer_bench.mjs
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { call, launchBrowser, openPage, startHeadless, testHooks } from "../tests/e2e/harness.mjs";

const ms = (n) => `${n.toFixed(1)} ms`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const root = fs.mkdtempSync(path.join(os.tmpdir(), "quarn-explorer-bench-"));
const project = path.join(root, "project");
const many = path.join(project, "many");
fs.mkdirSync(many, { recursive: true });
for (let i = 0; i < 10000; i++) fs.writeFileSync(path.join(many, `file-${String(i).padStart(5, "0")}.tex`), "");
for (let d = 0; d < 100; d++) {
  const folder = path.join(project, "tree", `part${String(d).padStart(2, "0")}`);
  fs.mkdirSync(folder, { recursive: true });
  for (let f = 0; f < 100; f++) fs.writeFileSync(path.join(folder, `f${f}.tex`), "");
}
fs.writeFileSync(path.join(project, "quarn.toml"), '[package]\nname = "bench"\nversion = "0.1.0"\n');

// Waits two frames: what the last change rendered has been painted.
const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));

const app = await startHeadless();
const browser = await launchBrowser();
try {
  const page = await openPage(await browser.newContext({ viewport: { width: 1400, height: 918 } }), app);
  await testHooks(page);
  await call(page, "plugin:test|dialog_push", { answer: project });
  await page.evaluate(() => window.__QUARN_TEST__.stores.useProjectStore.getState().pickAndOpenProject());
  await page.locator(`[data-tree-path="${many}"]`).waitFor();

  const reads = [];
  for (let i = 0; i < 5; i++) {
    reads.push(
      await page.evaluate(async (dir) => {
        const t0 = performance.now();
        await window.__QUARN__.invoke("plugin:fs|read_dir", { path: dir });
        return performance.now() - t0;
      }, many),
    );
  }
  console.log(`read_dir of 10,000 entries over the bridge (${reads.length} runs): median ${ms(median(reads))}`);

  const sort = await page.evaluate(async (dir) => {
    const entries = await window.__QUARN__.invoke("plugin:fs|read_dir", { path: dir });
    const collator = new Intl.Collator(undefined, { sensitivity: "base" });
    const t0 = performance.now();
    entries.map((e) => ({ name: e.name, isDir: e.isDirectory })).sort((a, b) => (a.isDir === b.isDir ? collator.compare(a.name, b.name) : a.isDir ? -1 : 1));
    return performance.now() - t0;
  }, many);
  console.log(`sorting 10,000 names (folders first, base strength): ${ms(sort)}`);

  const open = await page.evaluate(async ([dir, paintedSrc]) => {
    const painted = new Function(`return (${paintedSrc})`)();
    const t0 = performance.now();
    document.querySelector(`[data-tree-path="${dir}"]`).click();
    const store = window.__QUARN_TEST__.stores.useEditorStore;
    while (!store.getState().expanded.includes(dir)) await new Promise((r) => setTimeout(r, 0));
    const loaded = performance.now() - t0;
    await painted();
    return { loaded, painted: performance.now() - t0, rows: document.querySelectorAll("[data-tree-path]").length };
  }, [many, painted.toString()]);
  console.log(
    `opening the 10,000-file folder: read, sorted and stored ${ms(open.loaded)}; first render painted ${ms(open.painted)}; rows in the DOM ${open.rows}`,
  );

  const expandAll = await page.evaluate(async (paintedSrc) => {
    const painted = new Function(`return (${paintedSrc})`)();
    const t0 = performance.now();
    document.querySelector('button[aria-label="全部折叠"]').click();
    await painted();
    document.querySelector('button[aria-label="全部展开"]').click();
    const t1 = performance.now();
    await painted();
    return { collapse: t1 - t0, expand: performance.now() - t1, rows: document.querySelectorAll("[data-tree-path]").length };
  }, painted.toString());
  console.log(`"全部折叠" then "全部展开": ${ms(expandAll.collapse)} and ${ms(expandAll.expand)} to paint; rows in the DOM ${expandAll.rows}`);

  // The 100 folders of the tree read and open (the big folder closed): Ctrl+A over 10,104 rows.
  await page.evaluate(async () => {
    const store = window.__QUARN_TEST__.stores.useEditorStore;
    store.getState().setExpandedPaths([]);
    await store.getState().toggleFolder(store.getState().tree[0]);
    const tree = store.getState().tree[0].children.find((n) => n.name === "tree");
    await store.getState().toggleFolder(tree);
    const parts = store.getState().tree[0].children.find((n) => n.name === "tree").children;
    for (const p of parts) await store.getState().toggleFolder(p);
  });
  await page.locator(`[data-tree-path="${project}"]`).click({ position: { x: 80, y: 10 } });
  await page.locator(`[data-tree-path="${project}"]`).click({ position: { x: 80, y: 10 } });
  const selectAll = await page.evaluate(async (paintedSrc) => {
    const painted = new Function(`return (${paintedSrc})`)();
    const t0 = performance.now();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a", code: "KeyA", ctrlKey: true, bubbles: true }));
    await painted();
    return {
      time: performance.now() - t0,
      selected: window.__QUARN_TEST__.stores.useEditorStore.getState().selectedPaths.length,
      rows: document.querySelectorAll("[data-tree-path]").length,
    };
  }, painted.toString());
  console.log(`Ctrl+A: ${selectAll.selected} rows selected, ${ms(selectAll.time)} to paint; rows in the DOM ${selectAll.rows}`);

  const starts = [];
  for (let i = 0; i < 3; i++) {
    starts.push(
      await page.evaluate(async (dir) => {
        const w = window.__QUARN_TEST__.fileWatcher;
        const t0 = performance.now();
        w.start(dir);
        if (!(await w.ready())) throw new Error("the watch did not start");
        return performance.now() - t0;
      }, project),
    );
  }
  console.log(`watcher start on the project (20,000 files, 102 folders; ${starts.length} runs): median ${ms(median(starts))}`);

  const latencies = [];
  for (let i = 0; i < 3; i++) {
    await page.waitForTimeout(1600);
    const name = `outside-${i}.tex`;
    const t0 = Date.now();
    fs.writeFileSync(path.join(project, name), "x");
    await page.waitForFunction(
      (name) => window.__QUARN_TEST__.stores.useEditorStore.getState().tree[0].children.some((n) => n.name === name),
      name,
      { timeout: 15000, polling: "raf" },
    );
    latencies.push(Date.now() - t0);
  }
  console.log(`outside write to the refreshed row (${latencies.length} runs): median ${ms(median(latencies))}, max ${ms(Math.max(...latencies))}`);
} finally {
  await browser.close();
  await app.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
