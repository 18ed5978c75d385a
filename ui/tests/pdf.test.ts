// The PDF preview: its store's page and zoom rules, the sizing and wheel
// rules, the worker set-up and the load time limit (pdf.js stood in for).
import { beforeEach, describe, expect, test, vi } from "vitest";

const pdfjs = vi.hoisted(() => ({
  GlobalWorkerOptions: { workerSrc: "", workerPort: null as unknown },
  opened: [] as { data: Uint8Array; isEvalSupported: boolean; [key: string]: unknown }[],
  destroyed: 0,
  answer: "never" as "never" | "doc",
}));
vi.mock("pdfjs-dist/legacy/build/pdf.mjs", async (actual) => ({
  OPS: (await actual<{ OPS: Record<string, number> }>()).OPS,
  GlobalWorkerOptions: pdfjs.GlobalWorkerOptions,
  getDocument: (params: { data: Uint8Array; isEvalSupported: boolean }) => {
    pdfjs.opened.push(params);
    return {
      promise: pdfjs.answer === "never" ? new Promise(() => {}) : Promise.resolve({ numPages: 3 }),
      destroy: async () => void pdfjs.destroyed++,
    };
  },
}));

beforeEach(() => {
  vi.resetModules();
  pdfjs.opened.length = 0;
  pdfjs.destroyed = 0;
  pdfjs.GlobalWorkerOptions.workerSrc = "";
  pdfjs.GlobalWorkerOptions.workerPort = null;
});

const store = async () => (await import("../src/stores/pdf")).usePdfStore;

describe("the preview's store", () => {
  test("a new path starts at page 1 in fit-width; the page count clamps the page", async () => {
    const s = await store();
    s.getState().setZoomScale(2);
    s.getState().setCurrentPage(7);
    s.getState().setPdfPath("/p/a.pdf");
    expect(s.getState()).toMatchObject({ pdfPath: "/p/a.pdf", currentPage: 1, pageCount: 0, zoomMode: "fit-width", zoomScale: 1 });
    // Without a document "next" still counts on; the document's count clamps it.
    for (let i = 0; i < 4; i++) s.getState().nextPage();
    expect(s.getState().currentPage).toBe(5);
    s.getState().setPageCount(3);
    expect(s.getState().currentPage).toBe(3);
    s.getState().nextPage();
    expect(s.getState().currentPage).toBe(3);
    s.getState().setPageCount(0);
    expect(s.getState().currentPage).toBe(1);
  });

  test.each<[number, number]>([
    [0, 2],
    [-1, 2],
    [11, 2],
    [Number.NaN, 2],
    [10, 10],
    [1, 1],
  ])("with 10 pages, asking for page %d leaves page %d", async (p, shown) => {
    const s = await store();
    s.setState({ pageCount: 10, currentPage: 2 });
    s.getState().setCurrentPage(p);
    expect(s.getState().currentPage).toBe(shown);
  });

  test("previous stops at page 1; a zoom scale makes the mode custom; the mode keeps the scale", async () => {
    const s = await store();
    s.getState().prevPage();
    expect(s.getState().currentPage).toBe(1);
    s.getState().setZoomScale(1.5);
    expect(s.getState()).toMatchObject({ zoomMode: "custom", zoomScale: 1.5 });
    s.getState().setZoomMode("fit-page");
    expect(s.getState()).toMatchObject({ zoomMode: "fit-page", zoomScale: 1.5 });
    s.getState().reset();
    expect(s.getState()).toMatchObject({ pdfPath: null, currentPage: 1, pageCount: 0, zoomMode: "fit-width", zoomScale: 1 });
  });
});

describe("sizing and zoom", () => {
  test.each<[string, "fit-width" | "fit-page" | "custom", number, number[], { width: number; height: number } | null]>([
    ["fit-width", "fit-width", 1, [600, 800, 300, 200], { width: 300, height: 400 }],
    ["fit-page, height bound", "fit-page", 1, [600, 800, 300, 200], { width: 150, height: 200 }],
    ["fit-page, width bound", "fit-page", 1, [600, 800, 300, 1000], { width: 300, height: 400 }],
    ["custom", "custom", 0.5, [600, 800, 300, 200], { width: 300, height: 400 }],
    ["an empty page", "fit-width", 1, [1, 800, 300, 200], null],
    ["an empty container", "fit-page", 1, [600, 800, 300, 1], null],
  ])("%s", async (_, mode, scale, [bw, bh, cw, ch], size) => {
    const { pageCssSize } = await import("../src/views/pdf-preview/rules");
    expect(pageCssSize(mode, scale, bw, bh, cw, ch)).toStrictEqual(size);
  });

  test("Ctrl+wheel: up from 0.8 gives 88 %; the scale stays within 25 % and 500 %", async () => {
    const { wheelZoom, zoomPercent } = await import("../src/views/pdf-preview/rules");
    expect(zoomPercent(wheelZoom(0.8, -100))).toBe("88%");
    let x = 0.8;
    for (let i = 0; i < 21; i++) x = wheelZoom(x, -1);
    expect(x).toBe(5);
    for (let i = 0; i < 40; i++) x = wheelZoom(x, 1);
    expect(x).toBe(0.25);
    expect(wheelZoom(Number.NaN, -1)).toBeCloseTo(1.1);
    expect(wheelZoom(0, 1)).toBeCloseTo(1 / 1.1);
  });

  test.each<[string | null, string]>([
    ["/home/u/p/target/debug/main.pdf", "main.pdf"],
    ["C:\\u\\p\\out.pdf", "out.pdf"],
    ["/a/b/", "b"],
    [null, "PDF 预览"],
  ])("the header names %j as %j", async (path, name) => {
    const { fileNameOf } = await import("../src/views/pdf-preview/rules");
    expect(fileNameOf(path)).toBe(name);
  });
});

describe("pdf.js", () => {
  test("one module worker from the page's assets, with its errors logged", async () => {
    const made: { url: string; type: string; listeners: string[] }[] = [];
    vi.stubGlobal(
      "Worker",
      class {
        listeners: string[] = [];
        constructor(url: string, options: { type: string }) {
          made.push({ url, type: options.type, listeners: this.listeners });
        }
        addEventListener(name: string) {
          this.listeners.push(name);
        }
      },
    );
    const { setUpWorker } = await import("../src/views/pdf-preview/pdfjs");
    setUpWorker();
    setUpWorker();
    vi.unstubAllGlobals();
    expect(made).toStrictEqual([{ url: "/pdfjs/pdf.worker.min.mjs", type: "module", listeners: ["error"] }]);
    expect(pdfjs.GlobalWorkerOptions.workerSrc).toBe("/pdfjs/pdf.worker.min.mjs");
    expect(pdfjs.GlobalWorkerOptions.workerPort).not.toBeNull();
  });

  test("a worker that cannot be made leaves pdf.js its own loader", async () => {
    const warnings: unknown[] = [];
    const warn = vi.spyOn(console, "warn").mockImplementation((...a) => void warnings.push(a[0]));
    vi.stubGlobal(
      "Worker",
      class {
        constructor() {
          throw new Error("SecurityError");
        }
      },
    );
    const { setUpWorker } = await import("../src/views/pdf-preview/pdfjs");
    setUpWorker();
    vi.unstubAllGlobals();
    warn.mockRestore();
    expect(warnings).toStrictEqual(["[pdfjs] could not create module Worker; falling back to pdfjs loader:"]);
    expect(pdfjs.GlobalWorkerOptions.workerPort).toBeNull();
    expect(pdfjs.GlobalWorkerOptions.workerSrc).toBe("/pdfjs/pdf.worker.min.mjs");
  });

  test("opening takes a copy of the bytes, never compiles code, and gives up after the time limit", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { openPdf } = await import("../src/views/pdf-preview/pdfjs");
    const bytes = new Uint8Array([37, 80, 68, 70]);
    pdfjs.answer = "never";
    await expect(openPdf(bytes, 20)).rejects.toThrow("PDF 加载超时（worker 未响应，已等待 15s）");
    expect(pdfjs.opened).toHaveLength(1);
    expect(pdfjs.opened[0].isEvalSupported).toBe(false);
    // The predefined CMaps (packed) and the standard fonts' data come from the page's assets.
    expect([pdfjs.opened[0].cMapUrl, pdfjs.opened[0].cMapPacked, pdfjs.opened[0].standardFontDataUrl]).toStrictEqual([
      "/pdfjs/cmaps/",
      true,
      "/pdfjs/standard_fonts/",
    ]);
    expect(pdfjs.opened[0].data).not.toBe(bytes);
    expect([...pdfjs.opened[0].data]).toStrictEqual([...bytes]);
    // The abandoned task is destroyed before the next document opens.
    pdfjs.answer = "doc";
    await expect(openPdf(bytes, 1000)).resolves.toStrictEqual({ numPages: 3 });
    expect(pdfjs.destroyed).toBe(1);
  });

  test("the fonts a page could not use: the reasons of those it sets, once each; none asked for when all loaded", async () => {
    const { pageFontErrors } = await import("../src/views/pdf-preview/pdfjs");
    const page = (objs: [string, unknown][], fonts: string[]) => {
      const map = new Map(objs);
      let asked = 0;
      return {
        asked: () => asked,
        commonObjs: { [Symbol.iterator]: () => map.entries(), has: (n: string) => map.has(n), get: (n: string) => map.get(n) },
        getOperatorList: async () => {
          asked++;
          return { fnArray: fonts.flatMap(() => [37, 44]), argsArray: fonts.flatMap((f) => [[f, 10], [[]]]) };
        },
      };
    };
    const fine = page([["f1", { loadedName: "f1" }]], ["f1"]);
    expect(await pageFontErrors(fine as never)).toStrictEqual([]);
    expect(fine.asked()).toBe(0);
    const broken = page(
      [
        ["f1", { loadedName: "f1" }],
        ["f2", "Ensure that the `cMapUrl` API parameter is provided."],
        ["f3", undefined],
        ["f4", "Font on another page"],
      ],
      ["f1", "f2", "f3", "f2"],
    );
    expect(await pageFontErrors(broken as never)).toStrictEqual(["Ensure that the `cMapUrl` API parameter is provided.", "f3"]);
  });

  test("a failed font counts only where it shows text that can be seen: not for invisible text (render mode 3)", async () => {
    const { pageFontErrors } = await import("../src/views/pdf-preview/pdfjs");
    const { OPS } = await import("pdfjs-dist/legacy/build/pdf.mjs");
    const failed = new Map<string, unknown>([
      ["ok", { loadedName: "ok" }],
      ["bad", "bad font"],
    ]);
    const page = (ops: [number, unknown[] | null][]) => ({
      commonObjs: { [Symbol.iterator]: () => failed.entries(), has: (n: string) => failed.has(n), get: (n: string) => failed.get(n) },
      getOperatorList: async () => ({ fnArray: ops.map(([fn]) => fn), argsArray: ops.map(([, args]) => args) }),
    });
    const font = (name: string): [number, unknown[]] => [OPS.setFont, [name, 10]];
    const mode = (m: number): [number, unknown[]] => [OPS.setTextRenderingMode, [m]];
    const show: [number, unknown[]] = [OPS.showText, [[]]];
    const cases: [string, [number, unknown[] | null][], string[]][] = [
      ["an OCR layer: invisible text only", [mode(3), font("bad"), show, font("ok"), mode(0), show], []],
      ["set, never shown", [font("bad"), font("ok"), show], []],
      ["visible text", [font("bad"), [OPS.showSpacedText, [[]]]], ["bad font"]],
      ["the mode of a restored state", [[OPS.save, null], mode(3), [OPS.restore, null], font("bad"), show], ["bad font"]],
      ["the mode inside a form, then outside it", [mode(3), [OPS.paintFormXObjectBegin, null], mode(0), [OPS.paintFormXObjectEnd, null], font("bad"), show], []],
      ["the font of a restored state", [font("bad"), [OPS.save, null], font("ok"), [OPS.restore, null], show], ["bad font"]],
      ["stroked text (mode 1) is seen", [mode(1), font("bad"), show], ["bad font"]],
    ];
    for (const [what, ops, errors] of cases) expect(await pageFontErrors(page(ops) as never), what).toStrictEqual(errors);
  });
});
