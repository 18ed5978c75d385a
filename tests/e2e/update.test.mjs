// The update dialog and the about page's check in Chromium against
// `quarn-studio --headless --test-hooks`, whose update check asks a loopback
// HTTPS server written here (a throwaway CA made by openssl; the real update
// host is never contacted). The browser opener is a fake xdg-open that
// records the address it was given.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { browserPage, startHeadless, tempHome, testHooks, workbenchShown } from "./harness.mjs";

const ARTIFACTS = process.env.QUARN_ARTIFACT_DIR ?? path.resolve("../../build/test-artifacts");
fs.mkdirSync(ARTIFACTS, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, `update-${name}.png`) });

const VIEWPORT = { width: 1400, height: 918 };
// The application's version (from the build): a manifest naming it is no update.
const VERSION = process.env.QUARN_VERSION;
assert.ok(VERSION, "QUARN_VERSION is not set");
const MANIFEST_PATH = "/vornelle/quarn-studio-latest-update.json";
const FALLBACK = "https://releases.quarn.dev/vornelle/quarn-studio-latest.exe";
const OPEN_FAILED = "无法直接打开浏览器，请手动访问下载地址";

// A CA and a server certificate for 127.0.0.1, made in `dir`.
function makeCertificates(dir) {
  const openssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
  fs.writeFileSync(path.join(dir, "ext.cnf"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
    "-out", "ca.pem", "-days", "2", "-subj", "/CN=Quarn Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
    "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
    "server.pem", "-days", "2", "-extfile", "ext.cnf");
}

// Serves the manifest the test sets; counts requests; can hold its answer.
class UpdateServer {
  constructor(dir) {
    this.requests = 0;
    this.manifest = { version: VERSION };
    // A body sent as it is, in place of the manifest.
    this.raw = null;
    this.status = 200;
    this.held = null;
    this.server = https.createServer(
      { key: fs.readFileSync(path.join(dir, "server.key")), cert: fs.readFileSync(path.join(dir, "server.pem")) },
      async (req, res) => {
        if (req.url !== MANIFEST_PATH) return res.writeHead(404).end();
        this.requests++;
        if (this.held) await this.held.promise;
        res.writeHead(this.status, { "content-type": "application/json" }).end(this.raw ?? JSON.stringify(this.manifest));
      },
    );
  }
  listen() {
    return new Promise((resolve) =>
      this.server.listen(0, "127.0.0.1", () => resolve((this.origin = `https://127.0.0.1:${this.server.address().port}`))),
    );
  }
  hold() {
    let release;
    const promise = new Promise((r) => (release = r));
    this.held = { promise, release };
  }
  release() {
    this.held?.release();
    this.held = null;
  }
  close() {
    this.release();
    this.server.closeAllConnections();
    return new Promise((r) => this.server.close(r));
  }
}

describe("update check", () => {
  let app, browser, page, server, openedLog;

  const dialog = () => page.getByRole("dialog").filter({ hasText: "发现新版本" });
  const store = (fn, arg) => page.evaluate(([fn, arg]) => window.__QUARN_TEST__.stores.useUpdateStore.getState()[fn](arg), [fn, arg]);
  const requestsSettle = async (n) => {
    for (let i = 0; i < 400 && server.requests < n; i++) await new Promise((r) => setTimeout(r, 10));
    assert.equal(server.requests, n);
    await page.waitForFunction(() => !window.__QUARN_TEST__.stores.useUpdateStore.getState().checking);
  };
  const opened = () => (fs.existsSync(openedLog) ? fs.readFileSync(openedLog, "utf8") : null);
  async function reload() {
    await page.reload();
    await workbenchShown(page);
    await testHooks(page);
  }
  async function recheck(manifest) {
    server.manifest = manifest;
    const n = server.requests;
    await store("recheck");
    await requestsSettle(n + 1);
  }

  before(async () => {
    const home = tempHome();
    const certs = path.join(home, "certs");
    fs.mkdirSync(certs);
    makeCertificates(certs);
    server = new UpdateServer(certs);
    server.manifest = {
      version: "0.3.0",
      releaseDate: "2025-06-01",
      downloadUrl: "https://downloads.example.org/quarn/0.3.0.exe",
      sha256: "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
      sizeBytes: 1023,
      notes: "修复：\n- 编译日志里的 <b>标记</b> 按原文显示\n- 更快的打开速度",
      minRequiredVersion: null,
    };
    const origin = await server.listen();
    const bin = path.join(home, "bin");
    fs.mkdirSync(bin);
    fs.copyFileSync(path.resolve("../fixtures/fake-programs/xdg-open"), path.join(bin, "xdg-open"));
    fs.chmodSync(path.join(bin, "xdg-open"), 0o755);
    openedLog = path.join(home, "opened.txt");
    app = await startHeadless({
      home,
      env: {
        QUARN_UPDATE_ORIGIN: origin,
        QUARN_TEST_UPDATE_CA: path.join(certs, "ca.pem"),
        PATH: `${bin}:${process.env.PATH}`,
        FAKE_XDG_OPEN_LOG: openedLog,
      },
    });
    ({ browser, page } = await browserPage(app, VIEWPORT));
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await server?.close();
  });

  test("a newer version opens 发现新版本 at start with its details, text as text; sizes as 1023 B, 1.5 KB, 1.00 MB", async () => {
    await dialog().waitFor();
    assert.equal(server.requests, 1);
    const text = await dialog().innerText();
    assert.match(text, /Quarn 0\.3\.0 已发布，当前版本 0\.2\.1。/);
    for (const line of ["发布日期\n2025-06-01", "大小\n1023 B", "SHA256\n9f86d081884c", "更新内容\n修复：\n- 编译日志里的 <b>标记</b> 按原文显示"])
      assert.ok(text.includes(line), `${line} in ${text}`);
    assert.equal(await dialog().locator("b").count(), 0);
    await shot(page, "dialog-dark");

    for (const [bytes, shown] of [[1536, "1.5 KB"], [1048576, "1.00 MB"]]) {
      await recheck({ ...server.manifest, sizeBytes: bytes });
      await dialog().getByText(shown, { exact: true }).waitFor();
    }
    await page.evaluate(() => {
      localStorage.setItem("quarn-studio:theme", "light");
      localStorage.setItem("quarn-studio:theme:chosen", "1");
    });
    await reload();
    await dialog().waitFor();
    await shot(page, "dialog-light");
    await page.evaluate(() => localStorage.setItem("quarn-studio:theme", "dark"));
    await reload();
    await dialog().waitFor();
  });

  test("a second check in the same session sends no request", async () => {
    const n = server.requests;
    await store("check");
    await store("check");
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(server.requests, n);
  });

  test("立即下载 opens only https: addresses; the manifest's, else the fallback; otherwise the address is shown to copy", async () => {
    await dialog().getByRole("button", { name: "立即下载" }).click();
    for (let i = 0; i < 200 && !opened()?.includes("END"); i++) await new Promise((r) => setTimeout(r, 10));
    assert.equal(opened(), "ARG https://downloads.example.org/quarn/0.3.0.exe\nEND\n");
    assert.ok(await dialog().isVisible(), "the dialog stays open");

    await recheck({ version: "0.3.0", downloadUrl: null });
    fs.rmSync(openedLog);
    await dialog().getByRole("button", { name: "立即下载" }).click();
    for (let i = 0; i < 200 && !opened()?.includes("END"); i++) await new Promise((r) => setTimeout(r, 10));
    assert.equal(opened(), `ARG ${FALLBACK}\nEND\n`);

    // Not https: refused, never handed to the opener; no window is opened.
    fs.rmSync(openedLog);
    const popups = [];
    page.on("popup", (p) => popups.push(p));
    for (const address of ["http://downloads.example.org/quarn.exe", "javascript:alert(1)"]) {
      await recheck({ version: "0.3.0", downloadUrl: address });
      await dialog().getByRole("button", { name: "立即下载" }).click();
      await page.getByText(OPEN_FAILED).first().waitFor();
      assert.equal(await page.getByTestId("manual-download-address").textContent(), address);
      if (address.startsWith("http:")) {
        await page.waitForTimeout(400); // the notice settles
        await shot(page, "refused");
      }
      await page.evaluate(() => window.__QUARN_TEST__.toast.dismiss());
    }

    // The opener refuses an address with a space: shown to copy, no window.open.
    const spaced = "https://downloads.example.org/quarn setup.exe";
    await recheck({ version: "0.3.0", downloadUrl: spaced });
    assert.equal(await page.getByTestId("manual-download-address").count(), 0);
    await dialog().getByRole("button", { name: "立即下载" }).click();
    await page.getByText(OPEN_FAILED).first().waitFor();
    assert.equal(await page.getByTestId("manual-download-address").textContent(), spaced);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(opened(), null);
    assert.equal(popups.length, 0);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.origin });
    await dialog().getByRole("button", { name: "复制" }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), spaced);
    await page.evaluate(() => window.__QUARN_TEST__.toast.dismiss());
  });

  test("a manifest with only a version shows the description and the three buttons, no detail lines", async () => {
    await recheck({ version: "0.4.0" });
    await dialog().getByText(`Quarn 0.4.0 已发布，当前版本 ${VERSION}。`).waitFor();
    for (const label of ["发布日期", "大小", "SHA256", "更新内容"]) assert.equal(await dialog().getByText(label).count(), 0, label);
    for (const name of ["下次再说", "跳过此版本", "立即下载"]) assert.ok(await dialog().getByRole("button", { name }).isVisible());
  });

  test("下次再说 closes; 检查更新 on the about page shows it again; 跳过此版本 keeps it away after a reload, a newer one shows", async () => {
    await dialog().getByRole("button", { name: "下次再说" }).click();
    await dialog().waitFor({ state: "detached" });
    await page.getByRole("button", { name: "设置", exact: true }).click();
    await page.getByRole("navigation", { name: "设置" }).getByRole("button", { name: "关于 Quarn" }).click();
    await page.getByTestId("update-status").filter({ hasText: "发现新版本 0.4.0" }).waitFor();
    const n = server.requests;
    await page.getByRole("button", { name: "检查更新" }).click();
    await dialog().waitFor();
    assert.equal(server.requests, n + 1);

    await dialog().getByRole("button", { name: "跳过此版本" }).click();
    await dialog().waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("quarn-studio:update")), '{"state":{"skippedVersion":"0.4.0"},"version":1}');
    const before = server.requests;
    await reload();
    await requestsSettle(before + 1);
    assert.equal(await dialog().count(), 0);

    server.manifest = { version: "0.4.1" };
    await reload();
    await dialog().getByText("Quarn 0.4.1 已发布").waitFor();
    await dialog().getByRole("button", { name: "下次再说" }).click();
  });

  test("the about page's five check statuses", async () => {
    await page.getByRole("button", { name: "设置", exact: true }).click();
    await page.getByRole("navigation", { name: "设置" }).getByRole("button", { name: "关于 Quarn" }).click();
    const status = page.getByTestId("update-status");
    await status.filter({ hasText: "发现新版本 0.4.1" }).waitFor();

    server.manifest = { version: VERSION };
    server.hold();
    await page.getByRole("button", { name: "检查更新" }).click();
    await status.filter({ hasText: "正在检查更新…" }).waitFor();
    assert.ok(await page.getByRole("button", { name: "检查更新" }).isDisabled());
    await shot(page, "about-checking");
    server.release();
    await status.filter({ hasText: `已是最新版本（v${VERSION}）` }).waitFor();

    // A failed call gives the store's failure result, with the call's error.
    await page.evaluate(() =>
      window.__QUARN_TEST__.stores.useUpdateStore.setState({
        result: { hasUpdate: false, currentVersion: "", latestVersion: "", manifest: null, error: "bridge closed" },
      }),
    );
    await status.filter({ hasText: "检查更新失败: bridge closed" }).waitFor();
    await page.evaluate(() => window.__QUARN_TEST__.stores.useUpdateStore.setState({ result: null }));
    await status.waitFor({ state: "detached" });
    await shot(page, "about-no-status");
  });

  test("a check that failed says 检查更新失败 with the reason on the about page, never 已是最新版本; at start it stays silent", async () => {
    const status = page.getByTestId("update-status");
    const toasts = page.locator("[data-sonner-toast]");
    const openAbout = async () => {
      await page.getByRole("button", { name: "设置", exact: true }).click();
      await page.getByRole("navigation", { name: "设置" }).getByRole("button", { name: "关于 Quarn" }).click();
    };
    // The whole text, in the page's language: what failed and what to do.
    const failures = [
      [() => (server.status = 500), "检查更新失败: 更新服务器暂时无法提供版本信息（HTTP 500），请稍后重试"],
      [() => (server.raw = '{"version": 3}'), "检查更新失败: 更新服务器给出的版本信息无法识别，请稍后重试"],
      [() => (server.manifest = { version: "最新" }), `检查更新失败: 更新服务器给出的版本号 最新 无法与当前版本 ${VERSION} 比较，请稍后重试`],
    ];
    const healthy = () => {
      server.status = 200;
      server.raw = null;
      server.manifest = { version: VERSION };
    };
    for (const [theme, [fail, text]] of [["dark", failures[0]], ["light", failures[1]]]) {
      // The check at start fails: no dialog, no notice.
      healthy();
      fail();
      await page.evaluate((t) => localStorage.setItem("quarn-studio:theme", t), theme);
      const n = server.requests;
      await reload();
      await requestsSettle(n + 1);
      await openAbout();
      await status.filter({ hasText: text }).waitFor();
      assert.equal((await status.innerText()).trim(), text);
      assert.equal(await dialog().count(), 0);
      assert.equal(await toasts.count(), 0);
      await shot(page, `about-failed-${theme}`);
    }
    // 检查更新 on the about page: each failure kind, then a check that works again.
    for (const [fail, text] of failures) {
      healthy();
      fail();
      await page.getByRole("button", { name: "检查更新" }).click();
      await status.filter({ hasText: text }).waitFor();
      assert.equal((await status.innerText()).trim(), text);
      assert.equal(await dialog().count(), 0);
    }
    healthy();
    await page.getByRole("button", { name: "检查更新" }).click();
    await status.filter({ hasText: `已是最新版本（v${VERSION}）` }).waitFor();
    await page.evaluate(() => localStorage.setItem("quarn-studio:theme", "dark"));
  });
});
