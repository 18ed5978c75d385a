// Input rules of the settings pages and the quarn.toml form.
import { describe, expect, test } from "vitest";
import type { QuarnConfig } from "../src/contract/records";
import { choiceFlag, flagChoice, numberEntry, splitAuthors, splitLines, withKey } from "../src/views/settings/rules";

describe("number field", () => {
  test.each<[string, boolean, number | null]>([
    ["16", false, 16],
    ["40", false, 40],
    ["", false, 0],
    ["  ", false, 0],
    ["1.5", false, 1.5],
    ["-3", false, -3],
    ["abc", false, null],
    ["", true, null],
  ])("entry %j (bad input %s) stores %s", (text, bad, stored) => {
    expect(numberEntry(text, bad)).toBe(stored);
  });
});

describe("lists typed as text", () => {
  test.each<[string, string[]]>([
    ["build\ntarget", ["build", "target"]],
    ["build\r\n  dist  \r\n", ["build", "dist"]],
    ["build\n", ["build"]],
    ["\n\n", []],
  ])("excluded folders from %j", (text, list) => {
    expect(splitLines(text)).toStrictEqual(list);
  });

  test.each<[string, string[]]>([
    ["张三, Li Si", ["张三", "Li Si"]],
    ["张三,", ["张三"]],
    [" , ,a", ["a"]],
    ["", []],
  ])("authors from %j", (text, list) => {
    expect(splitAuthors(text)).toStrictEqual(list);
  });
});

describe("form edits", () => {
  const read = {
    package: { name: "demo", version: "0.1.0", authors: [], main: "main", texlive_version: 2025, extra: "kept" },
    bin: [{ name: "main", path: "main.tex", source: "tex" }],
    tools: null,
    build: {
      output_dir: "out",
      profile: null,
      keep_intermediates: false,
      synctex: null,
      debug: { interaction: "nonstopmode", keep_intermediates: true },
      release: null,
    },
    fonts: { require: ["Noto Serif CJK SC"] },
  } as unknown as QuarnConfig;

  test("one key changes; every other key, shown or not, is passed back unchanged", () => {
    const next = withKey(read, "build", "output_dir", "dist");
    expect(next).toStrictEqual({ ...read, build: { ...read.build, output_dir: "dist" } });
    expect(read.build?.output_dir).toBe("out");
  });

  test("an empty entry removes its key; a null group becomes a group of one key", () => {
    const removed = withKey(read, "package", "texlive_version", undefined);
    expect("texlive_version" in removed.package).toBe(false);
    expect(removed.package).toMatchObject({ name: "demo", extra: "kept" });
    expect(withKey(read, "tools", "tex", "lualatex").tools).toStrictEqual({ tex: "lualatex" });
  });

  test.each<[unknown, string, boolean | undefined]>([
    [true, "true", true],
    [false, "false", false],
    [null, "", undefined],
    [undefined, "", undefined],
  ])("flag %s shows %j", (value, choice, back) => {
    expect(flagChoice(value)).toBe(choice);
    expect(choiceFlag(choice)).toBe(back);
  });
});
