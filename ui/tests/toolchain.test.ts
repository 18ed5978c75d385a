// The dependencies view's and the toolchain page's rules, and their stores
// against scripted back-end answers and events: the local-repository warning,
// the distinct missing packages, the log's lines, the phase texts, a progress
// event that keeps what it does not name, and the installations' endings.
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { PackageInstallResult, ProjectDependency } from "../src/contract/records";

type Handler = (p: unknown) => void;
const handlers = new Map<string, Handler>();
const calls: string[] = [];
const backEnd = {
  install: async (): Promise<unknown> => null,
  setRepository: async (_url: string): Promise<unknown> => null,
  repository: "/opt/tlnet",
  installTinytex: async (): Promise<unknown> => null,
};
const listener = (name: string) => async (h: Handler) => {
  handlers.set(name, h);
  return () => void handlers.delete(name);
};
vi.mock("../src/commands", () => ({
  scanDependencies: async (root: string) => {
    if (root === "/no-bin") throw "quarn.toml 中没有 [[bin]] 入口，无法扫描依赖。请在 quarn.toml 中添加 [[bin]]（写上 name 和 path）后重新扫描";
    return [dep("tikz", "pgf")];
  },
  getMissingPackages: async () => [],
  getTlmgrRepository: async () => backEnd.repository,
  setTlmgrRepository: async (url: string) => {
    calls.push(`set ${url}`);
    return backEnd.setRepository(url);
  },
  installPackagesStreaming: async (names: string[]) => {
    calls.push(`install ${names.join(" ")}`);
    return backEnd.install();
  },
  onDepInstallLine: listener("dep:install:line"),
  onDepInstallDone: listener("dep:install:done"),
  detectTexEnvironment: async () => {
    calls.push("detect");
    return { engines: [], tinytexInstalled: true, tinytexVersions: ["tinytex-basic"], quarnHome: "/h", tlmgrPath: null, tinytexUnfinished: [] };
  },
  installTinytex: async () => backEnd.installTinytex(),
  uninstallTinytex: async () => null,
  onTexInstallProgress: listener("env:install:progress"),
  onTexInstallWarning: listener("env:install:warning"),
  onTexInstallDone: listener("env:install:done"),
}));

beforeEach(() => {
  vi.resetModules();
  handlers.clear();
  calls.length = 0;
  backEnd.install = async () => null;
  backEnd.setRepository = async () => null;
  backEnd.installTinytex = async () => null;
  backEnd.repository = "/opt/tlnet";
});

const dep = (name: string, pkg: string, installed = false): ProjectDependency => ({
  name,
  kind: "package",
  package: pkg,
  installed,
  sourceFile: "/p/main.tex",
  line: 1,
});

describe("dependencies rules", () => {
  test.each<[string, boolean]>([
    ["C:\\texlive\\tlpkg", true],
    ["/opt/tlnet", true],
    ["  /opt/tlnet  ", true],
    ["\\\\server\\tlnet", true],
    ["file:///srv/tlnet", true],
    ["~/.quarn/cache", true],
    ["tinytex/tlpkg", true],
    ["D:", false],
    ["https://mirrors.example.org/TinyTeX/tlnet", false],
    ["http://127.0.0.1/.quarn/tinytex", false],
    ["", false],
  ])("%s warns: %s", async (text, warns) => {
    const { isLocalRepository } = await import("../src/views/dependencies/rules");
    expect(isLocalRepository(text)).toBe(warns);
  });

  test("the five presets are https tlnet repositories", async () => {
    const { MIRROR_PRESETS } = await import("../src/views/dependencies/rules");
    expect(MIRROR_PRESETS.map((m) => m.label)).toStrictEqual(["CTAN 官方", "清华 TUNA", "中科大 USTC", "南京大学 NJU", "阿里云"]);
    expect(MIRROR_PRESETS[0].url).toMatch(/^https:\/\/[^/]+\/systems\/texlive\/tlnet$/);
    for (const m of MIRROR_PRESETS.slice(1)) expect(m.url).toMatch(/^https:\/\/[^/]+\/CTAN\/systems\/texlive\/tlnet$/);
  });

  test("missing packages: distinct, non-empty, first-seen order", async () => {
    const { missingPackageNames } = await import("../src/lib/packageInstall");
    expect(missingPackageNames([dep("tikz", "pgf"), dep("x", ""), dep("booktabs", "booktabs"), dep("pgf", "pgf")])).toStrictEqual([
      "pgf",
      "booktabs",
    ]);
  });

  test("the log shows the live lines, else the result's stdout without blank lines", async () => {
    const { shownLogLines } = await import("../src/views/dependencies/rules");
    const result: PackageInstallResult = { installed: [], stdout: "a\r\n\n  \nb", stderr: "e", success: true, repository: "" };
    expect(shownLogLines([], result)).toStrictEqual([
      { stream: "stdout", line: "a" },
      { stream: "stdout", line: "b" },
    ]);
    const live = [{ stream: "stderr" as const, line: "x" }];
    expect(shownLogLines(live, result)).toStrictEqual(live);
    expect(shownLogLines([], null)).toStrictEqual([]);
  });
});

describe("useDependenciesStore", () => {
  test("an installation follows its events; a partial one keeps its notice through the rescan", async () => {
    const { useDependenciesStore, PARTIAL_INSTALL_TEXT } = await import("../src/stores/dependencies");
    const s = () => useDependenciesStore.getState();
    backEnd.install = async () => {
      handlers.get("dep:install:line")?.({ stream: "stdout", line: "install: pgf" });
      expect(s().phase).toBe("installing");
      const result = { installed: ["pgf"], stdout: "install: pgf\n", stderr: "x", success: false, repository: "" };
      handlers.get("dep:install:done")?.(result);
      return result;
    };
    await s().installMissing(["pgf", "booktabs"]);
    expect(calls).toStrictEqual(["install pgf booktabs"]);
    expect(s().phase).toBe("idle");
    expect(s().installLines).toStrictEqual([{ stream: "stdout", line: "install: pgf" }]);
    expect(s().installLog?.success).toBe(false);
    expect(s().error).toBe(PARTIAL_INSTALL_TEXT);
    // What failed, with tlmgr's text under it.
    expect(s().installFailure).toStrictEqual({ headline: "未能安装：booktabs", detail: "x", noTlmgr: false });
    expect(handlers.size).toBe(0);
    await s().scan("/p");
    expect(s().error).toBe(PARTIAL_INSTALL_TEXT);
    s().clearLog();
    expect([s().installLog, s().installLines, s().error, s().installFailure]).toStrictEqual([null, [], null, null]);
  });

  test("an installation refused before tlmgr ran ends with its done event and says what to do", async () => {
    const { useDependenciesStore } = await import("../src/stores/dependencies");
    const s = () => useDependenciesStore.getState();
    const stderr =
      "未找到 tlmgr，无法安装包。\n请先在「设置 → TeX 工具链」中安装 TeX 发行版（TinyTeX），再一键安装。";
    backEnd.install = async () => {
      const result = { installed: [], stdout: "", stderr, success: false, repository: "" };
      handlers.get("dep:install:done")?.(result);
      return result;
    };
    await s().installMissing(["pgf"]);
    expect(s().phase).toBe("idle");
    expect(s().error).toBe(null);
    expect(s().installFailure).toStrictEqual({
      headline: "未找到 tlmgr，无法安装包。",
      detail: "请先在「设置 → TeX 工具链」中安装 TeX 发行版（TinyTeX），再一键安装。",
      noTlmgr: true,
    });
    expect(handlers.size).toBe(0);
  });

  test("a scan failure keeps the lists and shows its text", async () => {
    const { useDependenciesStore } = await import("../src/stores/dependencies");
    const s = () => useDependenciesStore.getState();
    await s().scan("/p");
    expect([s().phase, s().deps.length, s().error]).toStrictEqual(["idle", 1, null]);
    await s().scan("/no-bin");
    expect([s().phase, s().deps.length, s().error]).toStrictEqual([
      "idle",
      1,
      "quarn.toml 中没有 [[bin]] 入口，无法扫描依赖。请在 quarn.toml 中添加 [[bin]]（写上 name 和 path）后重新扫描",
    ]);
  });

  test("a refused installation shows only its text; an empty request sends nothing", async () => {
    const { useDependenciesStore } = await import("../src/stores/dependencies");
    const s = () => useDependenciesStore.getState();
    await s().installMissing([]);
    expect(calls).toStrictEqual([]);
    backEnd.install = async () => {
      throw "未找到 tlmgr，无法安装包";
    };
    await s().installMissing(["pgf"]);
    expect([s().phase, s().error, s().installLog]).toStrictEqual(["idle", "未找到 tlmgr，无法安装包", null]);
    expect(handlers.size).toBe(0);
  });

  test("应用 keeps the back end's refusal and shows what tlmgr reports after a success", async () => {
    const { useDependenciesStore } = await import("../src/stores/dependencies");
    const s = () => useDependenciesStore.getState();
    backEnd.setRepository = async () => {
      throw "无效的仓库地址";
    };
    expect(await s().applyRepository("x")).toBe(false);
    expect([s().error, s().repositoryUrl]).toStrictEqual(["无效的仓库地址", null]);
    backEnd.setRepository = async (url) => {
      backEnd.repository = url + "/";
      return null;
    };
    expect(await s().applyRepository("https://m.example/tlnet")).toBe(true);
    expect([s().error, s().repositoryUrl]).toStrictEqual([null, "https://m.example/tlnet/"]);
  });
});

describe("useTexEnvStore", () => {
  test("progress keeps what a payload does not name; success detects again", async () => {
    const { useTexEnvStore } = await import("../src/stores/texenv");
    const s = () => useTexEnvStore.getState();
    const seen: unknown[] = [];
    backEnd.installTinytex = async () => {
      const progress = handlers.get("env:install:progress")!;
      const view = () => [s().installPhase, s().installIndex, s().installTotal, s().installMirror];
      progress({ phase: "probing", mirror: "https://m/tlnet" });
      seen.push(view());
      progress({ phase: "installing", total: 9, scheme: "scheme-basic" });
      seen.push(view());
      progress({ phase: "installing", index: 3, total: 9 });
      seen.push(view());
      progress({ phase: "finalizing" });
      seen.push(view());
      handlers.get("env:install:done")!({ success: true, installDir: "/h/tinytex/tinytex-basic" });
      return null;
    };
    await s().install();
    expect(seen).toStrictEqual([
      ["probing", null, null, "https://m/tlnet"],
      ["installing", null, 9, "https://m/tlnet"],
      ["installing", 3, 9, "https://m/tlnet"],
      ["finalizing", 3, 9, "https://m/tlnet"],
    ]);
    expect([s().installPhase, s().installIndex, s().installTotal, s().installError]).toStrictEqual([null, null, null, null]);
    await vi.waitFor(() => expect(calls).toStrictEqual(["detect"]));
    expect(handlers.size).toBe(0);
  });

  test("warnings are kept in order past the end of the installation and cleared by the next", async () => {
    const { useTexEnvStore } = await import("../src/stores/texenv");
    const s = () => useTexEnvStore.getState();
    backEnd.installTinytex = async () => {
      handlers.get("env:install:progress")!({ phase: "probing", mirror: "http://m/tlnet" });
      handlers.get("env:install:warning")!({ message: "plain HTTP" });
      handlers.get("env:install:warning")!({ message: "<b>expired key</b>" });
      handlers.get("env:install:done")!({ success: false, installDir: "/x", error: "boom" });
      return null;
    };
    await s().install();
    expect([s().installWarnings, s().installError]).toStrictEqual([["plain HTTP", "<b>expired key</b>"], "boom"]);
    expect(handlers.size).toBe(0);
    backEnd.installTinytex = async () => {
      handlers.get("env:install:done")!({ success: true, installDir: "/h/tinytex/tinytex-basic" });
      return null;
    };
    await s().install();
    expect(s().installWarnings).toStrictEqual([]);
  });

  test("a failed installation: the event's error, else 安装失败; a refused one: its text", async () => {
    const { useTexEnvStore } = await import("../src/stores/texenv");
    const s = () => useTexEnvStore.getState();
    for (const [error, shown] of [
      ["下载失败: 404", "下载失败: 404"],
      [null, "安装失败"],
    ] as const) {
      backEnd.installTinytex = async () => {
        handlers.get("env:install:done")!({ success: false, installDir: "/x", error });
        return null;
      };
      await s().install("1");
      expect([s().installPhase, s().installError]).toStrictEqual([null, shown]);
    }
    backEnd.installTinytex = async () => {
      throw "已有安装任务正在进行";
    };
    await s().install();
    expect([s().installPhase, s().installError]).toStrictEqual([null, "已有安装任务正在进行"]);
    expect(calls).toStrictEqual([]);
  });

  test("a second install while one runs does nothing", async () => {
    const { useTexEnvStore } = await import("../src/stores/texenv");
    let started = 0;
    backEnd.installTinytex = () => {
      started++;
      return new Promise(() => {});
    };
    void useTexEnvStore.getState().install();
    await vi.waitFor(() => expect(started).toBe(1));
    await useTexEnvStore.getState().install();
    expect(started).toBe(1);
  });
});

describe("toolchain rules", () => {
  test.each<[Parameters<typeof import("../src/views/settings/toolchainRules").installPhaseText>, string]>([
    [["probing", null, null], "正在选择最快的国内镜像（可能需要数秒）…"],
    [["installing", 3, 9], "正在安装 TinyTeX-1（3/9）…"],
    [["installing", null, 9], "正在安装 TinyTeX-1 …"],
    [["finalizing", 9, 9], "正在生成格式文件（mktexlsr / fmtutil）…"],
  ])("%j", async (args, text) => {
    const { installPhaseText } = await import("../src/views/settings/toolchainRules");
    expect(installPhaseText(...args)).toBe(text);
  });

  test.each<[string, boolean]>([
    ["https://ctan.org/pkg/fandol", true],
    ["http://ctan.org/pkg/fandol", false],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["not a url", false],
  ])("%s opens: %s", async (url, opens) => {
    const { isOpenableLink } = await import("../src/views/settings/toolchainRules");
    expect(isOpenableLink(url)).toBe(opens);
  });
});
