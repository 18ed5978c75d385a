// Page figures, printed (not asserted): the first chunk of the built page,
// raw and Brotli-compressed, and the first contentful paint of the workbench
// in headless Chromium against a headless program.
//   QUARN_STUDIO_BIN=... QUARN_UI_DIST=build/host/ui-dist node bench/page_bench.mjs
import fs from "node:fs";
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
console.log(`Monaco or pdf.js in the first chunk: ${heavy.length ? heavy.join(", ") : "no"}`);

const app = await startHeadless();
const browser = await launchBrowser();
const paints = [];
try {
  for (let i = 0; i < 7; i++) {
    const context = await browser.newContext({ viewport: { width: 1400, height: 918 } });
    const page = await context.newPage();
    await page.goto(app.url);
    await workbenchShown(page);
    const fcp = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const e = performance.getEntriesByName("first-contentful-paint")[0];
          if (e) return resolve(e.startTime);
          new PerformanceObserver((l) => resolve(l.getEntries()[0].startTime)).observe({ type: "paint", buffered: true });
        }),
    );
    paints.push(fcp);
    await context.close();
  }
} finally {
  await browser.close();
  await app.stop();
}
console.log(
  `first contentful paint of the workbench (headless Chromium, ${paints.length} loads): median ${median(paints).toFixed(0)} ms, ` +
    `max ${Math.max(...paints).toFixed(0)} ms (budget 1000 ms)`,
);
