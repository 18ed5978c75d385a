// Page figures, printed (not asserted): the first chunk of the built page,
// raw and Brotli-compressed, and in headless Chromium against a headless
// program: the first contentful paint (the frame that index.html draws at
// once), the moment the interface has rendered the workbench (its status bar
// is in the document) and the largest contentful paint; the bytes that went
// over the connection for the start.
//   QUARN_STUDIO_BIN=... QUARN_UI_DIST=build/host/ui-dist node bench/page_bench.mjs
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { launchBrowser, startHeadless, workbenchShown } from "../tests/e2e/harness.mjs";

const dist = process.env.QUARN_UI_DIST ?? path.resolve("build/host/ui-dist");
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The first chunk: the page's module script and everything it preloads.
const html = fs.readFileSync(path.join(dist, "index.html"), "utf8");
const first = [...html.matchAll(/<(?:script[^>]*src|link[^>]*rel="modulepreload"[^>]*href)="([^"]+\.js)"/g)].map((m) => m[1]);
let raw = 0;
let brotli = 0;
let heavy = [];
for (const rel of first) {
  const bytes = fs.readFileSync(path.join(dist, rel));
  raw += bytes.length;
  brotli += zlib.brotliCompressSync(bytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  const text = bytes.toString("utf8");
  // Marks of the two libraries' own code (not of the page naming their CSS classes).
  heavy.push(...["MonacoEnvironment", "PDFDocumentProxy", "GlobalWorkerOptions"].filter((w) => text.includes(w)));
}
console.log(`first chunk (${first.join(", ")}): ${kb(raw)} raw (budget 1,126.4 KB), ${kb(brotli)} Brotli (budget 300 KB)`);
const entry = /<script type="module"[^>]*src="([^"]+)"/.exec(html)[1];
const entryBytes = fs.readFileSync(path.join(dist, entry));
console.log(
  `of which the module script ${entry}: ${kb(entryBytes.length)} raw, ` +
    `${kb(zlib.brotliCompressSync(entryBytes, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length)} Brotli`,
);
console.log(`Monaco or pdf.js in the first chunk: ${heavy.length ? heavy.join(", ") : "no"}`);

const app = await startHeadless();
const browser = await launchBrowser();
const paints = [];
const rendered = [];
const largest = [];
let transferred = 0;
try {
  for (let i = 0; i < 7; i++) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 918 } });
    const page = await context.newPage();
    // The moment the interface's status bar enters the document.
    await page.addInitScript(() => {
      new MutationObserver((_, observer) => {
        if (!document.querySelector('[data-testid="status-bar"]')) return;
        window.__RENDERED_AT__ = performance.now();
        observer.disconnect();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(app.url);
    await workbenchShown(page);
    const figures = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const lcp = [];
          new PerformanceObserver((l) => lcp.push(...l.getEntries())).observe({ type: "largest-contentful-paint", buffered: true });
          new PerformanceObserver((l) => {
            const fcp = l.getEntries().find((e) => e.name === "first-contentful-paint");
            if (!fcp) return;
            // Largest paints are reported up to the first input; a second later they are in.
            setTimeout(() => {
              const bytes = performance.getEntriesByType("resource").reduce((n, r) => n + r.transferSize, 0);
              resolve({ fcp: fcp.startTime, rendered: window.__RENDERED_AT__, lcp: lcp.at(-1)?.startTime ?? NaN, bytes });
            }, 1000);
          }).observe({ type: "paint", buffered: true });
        }),
    );
    paints.push(figures.fcp);
    rendered.push(figures.rendered);
    largest.push(figures.lcp);
    transferred = figures.bytes;
    await context.close();
  }
} finally {
  await browser.close();
  await app.stop();
}
const load = os.loadavg()[0].toFixed(1);
const line = (label, xs, budget) =>
  console.log(`${label} (headless Chromium, ${xs.length} loads): median ${median(xs).toFixed(0)} ms, max ${Math.max(...xs).toFixed(0)} ms${budget}`);
line("first contentful paint", paints, " (budget 400 ms on an idle machine)");
line("workbench rendered by the interface", rendered, "");
line("largest contentful paint", largest, "");
console.log(`bytes over the connection for the start (scripts, style sheet, fonts; compressed where sent so): ${kb(transferred)}`);
console.log(`load average over the last minute: ${load} on ${os.cpus().length} processors`);
