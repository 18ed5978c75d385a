// The update check's store (one request, the failure result, the kept
// skipped version) and the display rules of the dialog and the about page.
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { UpdateCheckResult } from "../src/contract/records";

const calls: string[] = [];
let answer: () => Promise<UpdateCheckResult>;
vi.mock("../src/commands", () => ({
  checkForAppUpdate: () => {
    calls.push("check_for_app_update");
    return answer();
  },
}));

const newer: UpdateCheckResult = { hasUpdate: true, currentVersion: "0.2.1", latestVersion: "0.3.0", manifest: null };

beforeEach(() => {
  localStorage.clear();
  vi.resetModules();
  calls.length = 0;
  answer = async () => newer;
});

describe("useUpdateStore", () => {
  test("a second check while one runs, or once a result is known, sends nothing; recheck sends again", async () => {
    const { useUpdateStore } = await import("../src/stores/update");
    let release!: (r: UpdateCheckResult) => void;
    answer = () => new Promise((r) => (release = r));
    const u = () => useUpdateStore.getState();
    const first = u().check();
    expect(u().checking).toBe(true);
    await u().check();
    release(newer);
    await first;
    await u().check();
    expect(calls).toHaveLength(1);
    expect([u().result, u().checking]).toStrictEqual([newer, false]);
    u().dismiss();
    answer = async () => newer;
    await u().recheck();
    expect(calls).toHaveLength(2);
    expect(u().dismissedThisSession).toBe(false);
  });

  test("a failed call stores the failure result and warns", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    answer = async () => {
      throw "bridge closed";
    };
    const { useUpdateStore, FAILED_CHECK } = await import("../src/stores/update");
    await useUpdateStore.getState().check();
    expect(useUpdateStore.getState().result).toStrictEqual({
      ...FAILED_CHECK,
      error: "未能发出更新检查，请稍后重试或重新启动 Quarn（详情: bridge closed）",
    });
    expect(warn).toHaveBeenCalledWith("check_for_app_update failed:", "bridge closed");
  });

  // What the back end answers when the check itself failed: no update, and why.
  const failed = (error: string): UpdateCheckResult => ({
    hasUpdate: false,
    currentVersion: "0.2.2",
    latestVersion: "0.2.2",
    manifest: null,
    error,
  });
  test.each<[string, () => Promise<UpdateCheckResult>, string]>([
    [
      "offline",
      async () =>
        failed("无法连接更新服务器，请检查网络连接和代理设置后重试（详情: error sending request for url (https://u/m.json): Could not resolve host: u）"),
      "检查更新失败: 无法连接更新服务器，请检查网络连接和代理设置后重试（详情: error sending request for url (https://u/m.json): Could not resolve host: u）",
    ],
    [
      "a server error",
      async () => failed("更新服务器暂时无法提供版本信息（HTTP 500），请稍后重试"),
      "检查更新失败: 更新服务器暂时无法提供版本信息（HTTP 500），请稍后重试",
    ],
    [
      "a bad manifest",
      async () => failed("更新服务器给出的版本信息无法识别，请稍后重试"),
      "检查更新失败: 更新服务器给出的版本信息无法识别，请稍后重试",
    ],
    [
      "an unreadable version",
      async () => failed("更新服务器给出的版本号 V0.3.0 无法与当前版本 0.2.2 比较，请稍后重试"),
      "检查更新失败: 更新服务器给出的版本号 V0.3.0 无法与当前版本 0.2.2 比较，请稍后重试",
    ],
    [
      "the call itself",
      () => Promise.reject(new Error("bridge closed")),
      "检查更新失败: 未能发出更新检查，请稍后重试或重新启动 Quarn（详情: bridge closed）",
    ],
  ])("a check that failed (%s): the about page says so with the reason; the start stays silent", async (_n, reply, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    answer = reply;
    const { useUpdateStore } = await import("../src/stores/update");
    const { checkStatusText } = await import("../src/views/settings/rules");
    const { updateDialogOpen } = await import("../src/views/update/rules");
    await useUpdateStore.getState().check();
    const s = useUpdateStore.getState();
    expect(checkStatusText(s.checking, s.result, "0.2.2")).toBe(text);
    // At start: no dialog; the result is known, so no second request.
    expect(updateDialogOpen(s)).toBe(false);
    await s.check();
    expect(calls).toHaveLength(1);
  });

  test("only the skipped version is kept, in the store format version 1; another version is ignored", async () => {
    const { useUpdateStore } = await import("../src/stores/update");
    await useUpdateStore.getState().check();
    useUpdateStore.getState().skipVersion("0.3.0");
    expect(useUpdateStore.getState().dismissedThisSession).toBe(true);
    expect(JSON.parse(localStorage.getItem("quarn-studio:update")!)).toStrictEqual({
      state: { skippedVersion: "0.3.0" },
      version: 1,
    });
    vi.resetModules();
    expect((await import("../src/stores/update")).useUpdateStore.getState().skippedVersion).toBe("0.3.0");

    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("quarn-studio:update", JSON.stringify({ state: { skippedVersion: "0.3.0" }, version: 2 }));
    vi.resetModules();
    expect((await import("../src/stores/update")).useUpdateStore.getState().skippedVersion).toBe(null);
  });
});

describe("display rules", () => {
  test.each<[number, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1048575, "1024.0 KB"],
    [1048576, "1.00 MB"],
    [5 * 1048576 + 10485, "5.01 MB"],
  ])("size %d shows %s", async (bytes, text) => {
    const { formatSize } = await import("../src/views/update/rules");
    expect(formatSize(bytes)).toBe(text);
  });

  test.each<[string, Partial<UpdateCheckResult> | null, boolean, string | null, boolean]>([
    ["no result", null, false, null, false],
    ["newer", {}, false, null, true],
    ["newer, dismissed", {}, true, null, false],
    ["newer, skipped", {}, false, "0.3.0", false],
    ["newer than the skipped", { latestVersion: "0.3.1" }, false, "0.3.0", true],
    ["no update", { hasUpdate: false }, false, null, false],
  ])("dialog: %s", async (_n, result, dismissed, skipped, open) => {
    const { updateDialogOpen } = await import("../src/views/update/rules");
    const r = result === null ? null : { ...newer, ...result };
    expect(updateDialogOpen({ result: r, dismissedThisSession: dismissed, skippedVersion: skipped })).toBe(open);
  });

  test.each<[string, boolean, Partial<UpdateCheckResult> | null, string | null]>([
    ["checking", true, null, "正在检查更新…"],
    ["checking wins over a result", true, {}, "正在检查更新…"],
    ["the failure result", false, { hasUpdate: false, currentVersion: "", latestVersion: "" }, "检查更新失败"],
    ["a failure with its reason", false, { hasUpdate: false, latestVersion: "0.2.1", error: "HTTP status 500" }, "检查更新失败: HTTP status 500"],
    ["an update", false, {}, "发现新版本 0.3.0"],
    ["up to date", false, { hasUpdate: false, latestVersion: "0.2.1" }, "已是最新版本（v0.2.2）"],
    ["nothing known", false, null, null],
  ])("about status: %s", async (_n, checking, result, text) => {
    const { checkStatusText } = await import("../src/views/settings/rules");
    expect(checkStatusText(checking, result === null ? null : { ...newer, ...result }, "0.2.2")).toBe(text);
  });

  test.each<[string, boolean]>([
    ["https://example.org/q.exe", true],
    ["HTTPS://example.org/q.exe", true],
    ["http://example.org/q.exe", false],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["//example.org/q.exe", false],
    ["", false],
  ])("download address %s opens: %s", async (address, ok) => {
    const { isHttpsAddress } = await import("../src/views/update/rules");
    expect(isHttpsAddress(address)).toBe(ok);
  });

  test("without a download address the fallback on the download server is used", async () => {
    const { downloadAddress, FALLBACK_DOWNLOAD_URL } = await import("../src/views/update/rules");
    expect(new URL(FALLBACK_DOWNLOAD_URL).pathname).toBe("/vornelle/quarn-studio-latest.exe");
    expect(downloadAddress(null)).toBe(FALLBACK_DOWNLOAD_URL);
    expect(downloadAddress({ ...emptyManifest, downloadUrl: null })).toBe(FALLBACK_DOWNLOAD_URL);
    expect(downloadAddress({ ...emptyManifest, downloadUrl: "https://x/y" })).toBe("https://x/y");
  });
});

const emptyManifest = {
  version: "0.3.0",
  releaseDate: null,
  downloadUrl: null,
  sha256: null,
  notes: null,
  minRequiredVersion: null,
  sizeBytes: null,
};
