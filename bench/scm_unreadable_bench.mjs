// What a repository that cannot be read costs while its project is open,
// printed (not asserted), against a headless program with its test hooks in
// headless Chromium: a repository of 2,000 committed files whose index claims
// 2^31 - 1 entries is polled by the page's source-control store; the figures
// are the first read's time, then the program's CPU time and the status
// reads over the next 60 s.
//   QUARN_STUDIO_BIN=... node bench/scm_unreadable_bench.mjs [seconds]
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, openPage, startHeadless, testHooks } from "../tests/e2e/harness.mjs";
import { cpuMs, git, sleep } from "./proc.mjs";

const FILES = 2000;
const SECONDS = Number(process.argv[2] ?? 60);

const app = await startHeadless();
const browser = await launchBrowser();
try {
  const repo = path.join(app.home, "damaged");
  fs.mkdirSync(repo);
  git(repo, ["init", "-q", "-b", "main"]);
  for (let i = 0; i < FILES; i++) fs.writeFileSync(path.join(repo, `f${i}.tex`), `文件 ${i}\n`);
  git(repo, ["add", "."]);
  git(repo, ["-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "-m", "all"]);
  const index = path.join(repo, ".git", "index");
  const bytes = fs.readFileSync(index);
  bytes.writeUInt32BE(0x7fffffff, 8);
  fs.writeFileSync(index, bytes);

  const page = await openPage(await browser.newContext(), app);
  await testHooks(page);
  // Counts the status reads the page asks for.
  await page.evaluate(() => {
    window.__STATUS_READS__ = 0;
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      for (const f of [JSON.parse(data)].flat()) if (f.t === "invoke" && f.cmd === "scm_status") window.__STATUS_READS__ += 1;
      return send.call(this, data);
    };
  });
  const started = Date.now();
  const cpuBefore = cpuMs(app.proc.pid);
  await page.evaluate((root) => window.__QUARN_TEST__.stores.useScmStore.getState().start(root), repo);
  await page.waitForFunction(() => window.__QUARN_TEST__.stores.useScmStore.getState().error !== null, null, { timeout: 120000 });
  const firstMs = Date.now() - started;
  const cpuFirst = cpuMs(app.proc.pid);
  const readsFirst = await page.evaluate(() => window.__STATUS_READS__);
  await sleep(SECONDS * 1000);
  const cpuAfter = cpuMs(app.proc.pid);
  const reads = (await page.evaluate(() => window.__STATUS_READS__)) - readsFirst;
  console.log(`first read of a damaged index (${FILES} files): ${firstMs} ms, ${(cpuFirst - cpuBefore).toFixed(0)} ms CPU`);
  console.log(`then ${SECONDS} s open: ${(cpuAfter - cpuFirst).toFixed(0)} ms CPU in all, ${reads} status reads`);
  console.log(`shown: ${await page.evaluate(() => window.__QUARN_TEST__.stores.useScmStore.getState().error)}`);
} finally {
  await browser.close();
  await app.stop();
}
