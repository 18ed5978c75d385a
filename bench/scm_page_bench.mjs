// Source-control figures of the page, printed (not asserted), against a
// headless program with its test hooks in headless Chromium:
// - polling a repository of 10,000 files: the program's CPU time per 2 s
//   tick, clean and with every file's time stamp touched, and the most polls
//   in flight at once (anything above 1 is an overlap);
// - scm_show of a 1 MB and a 5 MB file: the size of the answer's frame and
//   the time until the page holds the decoded text;
// - scm_status called from the page beside `git status --porcelain` in the
//   same run (median of 15 each), clean and in the steady state after every
//   time stamp was touched.
// - a change list of 5,000 changed files shown in the view: the main
//   thread's long tasks (over 50 ms, PerformanceObserver "longtask") around
//   each 2 s poll, for polls whose answer did not change and for one whose
//   answer did (budget: none over 50 ms), the rows the page holds in its
//   document, and the cost of typing in the commit box beside the same with
//   a clean work tree.
//   QUARN_STUDIO_BIN=... node bench/scm_page_bench.mjs [changes]
//   (with "changes", only the change list figures)
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchBrowser, openPage, startHeadless, testHooks } from "../tests/e2e/harness.mjs";
import { cpuMs, git, sleep } from "./proc.mjs";

const FILES = 10000;
const TICKS = 5;

const app = await startHeadless();
const browser = await launchBrowser();
try {
  if (process.argv[2] !== "changes") await pollingAndShow();
  await largeChangeList();
} finally {
  await browser.close();
  await app.stop();
}

async function pollingAndShow() {
  const repo = path.join(app.home, "big");
  fs.mkdirSync(repo);
  git(repo, ["init", "-q", "-b", "main"]);
  for (let i = 0; i < FILES; i++) {
    const dir = path.join(repo, `d${Math.floor(i / 100)}`);
    if (i % 100 === 0) fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, `f${i}.tex`), `文件 ${i}\n`);
  }
  const line = "一行中文和 some ASCII text, 重复到所需大小。\n";
  for (const mb of [1, 5]) fs.writeFileSync(path.join(repo, `big${mb}.tex`), line.repeat(Math.ceil((mb << 20) / Buffer.byteLength(line))));
  git(repo, ["add", "."]);
  git(repo, ["-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "-m", "all"]);

  const page = await openPage(await browser.newContext(), app);
  await testHooks(page);
  // Counts the polls in flight (from scm_is_repo sent to scm_status answered)
  // and keeps the size of every answer's frame.
  await page.evaluate(() => {
    const probe = (window.__SCM_PROBE__ = { inFlight: 0, most: 0, polls: 0, sizes: new Map(), ids: new Map() });
    const send = WebSocket.prototype.send;
    const watched = new WeakSet();
    WebSocket.prototype.send = function (data) {
      if (!watched.has(this)) {
        watched.add(this);
        this.addEventListener("message", (e) => {
          for (const f of [JSON.parse(e.data)].flat()) {
            const cmd = probe.ids.get(f.id);
            if (f.t !== "reply" || cmd === undefined) continue;
            probe.ids.delete(f.id);
            probe.sizes.set(cmd, e.data.length);
            if (cmd === "scm_status" || (cmd === "scm_is_repo" && f.value === false)) probe.inFlight -= 1;
          }
        });
      }
      for (const f of [JSON.parse(data)].flat()) {
        if (f.t !== "invoke" || !String(f.cmd).startsWith("scm_")) continue;
        probe.ids.set(f.id, f.cmd);
        if (f.cmd === "scm_is_repo") {
          probe.polls += 1;
          probe.inFlight += 1;
          probe.most = Math.max(probe.most, probe.inFlight);
        }
      }
      return send.call(this, data);
    };
  });
  await page.evaluate((root) => window.__QUARN_TEST__.stores.useScmStore.getState().start(root), repo);
  await page.waitForFunction(() => window.__QUARN_TEST__.stores.useScmStore.getState().status !== null, null, { timeout: 60000 });

  const measure = async (label) => {
    const before = cpuMs(app.proc.pid);
    const polls = await page.evaluate(() => window.__SCM_PROBE__.polls);
    await sleep(TICKS * 2000);
    const [after, n] = [cpuMs(app.proc.pid), (await page.evaluate(() => window.__SCM_PROBE__.polls)) - polls];
    console.log(`polling ${FILES} files, ${label}: ${((after - before) / Math.max(n, 1)).toFixed(1)} ms CPU per tick (${n} polls in ${TICKS * 2} s)`);
  };
  await measure("clean");
  // As a checkout or a build tool touches files: new time stamps, older than
  // the index written after them (a stamp in the future keeps every file
  // racily clean, to be compared by content on every call, for git too).
  const touched = new Date(Date.now() - 60000);
  for (let i = 0; i < FILES; i++) fs.utimesSync(path.join(repo, `d${Math.floor(i / 100)}`, `f${i}.tex`), touched, touched);
  await measure("every time stamp touched");
  console.log(`polls in flight at once, at most: ${await page.evaluate(() => window.__SCM_PROBE__.most)} (1 means no overlap)`);
  await page.evaluate(() => window.__QUARN_TEST__.stores.useScmStore.getState().stop());

  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const gitStatusMs = () => {
    const t0 = performance.now();
    git(repo, ["status", "--porcelain"]);
    return performance.now() - t0;
  };
  const scmStatusMs = () =>
    page.evaluate(async (root) => {
      const t0 = performance.now();
      await window.__QUARN_TEST__.commands.scmStatus(root);
      return performance.now() - t0;
    }, repo);
  const sideBySide = async (label) => {
    const ours = [];
    const theirs = [];
    for (let i = 0; i < 15; i++) {
      ours.push(await scmStatusMs());
      theirs.push(gitStatusMs());
    }
    const [a, b] = [median(ours), median(theirs)];
    console.log(`scm_status through the bridge / git status --porcelain, ${label}: ${a.toFixed(1)} / ${b.toFixed(1)} ms = ${(a / b).toFixed(2)}x`);
  };
  // Time stamps in the past: one not older than the index leaves git (and
  // the library) comparing the content on every call.
  const touchAll = (when) => {
    for (let i = 0; i < FILES; i++) fs.utimesSync(path.join(repo, `d${Math.floor(i / 100)}`, `f${i}.tex`), when, when);
  };
  touchAll(new Date(Date.now() - 7200e3));
  git(repo, ["update-index", "-q", "--refresh"]);
  await sideBySide("clean");
  touchAll(new Date(Date.now() - 3600e3));
  const first = await scmStatusMs();
  touchAll(new Date(Date.now() - 3000e3));
  const gitFirst = gitStatusMs();
  console.log(`scm_status / git status, first call after every time stamp was touched: ${first.toFixed(0)} / ${gitFirst.toFixed(0)} ms`);
  await sideBySide("touched, steady state");

  for (const mb of [1, 5]) {
    const times = [];
    let length = 0;
    for (let i = 0; i < 5; i++) {
      const r = await page.evaluate(
        async ([root, file]) => {
          const t0 = performance.now();
          const text = await window.__QUARN_TEST__.commands.scmShow(root, file);
          return { ms: performance.now() - t0, length: text.length };
        },
        [repo, `big${mb}.tex`],
      );
      times.push(r.ms);
      length = r.length;
    }
    const size = await page.evaluate(() => window.__SCM_PROBE__.sizes.get("scm_show"));
    times.sort((a, b) => a - b);
    console.log(
      `scm_show of ${mb} MB: answer frame ${(size / 1048576).toFixed(2)} MB, decoded text ${length} characters, median ${times[2].toFixed(0)} ms to the text in the page`,
    );
  }
  await page.context().close();
}

// The view with 5,000 changed files: long tasks around each poll, the rows in
// the document, and typing in the commit box against a clean work tree.
async function largeChangeList() {
  const CHANGES = 5000;
  const POLLS = 5;
  const repo = path.join(app.home, "changes");
  const file = (i) => path.join(repo, `d${Math.floor(i / 100)}`, `f${i}.tex`);
  fs.mkdirSync(repo);
  git(repo, ["init", "-q", "-b", "main"]);
  for (let i = 0; i < CHANGES; i++) {
    if (i % 100 === 0) fs.mkdirSync(path.dirname(file(i)));
    fs.writeFileSync(file(i), `文件 ${i}\n`);
  }
  git(repo, ["add", "."]);
  git(repo, ["-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "-m", "all"]);
  for (let i = 0; i < CHANGES; i++) fs.writeFileSync(file(i), `改过的文件 ${i}\n`);

  const page = await openPage(await browser.newContext({ viewport: { width: 1400, height: 918 } }), app);
  await testHooks(page);
  // Long tasks, and the moment each poll begins (its scm_is_repo is sent).
  await page.evaluate(() => {
    const probe = (window.__CHANGES_PROBE__ = { tasks: [], polls: [] });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) probe.tasks.push([e.startTime, e.duration]);
    }).observe({ type: "longtask" });
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      for (const f of [JSON.parse(data)].flat()) if (f.t === "invoke" && f.cmd === "scm_is_repo") probe.polls.push(performance.now());
      return send.call(this, data);
    };
  });
  await page.evaluate((root) => {
    const { useActivityStore, useScmStore } = window.__QUARN_TEST__.stores;
    useActivityStore.getState().setView("scm");
    useActivityStore.getState().setCollapsed(false);
    useScmStore.getState().start(root);
  }, repo);
  await page.waitForFunction((n) => window.__QUARN_TEST__.stores.useScmStore.getState().status?.changes.length === n, CHANGES, {
    timeout: 60000,
  });
  await page.getByTestId("scm-change").first().waitFor();
  const rows = await page.getByTestId("scm-change").count();
  console.log(`change list of ${CHANGES} changed files: ${rows} rows in the page's document`);

  // The long tasks of each poll that begins within the next `polls` polls.
  const pollTasks = async (polls) => {
    const from = await page.evaluate(() => window.__CHANGES_PROBE__.polls.length);
    await page.waitForFunction((n) => window.__CHANGES_PROBE__.polls.length >= n, from + polls + 1, { timeout: (polls + 2) * 4000 });
    return page.evaluate(
      ([from, polls]) => {
        const { tasks, polls: starts } = window.__CHANGES_PROBE__;
        return starts.slice(from, from + polls).map((t, i) => {
          const end = starts[from + i + 1];
          return tasks.filter(([s]) => s >= t && s < end).map(([, d]) => d);
        });
      },
      [from, polls],
    );
  };
  const report = (label, perPoll) => {
    const all = perPoll.flat();
    const longest = perPoll.map((ts) => (ts.length ? Math.max(...ts).toFixed(0) : "-"));
    console.log(
      `${label}: ${all.length} main-thread tasks over 50 ms in ${perPoll.length} polls; longest per poll [${longest.join(", ")}] ms` +
        ` (budget: none over 50 ms)`,
    );
  };
  await sleep(1000);
  report(`polls of ${CHANGES} changes, answer unchanged`, await pollTasks(POLLS));
  // One file staged from outside: the next answer differs by one entry.
  const changed = pollTasks(1);
  git(repo, ["add", "--", path.relative(repo, file(0))]);
  report(`a poll of ${CHANGES} changes whose answer changed (one file staged)`, await changed);
  await page.getByTestId("scm-staged").waitFor();

  // Typing in the commit box: the same text, 7 rounds, median per key.
  const typing = async () => {
    const box = page.getByTestId("scm-commit-message");
    const text = "改写引言 and some ASCII words";
    const rounds = [];
    for (let r = 0; r < 7; r++) {
      await box.fill("");
      await box.focus();
      const t0 = performance.now();
      await page.keyboard.type(text);
      rounds.push((performance.now() - t0) / text.length);
    }
    await box.fill("");
    return [...rounds].sort((a, b) => a - b)[3];
  };
  const busy = await typing();
  fs.mkdirSync(path.resolve("build/test-artifacts"), { recursive: true });
  await page.screenshot({ path: path.resolve("build/test-artifacts/bench-scm-changes.png") });
  git(repo, ["reset", "-q", "--hard"]);
  await page.getByText("工作区干净").waitFor({ timeout: 20000 });
  const clean = await typing();
  console.log(
    `typing in the commit box: ${busy.toFixed(1)} ms a key with ${CHANGES} changes, ${clean.toFixed(1)} ms with a clean tree = ${(busy / clean).toFixed(2)}x`,
  );
  // Long tasks are wall-clock times: on a loaded machine they hold waits for a processor.
  console.log(`load average over the last minute: ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} processors`);
  await page.evaluate(() => window.__QUARN_TEST__.stores.useScmStore.getState().stop());
  await page.context().close();
}
