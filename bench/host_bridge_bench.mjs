// Bridge figures, printed (not asserted): events from a worker thread to the
// page, command round trips, and start-up to "main webview finished loading"
// (headless with Chromium, and window mode under Xvfb when asked).
//   QUARN_STUDIO_BIN=... node bench/host_bridge_bench.mjs
import { spawn } from "node:child_process";
import { App, isolatedEnv, launchBrowser, openPage, startHeadless, tempHome } from "../tests/e2e/harness.mjs";

const pct = (xs, p) => xs[Math.min(xs.length - 1, Math.floor((p / 100) * xs.length))];

const browser = await launchBrowser();
const t0 = performance.now();
const app = await startHeadless();
const page = await openPage(await browser.newContext(), app);
await app.waitFor(() => app.count("main webview finished loading") >= 1, "page load");
console.log(`headless start to "main webview finished loading" (Chromium): ${(performance.now() - t0).toFixed(0)} ms`);

const N = 20000; // events the size of a compile:output line
const pad = "x".repeat(96); // about 120 bytes of payload with the index
const events = await page.evaluate(
  async ({ N, pad }) => {
    let last = -1;
    let ordered = true;
    let done;
    const finished = new Promise((r) => (done = r));
    await window.__QUARN__.listen("bench:event", (e) => {
      if (e.payload.i !== last + 1) ordered = false;
      last = e.payload.i;
      if (last === N - 1) done();
    });
    const start = performance.now();
    await window.__QUARN__.invoke("plugin:test|emit", { event: "bench:event", count: N, pad });
    await finished;
    return { ms: performance.now() - start, ordered };
  },
  { N, pad },
);
console.log(
  `${N} compile:output-sized events (~120 bytes) from a worker thread: ${events.ms.toFixed(0)} ms (budget 1000 ms), ` +
    `${((N / events.ms) * 1000).toFixed(0)} events/s, in order: ${events.ordered}`,
);

const rtts = await page.evaluate(async () => {
  const out = [];
  for (let i = 0; i < 2000; i++) {
    const s = performance.now();
    await window.__QUARN__.invoke("cmd_get_app_info");
    out.push(performance.now() - s);
  }
  return out.sort((a, b) => a - b);
});
console.log(
  `cmd_get_app_info round trip: median ${pct(rtts, 50).toFixed(3)} ms, p99 ${pct(rtts, 99).toFixed(3)} ms (${rtts.length} calls)`,
);
await browser.close();
await app.stop();

// Window mode under Xvfb.
const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], {
  stdio: ["ignore", "ignore", "ignore", "pipe"],
});
const display = ":" + (await new Promise((r) => xvfb.stdio[3].once("data", (d) => r(d.toString().trim()))));
const t1 = performance.now();
const win = new App(["--port", "0", "--test-hooks"], isolatedEnv(tempHome(), { DISPLAY: display }));
await win.waitFor(() => win.count("main webview finished loading") >= 1, "window page load", 60000);
console.log(`window start to "main webview finished loading" (WebKitGTK on Xvfb): ${(performance.now() - t1).toFixed(0)} ms`);
await win.stop();
xvfb.kill();
