// Keyboard movement in lists and in the explorer's tree: the index a key
// moves to, the virtualiser's range that keeps the focused row, and the tree
// pattern's keys over the displayed rows.
import { describe, expect, test } from "vitest";
import { keepIndexInRange, nextRovingIndex } from "../src/lib/rovingFocus";
import { visibleRows, type TreeNode } from "../src/lib/tree";
import { treeKeyAction } from "../src/views/explorer/rules";

describe("list movement", () => {
  test.each<[string, number, number, number | null]>([
    ["ArrowDown", 0, 3, 1],
    ["ArrowDown", 2, 3, 2],
    ["ArrowUp", 0, 3, 0],
    ["ArrowUp", 2, 3, 1],
    ["Home", 2, 3, 0],
    ["End", 0, 3, 2],
    ["PageDown", 0, 25, 10],
    ["PageDown", 20, 25, 24],
    ["PageUp", 5, 25, 0],
    ["ArrowDown", 7, 3, 2], // an index left over from a longer list
    ["ArrowDown", 0, 0, null],
    ["Enter", 1, 3, null],
    ["a", 1, 3, null],
  ])("%s from %d of %d rows", (key, index, count, expected) => {
    expect(nextRovingIndex(key, index, count)).toBe(expected);
  });

  test("the focused row joins the drawn range, in order", () => {
    expect(keepIndexInRange([10, 11, 12], 3)).toEqual([3, 10, 11, 12]);
    expect(keepIndexInRange([10, 11, 12], 11)).toEqual([10, 11, 12]);
    expect(keepIndexInRange([10, 11, 12], -1)).toEqual([10, 11, 12]);
  });
});

describe("tree keys", () => {
  const f = (path: string): TreeNode => ({ path, name: path.split("/").pop()!, isDir: false });
  const d = (path: string, children?: TreeNode[], extra: Partial<TreeNode> = {}): TreeNode => ({
    path,
    name: path.split("/").pop()!,
    isDir: true,
    children,
    ...extra,
  });
  // /p (open): ch (open: one.tex), empty (closed), loading (open, being read), main.tex
  const tree = [d("/p", [d("/p/ch", [f("/p/ch/one.tex")]), d("/p/empty"), d("/p/loading", undefined, { loading: true }), f("/p/main.tex")])];
  const expanded = new Set(["/p", "/p/ch", "/p/loading"]);
  const rows = visibleRows(tree, expanded);
  const at = (path: string) => rows.findIndex((r) => !r.loadingRow && r.node.path === path);
  const open = (n: TreeNode) => expanded.has(n.path);
  const act = (key: string, path: string) => {
    const a = treeKeyAction(key, rows, at(path), open);
    if (a && "focus" in a) return { focus: rows[a.focus].node.path };
    if (a && "toggle" in a) return { toggle: a.toggle.path };
    if (a && "activate" in a) return { activate: a.activate.path };
    return a;
  };

  test("the rows as shown: a loading row below the folder being read", () => {
    expect(rows.map((r) => (r.loadingRow ? "…" : r.node.path))).toEqual([
      "/p",
      "/p/ch",
      "/p/ch/one.tex",
      "/p/empty",
      "/p/loading",
      "…",
      "/p/main.tex",
    ]);
  });

  test.each<[string, string, object | null]>([
    ["ArrowDown", "/p", { focus: "/p/ch" }],
    ["ArrowDown", "/p/loading", { focus: "/p/main.tex" }], // past the loading row
    ["ArrowDown", "/p/main.tex", null],
    ["ArrowUp", "/p/main.tex", { focus: "/p/loading" }],
    ["ArrowUp", "/p", null],
    ["Home", "/p/main.tex", { focus: "/p" }],
    ["End", "/p", { focus: "/p/main.tex" }],
    ["ArrowRight", "/p/empty", { toggle: "/p/empty" }], // a closed folder opens
    ["ArrowRight", "/p/ch", { focus: "/p/ch/one.tex" }], // an open one: its first entry
    ["ArrowRight", "/p/loading", null], // open, nothing read yet
    ["ArrowRight", "/p/main.tex", null],
    ["ArrowLeft", "/p/ch", { toggle: "/p/ch" }], // an open folder closes
    ["ArrowLeft", "/p/ch/one.tex", { focus: "/p/ch" }], // an entry: its folder
    ["ArrowLeft", "/p/empty", { focus: "/p" }],
    ["ArrowLeft", "/p/main.tex", { focus: "/p" }],
    [" ", "/p/main.tex", { activate: "/p/main.tex" }],
    [" ", "/p/empty", { activate: "/p/empty" }],
    ["Enter", "/p/main.tex", null], // the workbench's: rename
    ["x", "/p/main.tex", null],
  ])("%s on %s", (key, path, expected) => {
    expect(act(key, path)).toEqual(expected);
  });

  test("without a focused row the first key goes to the first row", () => {
    expect(treeKeyAction("ArrowDown", rows, -1, open)).toEqual({ focus: 0 });
    expect(treeKeyAction("ArrowLeft", rows, -1, open)).toBeNull();
  });
});
