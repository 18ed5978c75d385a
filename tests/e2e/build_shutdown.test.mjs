// A build that runs when the program is asked to end (SIGTERM) leaves no
// engine behind: a build of a document that loops forever is started (by the
// page of the headless program, or with --invoke) and the program is stopped
// while pdflatex runs.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, test } from "node:test";
import { App, BIN, isolatedEnv, launchBrowser, openPage, startHeadless, tempHome } from "./harness.mjs";

const FIXTURES = path.resolve("../fixtures/build");

// The engines whose command line names `dir`, still running (zombies waiting
// to be reaped count as ended).
function enginesOn(dir) {
  const pids = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let cmdline, stat;
    try {
      cmdline = fs.readFileSync(`/proc/${entry}/cmdline`, "utf8");
      stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
    } catch {
      continue;
    }
    const state = stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3);
    if (state !== "Z" && cmdline.includes("pdflatex") && cmdline.includes(dir)) pids.push(Number(entry));
  }
  return pids;
}

// Processor time a process has used, in seconds.
function cpuSeconds(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100;  // utime + stime, in clock ticks
  } catch {
    return 0;
  }
}

async function until(predicate, what, ms = 20000) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

let app, browser;
after(async () => {
  await browser?.close();
  await app?.stop();
});

test("SIGTERM during a build ends the program and its engine", async () => {
  const home = tempHome();
  const root = path.join(home, "loop");
  fs.cpSync(path.join(FIXTURES, "loop"), root, { recursive: true });
  app = await startHeadless({ home });
  browser = await launchBrowser();
  const page = await openPage(await browser.newContext(), app);

  // Started, never answered: the program ends first.
  await page.evaluate((root) => {
    window.__QUARN__.invoke("build_project", { root, targetIndex: 0, profile: "debug", autoInstall: false });
  }, root);
  await until(() => enginesOn(root).length > 0, "pdflatex to run");
  const engines = enginesOn(root);
  // Half a second of processor time: the engine has loaded the document and
  // loops without writing (an engine that still writes would die of the
  // closed pipe on its own once the program is gone).
  await until(() => engines.every((pid) => cpuSeconds(pid) >= 0.5), "the engine to loop");

  app.proc.kill("SIGTERM");
  const { code } = await app.exited;
  assert.equal(code, 0);
  await until(() => enginesOn(root).length === 0, "the engine to end", 2000).catch(() => {});
  assert.deepEqual(enginesOn(root), [], `still running: ${engines}`);
  fs.rmSync(home, { recursive: true, force: true });
});

test("SIGTERM during a build started with --invoke ends its engine too", async () => {
  const home = tempHome();
  const root = path.join(home, "loop");
  fs.cpSync(path.join(FIXTURES, "loop"), root, { recursive: true });
  const args = JSON.stringify({ root, targetIndex: 0, profile: "debug", autoInstall: false });
  const invoked = new App(["--invoke", "build_project", args], isolatedEnv(home));
  await until(() => enginesOn(root).length > 0, "pdflatex to run");
  const engines = enginesOn(root);
  await until(() => engines.every((pid) => cpuSeconds(pid) >= 0.5), "the engine to loop");

  invoked.proc.kill("SIGTERM");
  const { code } = await invoked.exited;
  assert.equal(code, 128 + 15);
  await until(() => enginesOn(root).length === 0, "the engine to end", 2000).catch(() => {});
  assert.deepEqual(enginesOn(root), [], `still running: ${engines}`);
  fs.rmSync(home, { recursive: true, force: true });
});
