// The explorer's order does not follow the web view's default locale: under
// LANG=C.UTF-8 WebKitGTK's default is ICU's POSIX collation, which puts every
// capital before every small letter. Here the default locale is made that one.
import { afterAll, beforeAll, describe, expect, test, vi } from "vitest";
import type { TreeNode } from "../src/lib/tree";

const RealCollator = Intl.Collator;
let sortNodes: (nodes: TreeNode[]) => TreeNode[];

beforeAll(async () => {
  const posixDefault = function (locales?: string | string[], options?: Intl.CollatorOptions) {
    return new RealCollator(locales ?? "en-US-u-va-posix", options);
  } as unknown as typeof Intl.Collator;
  vi.stubGlobal("Intl", { ...Intl, Collator: posixDefault });
  // Sanity: the stand-in default sorts by case, as the window did.
  expect(["a", "B"].sort(new Intl.Collator(undefined, { sensitivity: "base" }).compare)).toEqual(["B", "a"]);
  vi.resetModules();
  ({ sortNodes } = await import("../src/lib/tree"));
});
afterAll(() => vi.unstubAllGlobals());

const node = (name: string, isDir = false): TreeNode => ({ path: `/p/${name}`, name, isDir });
const names = (list: TreeNode[]) => sortNodes(list).map((n) => n.name);

describe("explorer order under a POSIX default locale", () => {
  test.each<[string, string[], string[]]>([
    ["case is ignored", ["c.tex", "B.tex", "a.tex"], ["a.tex", "B.tex", "c.tex"]],
    ["capitals mixed with small letters", ["Zeta.tex", "alpha.tex", "Beta.tex", "gamma.tex"], ["alpha.tex", "Beta.tex", "gamma.tex", "Zeta.tex"]],
    ["accents are ignored", ["ez.tex", "éa.tex"], ["éa.tex", "ez.tex"]],
    ["names equal but for case keep one order whatever came first", ["a.tex", "A.tex"], ["A.tex", "a.tex"]],
    ["the same names listed the other way round", ["A.tex", "a.tex"], ["A.tex", "a.tex"]],
    ["Chinese names by their reading, before Latin ones", ["章节", "main.tex", "图片"], ["图片", "章节", "main.tex"]],
  ])("%s", (_name, input, expected) => {
    expect(names(input.map((n) => node(n)))).toEqual(expected);
  });

  test("folders come first, each group in that order", () => {
    expect(names([node("b.tex"), node("Src", true), node("A.tex"), node("figs", true)])).toEqual(["figs", "Src", "A.tex", "b.tex"]);
  });
});
