// The project search's rules: the literal pattern and its options, the hits
// of a text, the walk, the limits, stale runs and big files, over a file
// system in memory that counts what was read.
import { describe, expect, test } from "vitest";
import {
  collectFiles,
  findHits,
  makePattern,
  MAX_BYTES,
  runSearch,
  shownSegments,
  skippedFolders,
  type SearchFs,
} from "../src/views/search/search";

type Tree = { [name: string]: string | Tree | { bytes: number } };

// A file system in memory; its listings give sizes unless `listSizes` is false.
function memoryFs(root: string, tree: Tree, listSizes = true) {
  const reads: string[] = [];
  const stats: string[] = [];
  const sizeOf = (n: Tree[string]) => (typeof n === "string" ? new TextEncoder().encode(n).length : "bytes" in n ? (n.bytes as number) : 0);
  const find = (path: string) => {
    let node: Tree[string] = tree;
    for (const part of path.slice(root.length).split("/").filter(Boolean)) {
      if (typeof node !== "object" || "bytes" in node || !(part in node)) throw new Error(`not found: ${path}`);
      node = (node as Tree)[part];
    }
    return node;
  };
  const fs: SearchFs = {
    readDir: async (path) => {
      const n = find(path);
      if (typeof n !== "object" || "bytes" in n) throw new Error("not a folder");
      return Object.entries(n).map(([name, v]) => {
        const isDirectory = typeof v === "object" && !("bytes" in v);
        return { name, isDirectory, ...(listSizes && !isDirectory ? { size: sizeOf(v) } : {}) };
      });
    },
    stat: async (path) => {
      stats.push(path);
      return { size: sizeOf(find(path)) };
    },
    readTextFile: async (path) => {
      reads.push(path);
      const n = find(path);
      if (typeof n !== "string") throw new Error("cannot read");
      return n;
    },
  };
  return { fs, reads, stats };
}
const paths = (files: { path: string }[]) => files.map((f) => f.path);

const opts = (o: Partial<{ caseSensitive: boolean; wholeWord: boolean }> = {}) => ({ caseSensitive: false, wholeWord: false, ...o });
const matches = (query: string, text: string, o = {}) => findHits(text, makePattern(query, opts(o))!).map((h) => h.ranges);

describe("the pattern", () => {
  test.each<[string, string, string, object, [number, number][][]]>([
    ["a.b is literal", "a.b", "a.b axb", {}, [[[0, 3]]]],
    ["every special character is literal", "(a+b)*[c]{2}|^$\\", "x (a+b)*[c]{2}|^$\\ y", {}, [[[2, 18]]]],
    ["case is ignored by default", "figure", "Figure figure FIGURE", {}, [[[0, 6], [7, 13], [14, 20]]]],
    ["case-sensitive", "Figure", "Figure figure", { caseSensitive: true }, [[[0, 6]]]],
    ["whole word misses sec inside section", "sec", "section sec sec_x sec.", { wholeWord: true }, [[[8, 11], [18, 21]]]],
    ["whole word: letters of any script are word characters", "sec", "中sec sec", { wholeWord: true }, [[[5, 8]]]],
    ["the query is trimmed", "  a ", "a b", {}, [[[0, 1]]]],
  ])("%s", (_n, query, text, o, expected) => expect(matches(query, text, o)).toEqual(expected));

  test("a blank query makes no pattern", () => expect(makePattern("  \t ", opts())).toBeNull());
});

describe("the hits of a text", () => {
  test("lines end at LF or CR LF; a line with three matches is one hit with three ranges", () => {
    const hits = findHits("x\r\nfoo foo foo\nbar\n foo", makePattern("foo", opts())!);
    expect(hits).toEqual([
      { line: 2, text: "foo foo foo", ranges: [[0, 3], [4, 7], [8, 11]] },
      { line: 4, text: " foo", ranges: [[1, 4]] },
    ]);
  });

  test("a long line shows a window around its first match, marks as marks", () => {
    const text = `${"a".repeat(1000)}<img src=x onerror=alert(1)>${"b".repeat(1000)}`;
    const [hit] = findHits(text, makePattern("onerror", opts())!);
    const segs = shownSegments(hit);
    expect(segs[0]).toEqual({ text: "…", marked: false });
    expect(segs.filter((s) => s.marked)).toEqual([{ text: "onerror", marked: true }]);
    expect(segs.map((s) => s.text).join("").length).toBe(401);
  });
});

describe("the walk", () => {
  const tree: Tree = {
    "main.tex": "x",
    "out.pdf": "x",
    "notes.LOG": "x",
    "README": "x",
    build: { "a.tex": "x" },
    ".git": { "b.tex": "x" },
    dist: { "c.tex": "x" },
    chapters: { "one.tex": "x", "two.bib": "x", fig: { "d.TeX": "x" } },
    "z.toml": "x",
  };

  test("default skips; files in listed order with folders in place; searched extensions only", async () => {
    const { fs } = memoryFs("/r", tree);
    expect(paths(await collectFiles(fs, "/r", skippedFolders(["build", "target", "node_modules", ".git", ".tmp", "dist", "out"])))).toEqual([
      "/r/main.tex",
      "/r/chapters/one.tex",
      "/r/chapters/two.bib",
      "/r/chapters/fig/d.TeX",
      "/r/z.toml",
    ]);
  });

  test("the user's list replaces the defaults; an empty list uses them", async () => {
    const { fs } = memoryFs("/r", tree);
    const mine = paths(await collectFiles(fs, "/r", skippedFolders(["chapters"])));
    expect(mine).toContain("/r/build/a.tex");
    expect(mine).not.toContain("/r/chapters/one.tex");
    const empty = paths(await collectFiles(fs, "/r", skippedFolders([])));
    expect(empty).not.toContain("/r/dist/c.tex");
  });

  test("at most 15 levels below the root", async () => {
    let deep: Tree = { "leaf.tex": "x" };
    for (let i = 16; i >= 1; i--) deep = { [`d${i}`]: deep, [`at${i}.tex`]: "x" };
    const { fs } = memoryFs("/r", deep);
    const found = paths(await collectFiles(fs, "/r", skippedFolders([])));
    expect(found.some((p) => p.endsWith("/at16.tex"))).toBe(true); // in d15, depth 15
    expect(found.some((p) => p.endsWith("/leaf.tex"))).toBe(false); // in d16
  });
});

describe("a run", () => {
  const never = () => false;

  test.each([
    ["sizes from the listing", true],
    ["sizes asked per file", false],
  ])("big files: over 4,000,000 bytes never read; over 1,000,000 characters read and skipped (%s)", async (_n, listSizes) => {
    const { fs, reads, stats } = memoryFs(
      "/r",
      {
        "huge.tex": { bytes: MAX_BYTES + 1 },
        "long.tex": `hit ${"x".repeat(1_000_000)}`,
        "wide.tex": `hit ${"😀".repeat(499_998)}`, // 999,999 characters, 1,999,998 code units
        "small.tex": "hit",
      },
      listSizes,
    );
    const out = await runSearch(fs, "/r", makePattern("hit", opts())!, skippedFolders([]), never);
    expect(reads).not.toContain("/r/huge.tex");
    expect(reads).toContain("/r/long.tex");
    expect(out!.results.map((r) => r.name)).toEqual(["wide.tex", "small.tex"]);
    expect(stats).toHaveLength(listSizes ? 0 : 4);
  });

  test("limits are tested before each batch: the last batch may pass them", async () => {
    const tree: Tree = {};
    for (let i = 0; i < 80; i++) tree[`f${String(i).padStart(2, "0")}.tex`] = "hit\n".repeat(100);
    const { fs, reads } = memoryFs("/r", tree);
    const out = await runSearch(fs, "/r", makePattern("hit", opts())!, skippedFolders([]), never);
    expect(out!.truncated).toBe(true);
    expect(out!.totalHits).toBe(6000);
    expect(out!.results).toHaveLength(60);
    expect(reads).toHaveLength(60);
  });

  test("no limit reached: not truncated", async () => {
    const { fs } = memoryFs("/r", { "a.tex": "hit\nhit hit", "b.md": "nothing" });
    const out = await runSearch(fs, "/r", makePattern("hit", opts())!, skippedFolders([]), never);
    expect(out).toEqual({
      results: [{ path: "/r/a.tex", name: "a.tex", hits: [{ line: 1, text: "hit", ranges: [[0, 3]] }, { line: 2, text: "hit hit", ranges: [[0, 3], [4, 7]] }] }],
      totalHits: 2,
      truncated: false,
    });
  });

  test("a run made stale stops before its next batch and publishes nothing", async () => {
    const tree: Tree = {};
    for (let i = 0; i < 50; i++) tree[`f${i}.tex`] = "hit";
    const { fs, reads } = memoryFs("/r", tree);
    let stale = false;
    const origRead = fs.readTextFile;
    fs.readTextFile = async (p) => {
      stale = true; // a newer run starts while the first batch is read
      return origRead(p);
    };
    expect(await runSearch(fs, "/r", makePattern("hit", opts())!, skippedFolders([]), () => stale)).toBeNull();
    expect(reads).toHaveLength(20);
  });

  test("unreadable files and folders are skipped", async () => {
    const { fs } = memoryFs("/r", { "bad.tex": { bytes: 3 }, "ok.tex": "hit" });
    const origReadDir = fs.readDir;
    fs.readDir = async (p) => [...(await origReadDir(p)), { name: "ghost", isDirectory: true }];
    const out = await runSearch(fs, "/r", makePattern("hit", opts())!, skippedFolders([]), never);
    expect(out!.results.map((r) => r.name)).toEqual(["ok.tex"]);
  });
});
