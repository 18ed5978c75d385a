// The page's static files as the build ships them: the document's title and
// favicon link, and the logo's geometry.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { NAME_LOCALE } from "../src/lib/tree";

const read = (rel: string) => readFileSync(resolve(__dirname, "..", rel), "utf8");

describe("index.html", () => {
  const html = read("index.html");
  test("the page's title is morvane", () => {
    expect([...html.matchAll(/<title>([^<]*)<\/title>/g)].map((m) => m[1])).toEqual(["morvane"]);
  });
  test("the page's language is the one the explorer sorts names in", () => {
    expect(html).toMatch(new RegExp(`<html lang="${NAME_LOCALE}"[ >]`));
  });
  test("the favicon is the logo", () => {
    expect(html).toMatch(/<link rel="icon" type="image\/svg\+xml" href="\/dorvik_logo.svg" \/>/);
  });
});

describe("the logo", () => {
  const svg = read("public/dorvik_logo.svg");
  // Every <rect>'s attributes, by name.
  const rects = [...svg.matchAll(/<rect\b([^>]*)\/?>/g)].map((m) => Object.fromEntries([...m[1].matchAll(/([\w-]+)="([^"]*)"/g)].map((a) => [a[1], a[2]])));

  test("a 200 x 200 square whose corners are rounded with radius 30", () => {
    expect(svg).toMatch(/<svg [^>]*width="200" height="200" viewBox="0 0 200 200"/);
    const rounded = rects.filter((r) => r.rx !== undefined || r.ry !== undefined);
    expect(rounded).toEqual([{ width: "200", height: "200", rx: "30" }]);
  });
  test("left half green, right half red", () => {
    expect(rects.filter((r) => r.fill)).toEqual([
      { width: "100", height: "200", fill: "#008000" },
      { x: "100", width: "100", height: "200", fill: "#FF0000" },
    ]);
  });
});

describe("the editors' font family", () => {
  // A family stack of index.css, as its names.
  const stack = (name: string) => {
    const m = read("src/index.css").match(new RegExp(`--${name}:([^;]*);`));
    return (m?.[1] ?? "").split(",").map((f) => f.trim().replace(/^"|"$/g, ""));
  };
  test("the page's monospaced stack with the CJK faces of its sans stack after the monospaced CJK face", async () => {
    const { EDITOR_FONT_FAMILY } = await import("../src/monaco/fonts");
    const { sourceEditorOptions, DIFF_EDITOR_OPTIONS } = await import("../src/views/editor/options");
    const editor = EDITOR_FONT_FAMILY.split(",").map((f) => f.trim().replace(/^"|"$/g, ""));
    const mono = stack("font-mono");
    const cjk = stack("font-sans").filter((f) => /CJK|Han|WenQuanYi|YaHei|PingFang/.test(f));
    expect(cjk.length).toBeGreaterThan(3);
    const at = mono.indexOf("Noto Sans Mono CJK SC") + 1;
    expect(editor).toStrictEqual([...mono.slice(0, at), ...cjk, ...mono.slice(at)]);
    const settings = { fontSize: 14, minimap: false, tabSize: 2, wordWrap: true, lineNumbers: true, renderWhitespace: "none", renderControlCharacters: false } as never;
    expect([sourceEditorOptions(settings).fontFamily, DIFF_EDITOR_OPTIONS.fontFamily]).toStrictEqual([EDITOR_FONT_FAMILY, EDITOR_FONT_FAMILY]);
  });
});
