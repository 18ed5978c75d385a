// The PDF preview draws Chinese: documents built with TeX Live's Chinese
// fonts (ctex under xelatex, CID fonts with predefined CMaps; CJK under
// pdflatex) and the embedded templates' Chinese example decks and CV, each
// page drawn in Chromium and compared with poppler's drawing of it; a font
// that pdf.js cannot load is named in the preview.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, openPage, startHeadless } from "./harness.mjs";
import { CANVAS_INK, ctexArticle, drawnPage, inkDiffers, latex, pageInks } from "./pdfink.mjs";
import { guard, openProject, shot, stores } from "./workspace.mjs";

const TEMPLATES = path.resolve("../../templates");
const BUILD_TIMEOUT = 240_000;

// A PDF whose one font names a CMap that no CMap list holds: pdf.js cannot
// load it, poppler draws nothing of it either. Its text is drawn, or with
// `invisible` it is an invisible text layer (render mode 3, as OCR puts under
// a scanned page) that nobody draws.
function unknownCMapPdf({ invisible = false } = {}) {
  const text = "BT /F1 24 Tf 72 700 Td <0001000200030004> Tj ET";
  // The render mode is part of the graphics state: q … Q keeps it to the layer.
  const content = `${invisible ? `q 3 Tr ${text} Q` : text}\nBT /F2 18 Tf 72 650 Td (Latin text) Tj ET`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 7 0 R >> >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type0 /BaseFont /QuarnMissing /Encoding /Quarn-Nowhere-H /DescendantFonts [6 0 R] >>",
    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /QuarnMissing /CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 5 >> /FontDescriptor 8 0 R >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    "<< /Type /FontDescriptor /FontName /QuarnMissing /Flags 4 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
  ];
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n` + offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`).join("");
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// The embedded CV template's files with its variables' defaults put in.
function cvProject(dir) {
  const toml = fs.readFileSync(path.join(TEMPLATES, "cv-curve/template.toml"), "utf8");
  const defaults = Object.fromEntries(
    [...toml.matchAll(/\[\[variables\]\]\s*\nname = "(\w+)"[^[]*?default = "([^"]*)"/g)].map((m) => [m[1], m[2]]),
  );
  fs.cpSync(path.join(TEMPLATES, "cv-curve"), dir, { recursive: true });
  for (const name of fs.readdirSync(path.join(dir, "src"))) {
    const file = path.join(dir, "src", name);
    if (!name.endsWith(".tex")) continue;
    fs.writeFileSync(file, fs.readFileSync(file, "utf8").replace(/\{\{ (\w+) \}\}/g, (m, v) => defaults[v] ?? m));
  }
  return path.join(dir, "src");
}

// Shows `pdf` in the preview and compares every page's ink with poppler's.
async function comparePages(page, pdf) {
  await stores(page, (s, p) => {
    s.usePdfStore.getState().setPdfPath(p);
    s.useUiStore.getState().openPdfPreview();
  }, pdf);
  const rows = await pageInks(pdf, async (n) => {
    await stores(page, (s, n) => s.usePdfStore.getState().setCurrentPage(n), n);
    await drawnPage(page, n, pdf).waitFor({ timeout: 30_000 });
    return { canvas: await page.evaluate(CANVAS_INK), notice: await page.getByTestId("pdf-font-errors").count() };
  });
  const off = rows.filter(inkDiffers);
  assert.deepEqual(off, [], `${path.basename(pdf)}: pages whose ink differs from poppler's: ${JSON.stringify(off)}`);
  return rows;
}

// Screenshots of the preview's page 1 in the dark theme, then in the light one.
async function shotsInBothThemes(page, name) {
  await stores(page, (s) => s.usePdfStore.getState().setCurrentPage(1));
  await drawnPage(page, 1).waitFor();
  await shot(page, `${name}-dark`);
  await page.getByRole("button", { name: "切换到亮色" }).click();
  await drawnPage(page, 1).waitFor();
  await shot(page, `${name}-light`);
  await page.getByRole("button", { name: "切换到暗色" }).click();
}

describe("the preview draws what poppler draws", () => {
  let app, browser, page, problems;
  before(async () => {
    app = await startHeadless();
    browser = await launchBrowser();
    page = await openPage(await browser.newContext({ viewport: { width: 1400, height: 918 } }), app);
    problems = guard(page, app);
    await page.waitForFunction(() => window.__QUARN_TEST__ !== undefined);
  });
  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("a ctex article under xelatex and under pdflatex (CJK): every page as poppler draws it, in both themes", { timeout: BUILD_TIMEOUT }, async () => {
    const root = await openProject(page, app, { "xe/main.tex": ctexArticle("xelatex"), "pdf/main.tex": ctexArticle("pdflatex") }, "中文文章");
    const xe = latex("xelatex", path.join(root, "xe"));
    const pdf = latex("pdflatex", path.join(root, "pdf"));
    // The Chinese is there to be drawn: poppler finds its text.
    for (const file of [xe, pdf]) assert.match(execFileSync("pdftotext", [file, "-"]).toString(), /天地玄黄/);
    await comparePages(page, pdf);
    await stores(page, (s) => s.usePdfStore.getState().setCurrentPage(1));
    await comparePages(page, xe);
    await shotsInBothThemes(page, "pdf-preview-chinese");
    assert.deepEqual(problems, []);
  });

  test("the CV template and the Chinese example decks of the beamer templates, built by the program", { timeout: 4 * BUILD_TIMEOUT }, async () => {
    const decks = fs.readdirSync(TEMPLATES).filter((t) => fs.existsSync(path.join(TEMPLATES, t, "example/deck.bslide")));
    assert.ok(decks.length >= 4, `decks: ${decks}`);
    const files = Object.fromEntries(decks.map((t) => [`${t}.bslide`, fs.readFileSync(path.join(TEMPLATES, t, "example/deck.bslide"))]));
    const manifest =
      '[package]\nname = "decks"\nversion = "0.1.0"\n\n' +
      decks.map((t) => `[[bin]]\nname = "${t}"\npath = "${t}.bslide"\nsource = "bslide"\n\n`).join("");
    const root = await openProject(page, app, { ...files, "quarn.toml": manifest }, "decks");
    const cv = latex("xelatex", cvProject(path.join(root, "cv")));
    await comparePages(page, cv);
    for (let i = 0; i < decks.length; i++) {
      await stores(page, (s, i) => s.useCompileStore.getState().setTarget(i), i);
      await stores(page, (s, root) => s.useCompileStore.getState().startBuild(root), root);
      await page.waitForFunction(() => window.__QUARN_TEST__.stores.useCompileStore.getState().status !== "running", null, {
        timeout: BUILD_TIMEOUT,
      });
      const done = await stores(page, (s) => {
        const c = s.useCompileStore.getState();
        return { status: c.status, error: c.error, pdfPath: c.pdfPath };
      });
      assert.equal(done.status, "success", `${decks[i]}: ${done.error}`);
      await comparePages(page, done.pdfPath);
      if (i === 0) await shotsInBothThemes(page, "pdf-preview-deck");
    }
    assert.deepEqual(problems, []);
  });

  test("a font pdf.js cannot load: the preview says so over the page, and draws the rest", { timeout: 60_000 }, async () => {
    const dir = await openProject(page, app, {
      "font.pdf": unknownCMapPdf(),
      "plain.tex": "\\documentclass{article}\\begin{document}Plain.\\end{document}\n",
    });
    const pdf = path.join(dir, "font.pdf");
    await stores(page, (s, p) => {
      s.usePdfStore.getState().setPdfPath(p);
      s.useUiStore.getState().openPdfPreview();
    }, pdf);
    await drawnPage(page, 1).waitFor();
    const notice = page.getByTestId("pdf-font-errors");
    assert.equal(await notice.innerText(), "⚠ 此页有 1 个字体无法绘制，部分文字未显示");
    assert.match(await notice.getAttribute("title"), /Quarn-Nowhere-H|CMap/);
    assert.ok((await page.evaluate(CANVAS_INK)).ink.dark > 0, "the Latin text is drawn");
    await shotsInBothThemes(page, "pdf-preview-font-error");
    // Another document without such a font: the notice goes.
    const plain = latex("pdflatex", dir, "plain.tex");
    // The moment another file is shown, the canvas no longer claims to hold
    // a drawn page, unless it is already one of the new file.
    const mark = await page.evaluate(async (p) => {
      window.__QUARN_TEST__.stores.usePdfStore.getState().setPdfPath(p);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const c = document.querySelector("[data-testid=pdf-canvas]");
      return { page: c.dataset.renderedPage ?? null, path: c.dataset.renderedPath ?? null };
    }, plain);
    assert.ok(mark.page === null || mark.path === plain, `the canvas right after the switch: ${JSON.stringify(mark)}`);
    await drawnPage(page, 1, plain).waitFor();
    assert.equal(await notice.count(), 0);
    assert.deepEqual(problems, []);
  });

  test("that font only in an invisible text layer: no notice, the page as poppler draws it", { timeout: 60_000 }, async () => {
    const dir = await openProject(page, app, { "ocr.pdf": unknownCMapPdf({ invisible: true }) });
    const pdf = path.join(dir, "ocr.pdf");
    const [row] = await comparePages(page, pdf);
    assert.ok(row.preview.dark > 0, `the Latin text is drawn: ${JSON.stringify(row)}`);
    assert.equal(row.notice, 0);
    await shotsInBothThemes(page, "pdf-preview-invisible-text");
    assert.deepEqual(problems, []);
  });
});
