// The explorer's pure rules (names, paths, the filter, the marks, the ignore
// rule) and the watcher's timers against a fake watch.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  isIgnoredChange,
  selectAllPaths,
  sortNodes,
  topmost,
  uniqueDefaultName,
  uniqueDestination,
  visibleRows,
  type TreeNode,
} from "../src/lib/tree";
import { displayPath, explorerMark, explorerMarks, filterTree, relativePath, renameOutcome, stemRange } from "../src/views/explorer/rules";

let watchCallback: ((e: { type: string; paths: string[]; message?: string }) => void) | null = null;
const externalChanges: [string[], string][] = [];
const warnings: string[] = [];
vi.mock("../src/lib/toast", () => ({ appToast: { warning: (text: string) => void warnings.push(text) } }));

// A file system in memory for the folder copy: path → "dir", "link" or the file's text.
const disk = new Map<string, string>();
const kindOf = (p: string) => disk.get(p);
vi.mock("../src/platform", () => ({
  fs: {
    stat: async (p: string) => {
      const k = kindOf(p);
      if (k === undefined) throw new Error(`no such path: ${p}`);
      return { isSymlink: k === "link", isDirectory: k === "dir", isFile: k !== "dir" && k !== "link" };
    },
    readDir: async (p: string) =>
      [...disk.keys()]
        .filter((q) => q.startsWith(`${p}/`) && !q.slice(p.length + 1).includes("/"))
        .map((q) => ({ name: q.slice(p.length + 1), isDirectory: disk.get(q) === "dir", isSymlink: disk.get(q) === "link" })),
    mkdir: async (p: string) => void disk.set(p, "dir"),
    copyFile: async (from: string, to: string) => void disk.set(to, disk.get(from)!),
    watch: async (_root: string, cb: (e: { type: string; paths: string[]; message?: string }) => void) => {
      watchCallback = cb;
      return () => (watchCallback = null);
    },
  },
  dialog: {},
  window: {},
  webview: {},
  path: {},
  opener: {},
}));
vi.mock("../src/stores/editor", () => ({
  useEditorStore: {
    getState: () => ({
      onExternalChange: async (paths: string[], root: string) => void externalChanges.push([paths, root]),
    }),
  },
}));

const file = (path: string): TreeNode => ({ path, name: path.split("/").at(-1)!, isDir: false });
const dir = (path: string, children?: TreeNode[], expanded?: boolean): TreeNode => ({
  path,
  name: path.split("/").at(-1)!,
  isDir: true,
  children,
  expanded,
});

describe("names", () => {
  test.each([
    ["untitled.tex", [], "untitled.tex"],
    ["untitled.tex", ["untitled.tex"], "untitled-2.tex"],
    ["untitled.tex", ["untitled.tex", "untitled-2.tex"], "untitled-3.tex"],
    ["新建文件夹", ["新建文件夹"], "新建文件夹-2"],
    [".latexmkrc", [".latexmkrc"], ".latexmkrc-2"],
  ])("default name for %s among %j is %s", (base, taken, want) => {
    expect(uniqueDefaultName(base, new Set(taken))).toBe(want);
  });

  test("all 999 numbers taken: a time stamp", () => {
    const taken = new Set(["a.tex", ...Array.from({ length: 998 }, (_, i) => `a-${i + 2}.tex`)]);
    expect(uniqueDefaultName("a.tex", taken, () => 1234)).toBe("a-1234.tex");
  });

  test("destinations: main.tex pasted twice gives main-1.tex then main-2.tex", () => {
    const taken = new Set(["/p/main.tex"]);
    const first = uniqueDestination("/p", "/p/main.tex", taken);
    taken.add(first);
    expect([first, uniqueDestination("/p", "/p/main.tex", taken)]).toEqual(["/p/main-1.tex", "/p/main-2.tex"]);
    expect(uniqueDestination("/p/sub", "C:\\out\\fig.png", new Set())).toBe("/p/sub/fig.png");
  });

  test("folders first, then names with case ignored", () => {
    const sorted = sortNodes([file("/p/c.tex"), file("/p/B.tex"), dir("/p/z"), file("/p/a.tex")]);
    expect(sorted.map((n) => n.name)).toEqual(["z", "a.tex", "B.tex", "c.tex"]);
  });

  test("topmost keeps outer nodes in order", () => {
    const nodes = [file("/p/a/x.tex"), dir("/p/a"), file("/p/ab.tex"), file("/p/a/y.tex")];
    expect(topmost(nodes).map((n) => n.path)).toEqual(["/p/a", "/p/ab.tex"]);
  });
});

describe("rows", () => {
  const tree = [
    dir("/p", [dir("/p/open", [file("/p/open/in.tex")]), dir("/p/closed", [file("/p/closed/hidden.tex")]), file("/p/main.tex")], true),
  ];
  test("open folders list their children; Ctrl+A takes the rows of folders in expanded", () => {
    const expanded = new Set(["/p", "/p/open"]);
    expect(visibleRows(tree, expanded).map((r) => [r.node.path, r.depth])).toEqual([
      ["/p", 0],
      ["/p/open", 1],
      ["/p/open/in.tex", 2],
      ["/p/closed", 1],
      ["/p/main.tex", 1],
    ]);
    expect(selectAllPaths(tree, expanded)).toEqual(["/p", "/p/open", "/p/open/in.tex", "/p/closed", "/p/main.tex"]);
  });

  test("the filter keeps matches and the folders leading to them", () => {
    const shown = filterTree(tree, "HIDDEN")!;
    expect(shown[0].children!.map((n) => n.path)).toEqual(["/p/closed"]);
    expect(shown[0].children![0].expanded).toBe(true);
    // A folder matching by its own name keeps all its loaded children.
    expect(filterTree(tree, "open")![0].children![0].children!.map((n) => n.name)).toEqual(["in.tex"]);
    expect(filterTree(tree, "nothing")).toBeNull();
  });
});

describe("paths and marks", () => {
  test.each([
    ["/p/a//b/", false, "/p/a/b"],
    ["/", false, "/"],
    ["C:/proj/x.tex", true, "C:\\proj\\x.tex"],
    ["C:\\", true, "C:\\"],
  ])("copy path of %s", (p, win, want) => expect(displayPath(p, win)).toBe(want));

  test.each([
    ["/home/u/p", "/home/u/p", "."],
    ["/home/u/p/sub/a.tex", "/home/u/p", "sub/a.tex"],
    ["/home/u/q/a.tex", "/home/u/p", "../q/a.tex"],
    ["c:\\Proj\\A.tex", "C:/proj", "A.tex"],
  ])("relative path of %s to %s", (p, root, want) => expect(relativePath(p, root, false)).toBe(want));

  test("marks: a project below its repository's root is looked up by the work tree's paths", () => {
    const status = {
      branch: "main",
      upstream: null,
      root: "/repo",
      changes: [
        { path: "proj/main.tex", status: "modified", staged: false },
        { path: "proj/new.tex", status: "untracked", staged: false },
        { path: "other.tex", status: "deleted", staged: false },
      ],
    };
    const marks = explorerMarks(status, "/repo/proj");
    expect(marks.get("/repo/proj/main.tex")).toBe("modified");
    expect(marks.get("/repo/proj/new.tex")).toBe("untracked");
    expect(explorerMarks(status, null).size).toBe(0);
    expect([explorerMark("modified").text, explorerMark("added").text, explorerMark("renamed").text, explorerMark("typechange").text]).toEqual([
      "M ",
      "U ",
      "R ",
      "? ",
    ]);
  });

  test("rename box: stem selection and outcome", () => {
    expect(stemRange("main.tex")).toEqual([0, 4]);
    expect(stemRange(".gitignore")).toEqual([0, 10]);
    expect(stemRange("README")).toEqual([0, 6]);
    expect(renameOutcome("  new.tex ", "old.tex")).toEqual({ commit: "new.tex" });
    expect(renameOutcome("   ", "old.tex")).toEqual({ cancel: true });
    expect(renameOutcome("old.tex", "old.tex")).toEqual({ cancel: true });
  });
});

describe("watcher", () => {
  test.each([
    ["/p/build/main.aux", true],
    ["/p/main.log", true],
    ["/p/out/main.synctex.gz", true],
    ["/p/.git/index", true],
    ["/p/sub/target", true],
    ["/p/main.tex", false],
    ["/p/chapters/building.tex", false],
    // Folder names and endings are judged without regard to case.
    ["/p/Build/main.pdf", true],
    ["/p/sub/NODE_MODULES/x.js", true],
    ["/p/.Git/HEAD", true],
    ["/p/MAIN.LOG", true],
    // Folders above the project do not count.
    ["/home/u/build/proj/main.tex", false],
    ["/home/u/.tmp/proj/sub/a.tex", false],
  ])("%s ignored: %s", (path, ignored) => {
    const root = path.startsWith("/p/") ? "/p" : path.replace(/\/(main\.tex|sub\/a\.tex)$/, "");
    expect(isIgnoredChange(path, root)).toBe(ignored);
  });

  describe("timers", () => {
    beforeEach(() => {
      vi.useFakeTimers();
      externalChanges.length = 0;
    });
    afterEach(() => vi.useRealTimers());

    test("ignored paths deliver nothing; a delivery waits 250 ms, changes close to it 1500 ms after it", async () => {
      const fileWatcher = (await import("../src/stores/explorer")).createFileWatcher();
      vi.setSystemTime(100_000);
      fileWatcher.start("/p");
      await vi.waitFor(() => expect(watchCallback).not.toBeNull());
      watchCallback!({ type: "change", paths: ["/p/main.aux", "/p/main.log"] });
      await vi.advanceTimersByTimeAsync(5000);
      expect(externalChanges).toEqual([]);

      watchCallback!({ type: "change", paths: ["/p/main.tex"] });
      await vi.advanceTimersByTimeAsync(249);
      expect(externalChanges).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(externalChanges).toEqual([[["/p/main.tex"], "/p"]]);

      // 500 ms after that delivery: two events arrive as one list 1500 ms after it.
      await vi.advanceTimersByTimeAsync(500);
      watchCallback!({ type: "change", paths: ["/p/a.tex"] });
      await vi.advanceTimersByTimeAsync(300);
      watchCallback!({ type: "change", paths: ["/p/b.tex", "/p/a.tex"] });
      await vi.advanceTimersByTimeAsync(699);
      expect(externalChanges.length).toBe(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(externalChanges[1]).toEqual([["/p/a.tex", "/p/b.tex"], "/p"]);

      // Stopped: pending paths are dropped.
      watchCallback!({ type: "change", paths: ["/p/c.tex"] });
      fileWatcher.stop();
      await vi.advanceTimersByTimeAsync(5000);
      expect(externalChanges.length).toBe(2);
      fileWatcher.dispose();
    });

    test("with 自动刷新文件树 off nothing is delivered; turned on again, changes are", async () => {
      const { useSettingsStore } = await import("../src/stores/settings");
      const general = useSettingsStore.getState().general;
      const fileWatcher = (await import("../src/stores/explorer")).createFileWatcher();
      try {
        useSettingsStore.setState({ general: { ...general, autoRefreshTree: false } });
        fileWatcher.start("/p");
        expect(await fileWatcher.ready()).toBe(true);
        watchCallback!({ type: "change", paths: ["/p/main.tex"] });
        await vi.advanceTimersByTimeAsync(5000);
        expect([externalChanges, fileWatcher.deliveries()]).toStrictEqual([[], 0]);
        useSettingsStore.setState({ general: { ...general, autoRefreshTree: true } });
        watchCallback!({ type: "change", paths: ["/p/a.tex"] });
        await vi.advanceTimersByTimeAsync(5000);
        expect(externalChanges).toStrictEqual([[["/p/a.tex"], "/p"]]);
      } finally {
        useSettingsStore.setState({ general });
        fileWatcher.dispose();
      }
    });

    test("the shell's notice that part of a large tree is not watched is shown, and delivers nothing", async () => {
      const fileWatcher = (await import("../src/stores/explorer")).createFileWatcher();
      warnings.length = 0;
      fileWatcher.start("/p");
      await vi.waitFor(() => expect(watchCallback).not.toBeNull());
      watchCallback!({ type: "limit", paths: [], message: "只自动监视了 4096 个文件夹" });
      await vi.advanceTimersByTimeAsync(5000);
      expect([warnings, externalChanges]).toStrictEqual([["只自动监视了 4096 个文件夹"], []]);
      fileWatcher.dispose();
    });

    test("a change in the project's .git is told at once, one in a .git further down or beside it is not", async () => {
      let told = 0;
      const fileWatcher = (await import("../src/stores/explorer")).createFileWatcher(() => void (told += 1));
      fileWatcher.start("/p");
      expect(await fileWatcher.ready()).toBe(true);
      watchCallback!({ type: "change", paths: ["/p/main.tex", "/p/sub/.git/index", "/p/.gitignore"] });
      expect(told).toBe(0);
      watchCallback!({ type: "change", paths: ["/p/.git/index.lock", "/p/.git/index"] });
      watchCallback!({ type: "change", paths: ["/p/.git"] });
      expect(told).toBe(2);
      await vi.advanceTimersByTimeAsync(5000);
      // The tree hears nothing of .git.
      expect(externalChanges).toStrictEqual([[["/p/main.tex", "/p/.gitignore"], "/p"]]);
      fileWatcher.dispose();
    });

    test("disposed: the watch ends, gathered paths are dropped and a later start watches nothing", async () => {
      const fileWatcher = (await import("../src/stores/explorer")).createFileWatcher();
      fileWatcher.start("/p");
      expect(await fileWatcher.ready()).toBe(true);
      watchCallback!({ type: "change", paths: ["/p/main.tex"] });
      fileWatcher.dispose();
      expect([watchCallback, fileWatcher.root()]).toStrictEqual([null, null]);
      fileWatcher.start("/p");
      await vi.advanceTimersByTimeAsync(5000);
      expect([watchCallback, fileWatcher.root(), externalChanges]).toStrictEqual([null, null, []]);
    });
  });
});

describe("folder copy", () => {
  beforeEach(() => disk.clear());

  test("a folder is copied whole; links inside are skipped, never entered; a link given itself is refused", async () => {
    const { copyTree } = await import("../src/stores/explorerTree");
    for (const [p, k] of Object.entries({ "/o": "dir", "/o/a.tex": "A", "/o/sub": "dir", "/o/sub/b.tex": "B", "/o/sub/up": "link", "/o/l.tex": "link" }))
      disk.set(p, k);
    expect(await copyTree("/o", "/p/o")).toBe(2);
    expect([...disk.keys()].filter((p) => p.startsWith("/p/")).sort()).toEqual(["/p/o", "/p/o/a.tex", "/p/o/sub", "/p/o/sub/b.tex"]);
    expect(disk.get("/p/o/sub/b.tex")).toBe("B");
    await expect(copyTree("/o/l.tex", "/p/l.tex")).rejects.toThrow("不复制符号链接");
  });

  test("the depth is bounded", async () => {
    const { copyTree, MAX_COPY_DEPTH } = await import("../src/stores/explorerTree");
    let p = "/deep";
    disk.set(p, "dir");
    for (let i = 0; i <= MAX_COPY_DEPTH + 1; i++) disk.set((p = `${p}/d`), "dir");
    await expect(copyTree("/deep", "/p/deep")).rejects.toThrow(`目录层级超过 ${MAX_COPY_DEPTH} 层`);
  });
});
