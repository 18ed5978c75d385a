// The ink of a PDF page, from the preview's canvas and from poppler's
// pdftoppm at the same pixel size, so that a preview that leaves glyphs out
// (a font it could not load) is told from one that draws the page. Two
// measures, as each renderer smooths edges in its own way: `dark`, the mean
// darkness ((255 − grey) ÷ 255 over the pixels), and `cover`, the share of
// pixels drawn on at all (darker than a faint grey). Chromium's canvas
// spreads edges over more faint pixels; WebKitGTK's draws glyphs a quarter
// lighter than poppler over the same pixels. A font left out takes most of a
// page's ink by either measure.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

// A script for the page (an expression): the drawn canvas's size and ink.
export const INKED_BELOW = 250;
export const CANVAS_INK = `(() => {
  const c = document.querySelector("[data-testid=pdf-canvas]");
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  let dark = 0, cover = 0;
  for (let i = 0; i < d.length; i += 4) {
    const a = d[i + 3] / 255;
    const grey = (d[i] * 299 + d[i + 1] * 587 + d[i + 2] * 114) / 1000 * a + 255 * (1 - a);
    dark += (255 - grey) / 255;
    if (grey < ${INKED_BELOW}) cover++;
  }
  const n = c.width * c.height;
  return { width: c.width, height: c.height, ink: { dark: dark / n, cover: cover / n } };
})()`;

// Page `n` (from 1) of `pdf` drawn by pdftoppm in grey at width × height pixels.
export function popplerInk(pdf, n, width, height) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quarn-ink-"));
  try {
    const root = path.join(dir, "page");
    execFileSync("pdftoppm", ["-f", String(n), "-l", String(n), "-singlefile", "-gray",
      "-scale-to-x", String(width), "-scale-to-y", String(height), pdf, root]);
    const pgm = fs.readFileSync(`${root}.pgm`);
    // "P5", width, height, maxval, each followed by one white-space byte.
    let at = 0;
    const fields = [];
    while (fields.length < 4) {
      while (/\s/.test(String.fromCharCode(pgm[at]))) at++;
      const start = at;
      while (!/\s/.test(String.fromCharCode(pgm[at]))) at++;
      fields.push(pgm.subarray(start, at).toString());
    }
    at++;
    const [magic, w, h] = fields;
    if (magic !== "P5" || Number(w) !== width || Number(h) !== height) throw new Error(`pdftoppm drew ${fields.join(" ")}`);
    let dark = 0, cover = 0;
    for (let i = at; i < pgm.length; i++) {
      dark += (255 - pgm[i]) / 255;
      if (pgm[i] < INKED_BELOW) cover++;
    }
    return { dark: dark / (width * height), cover: cover / (width * height) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The page count pdfinfo reads.
export function pdfPages(pdf) {
  return Number(/^Pages:\s+(\d+)/m.exec(execFileSync("pdfinfo", [pdf]).toString())[1]);
}

// Whether the preview's ink agrees with poppler's by either measure, within
// `share` of poppler's (and a floor for nearly blank pages).
const close = (a, b, share) => Math.abs(a - b) <= Math.max(share * b, 0.0005);
export const inkAgrees = (preview, poppler, share = 0.08) =>
  close(preview.dark, poppler.dark, share) || close(preview.cover, poppler.cover, share);

// Every page of `pdf` as the preview draws it beside poppler's drawing at the
// canvas's size: `draw(n)` shows page n and answers CANVAS_INK's reading as
// `canvas` and the count of font notices over the page as `notice`.
export async function pageInks(pdf, draw) {
  const rows = [];
  for (let n = 1; n <= pdfPages(pdf); n++) {
    const { canvas, notice } = await draw(n);
    rows.push({ n, preview: canvas.ink, poppler: popplerInk(pdf, n, canvas.width, canvas.height), notice });
  }
  return rows;
}

// A row of pageInks that is off: ink unlike poppler's, or a font notice.
export const inkDiffers = (row) => !inkAgrees(row.preview, row.poppler) || row.notice !== 0;

// The selector of the preview's canvas once page `n` is drawn and no other
// drawing is under way; with `pdf`, page `n` of that file (the canvas keeps
// no mark of the last file once another one is shown).
export const drawnPageSelector = (n, pdf) =>
  `[data-testid=pdf-container][data-rendering=false] [data-testid=pdf-canvas][data-rendered-page='${n}']` +
  (pdf ? `[data-rendered-path=${JSON.stringify(pdf)}]` : "");

// That canvas as a locator of the Chromium `page`.
export const drawnPage = (page, n, pdf) => page.locator(drawnPageSelector(n, pdf));

// A ctex article of two pages (Chinese, Latin and formulas) for `engine`:
// under xelatex in ctex's default fonts (Fandol, CID fonts), under pdflatex
// in the CJK package's Type 1 Song face (ctex has no default there).
export const ctexArticle = (engine) =>
  (engine === "xelatex"
    ? "\\documentclass{ctexart}\n"
    : "\\documentclass[fontset=none]{ctexart}\n\\renewcommand\\CJKrmdefault{gbsn}\n") +
  "\\begin{document}\n\\section{引言}\n" +
  "这是一篇用于检查预览的中文文章。预览应当画出每一个汉字，与 poppler 画出的一样多。\n" +
  "English words, and a formula: $E = mc^2$, $\\int_0^1 x^2\\,dx = \\frac13$.\n" +
  "\\section{正文}\n天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。寒来暑往，秋收冬藏。\\newpage\n" +
  "\\section{第二页}\n闰余成岁，律吕调阳。云腾致雨，露结为霜。金生丽水，玉出昆冈。\n\\end{document}\n";

// `file` of `dir` built twice with `engine`; the PDF's path.
export function latex(engine, dir, file = "main.tex") {
  for (let i = 0; i < 2; i++)
    execFileSync(engine, ["-interaction=nonstopmode", "-halt-on-error", file], { cwd: dir, stdio: "ignore", timeout: 240_000 });
  return path.join(dir, file.replace(/\.tex$/, ".pdf"));
}
