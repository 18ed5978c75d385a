// Browser tests: the page in Chromium against `quarn-studio --headless --test-hooks`.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import zlib from "node:zlib";
import { execFileSync, spawn } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { App, call, isolatedEnv, launchBrowser, launchPersistent, openPage, startHeadless, tempHome, workbenchShown } from "./harness.mjs";
import { connect } from "./rawsocket.mjs";
import { editorReady, openFile, openProject, shot, startGuarded } from "./workspace.mjs";

// The application's version (CMake's project version), passed by CTest.
const version = process.env.QUARN_VERSION;
assert.ok(version, "QUARN_VERSION is not set");

// A raw WebSocket handshake: answers the HTTP status (101 when accepted).
async function handshake(port, { token, origin, host } = {}) {
  const r = await connect(port, token ? `/ipc?token=${token}` : "/ipc", { origin, host });
  r.ws?.close();
  return r.status;
}

// A GET as it arrives (no content decoding); `bytes` is the body as sent.
function get(port, urlPath, headers = {}) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: "127.0.0.1", port, path: urlPath, headers: { Host: `127.0.0.1:${port}`, ...headers } }, (res) => {
        const parts = [];
        res.on("data", (d) => parts.push(d));
        res.on("end", () => {
          const bytes = Buffer.concat(parts);
          resolve({ status: res.statusCode, headers: res.headers, bytes, body: bytes.toString() });
        });
      })
      .on("error", reject);
  });
}

// A POST as it arrives; `length` overrides the declared body length.
function post(port, urlPath, body, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port, path: urlPath, method: "POST", headers: { Host: `127.0.0.1:${port}`, "Content-Length": body.length, ...headers } },
      (res) => {
        const parts = [];
        res.on("data", (d) => parts.push(d));
        res.on("end", () => resolve({ status: res.statusCode, body: Buffer.concat(parts).toString() }));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

describe("bridge", () => {
  let app, browser, context, page;
  const fakeBin = () => path.join(app.home, "bin");

  before(async () => {
    const home = tempHome();
    // A fake desktop handler that records what it was asked to open.
    fs.mkdirSync(path.join(home, "bin"));
    fs.writeFileSync(
      path.join(home, "bin", "xdg-open"),
      `#!/bin/sh\nprintf '%s\\n' "$@" >> "${home}/opened.txt"\n`,
      { mode: 0o755 },
    );
    app = await startHeadless({ home, env: { PATH: `${path.join(home, "bin")}:${process.env.PATH}` } });
    browser = await launchBrowser();
    context = await browser.newContext();
    page = await openPage(context, app);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("the page shows the workbench and reports its load", async () => {
    assert.match(await page.getByTestId("status-bar").textContent(), /^Quarn/);
    await app.waitFor(() => app.count("main webview finished loading") >= 1, "the page-load log line");
  });

  test("an unknown command is refused by name", async () => {
    assert.deepEqual(await call(page, "no_such_command"), { ok: false, error: "Command no_such_command not found" });
    const info = await call(page, "cmd_get_app_info");
    assert.deepEqual(info.value, { description: "LaTeX project editor & configurator", name: "Quarn", version });
  });

  test("half a surrogate pair in a call's text reads as U+FFFD and the call is answered", async () => {
    // JSON.stringify writes the lone half as its escape, which strict JSON readers refuse.
    // The text is made in the page: the test's own messages to it would not keep the lone half.
    const answer = await page.evaluate(async () => {
      const path = `/p/draft${String.fromCharCode(0xd800)}.tex`;
      try {
        return { ok: true, value: await window.__QUARN__.invoke("plugin:path|basename", { path, ext: "" }) };
      } catch (e) {
        return { ok: false, error: String(e) };
      }
    });
    assert.deepEqual(answer, { ok: true, value: "draft\ufffd.tex" });
  });

  test("a frame the host cannot read at all fails the calls in flight instead of leaving them waiting", async () => {
    // Nested deeper than the host reads: its refusal cannot name the call.
    const answer = await page.evaluate(async () => {
      let deep = 1;
      for (let i = 0; i < 200; i++) deep = [deep];
      try {
        return { ok: true, value: await window.__QUARN__.invoke("cmd_get_app_info", { deep }) };
      } catch (e) {
        return { ok: false, error: String(e) };
      }
    });
    assert.equal(answer.ok, false);
    assert.match(answer.error, /nested deeper than 128 levels/);
    // The bridge goes on.
    assert.equal((await call(page, "cmd_get_app_info")).ok, true);
  });

  test("a file's bytes from source control arrive whole as one reply", async () => {
    const repo = path.join(app.home, "repo");
    fs.mkdirSync(repo);
    const git = (...args) => execFileSync("git", args, { cwd: repo, env: { ...process.env, HOME: app.home } });
    git("init", "-q");
    const bytes = Buffer.alloc(300000);
    for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) % 256;
    fs.writeFileSync(path.join(repo, "blob.bin"), bytes);
    git("add", "blob.bin");
    git("-c", "user.name=T", "-c", "user.email=t@example.org", "commit", "-qm", "one");
    const answer = await call(page, "scm_show", { path: repo, file: "blob.bin" });
    assert.equal(answer.ok, true);
    assert.ok(Buffer.from(answer.value, "base64").equals(Buffer.from(bytes)), "the bytes differ");
  });

  test("an event reaches the page that listens and no other", async () => {
    const other = await openPage(context, app);
    // The other page only watches its socket: it never registered with the host.
    await other.evaluate(() => {
      window.__seen = 0;
      window.__QUARN__.bridge.addEventHandler("e2e:ping", () => window.__seen++);
    });
    await page.evaluate(async () => {
      window.__got = [];
      window.__unlisten = await window.__QUARN__.listen("e2e:ping", (e) => window.__got.push(e.payload.i));
    });
    assert.deepEqual(await call(page, "plugin:test|emit", { event: "e2e:ping", count: 50 }), { ok: true, value: null });
    await page.waitForFunction(() => window.__got.length === 50);
    assert.deepEqual(await page.evaluate(() => window.__got), [...Array(50).keys()]);
    // A round trip on the other page: anything sent to it before has arrived.
    await call(other, "cmd_get_app_info");
    assert.equal(await other.evaluate(() => window.__seen), 0);

    // After unlisten nothing more arrives.
    await page.evaluate(() => window.__unlisten());
    await call(page, "cmd_get_app_info");
    await call(page, "plugin:test|emit", { event: "e2e:ping", count: 5 });
    await call(page, "cmd_get_app_info");
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await page.evaluate(() => window.__got.length), 50);
    await other.close();
  });

  test("channel records arrive once each and in order", async () => {
    const got = await page.evaluate(async () => {
      const got = [];
      await new Promise((resolve, reject) => {
        const ch = new window.__QUARN__.Channel((m) => {
          got.push(m.i);
          if (got.length === 3000) resolve();
        });
        window.__QUARN__.invoke("plugin:test|channel", { onEvent: ch, count: 3000 }).catch(reject);
      });
      return got;
    });
    assert.equal(got.length, 3000);
    assert.ok(got.every((v, i) => v === i));
  });

  test("a reload logs the page-load line again", async () => {
    const before = app.count("main webview finished loading");
    await page.reload();
    await workbenchShown(page);
    await app.waitFor(() => app.count("main webview finished loading") === before + 1, "a second page-load line");
  });

  test("the WebSocket needs the token and the page's own origin", async () => {
    assert.equal(await handshake(app.port, { token: app.token, origin: app.origin }), 101);
    assert.equal(await handshake(app.port, { origin: app.origin }), 403);
    assert.equal(await handshake(app.port, { token: "0".repeat(64), origin: app.origin }), 403);
    assert.equal(await handshake(app.port, { token: app.token, origin: "http://evil.example" }), 403);
    assert.equal(await handshake(app.port, { token: app.token }), 403);
    assert.equal(await handshake(app.port, { token: app.token, origin: app.origin, host: "evil.example" }), 421);

    const index = await get(app.port, "/");
    assert.equal(index.status, 200);
    assert.match(index.headers["content-security-policy"], /script-src 'self'/);
    assert.equal(index.headers["access-control-allow-origin"], undefined);
    assert.ok(!index.body.includes(app.token), "the token is never part of a served asset");
    assert.equal((await get(app.port, "/", { Host: "evil.example" })).status, 421);
    assert.equal((await get(app.port, "/some/client/route")).body, index.body);
  });

  test("the WebSocket takes no compression (loopback only: it would cost time and save nothing)", async () => {
    for (const extensions of ["permessage-deflate; client_max_window_bits", "permessage-deflate"]) {
      const r = await connect(app.port, `/ipc?token=${app.token}`, { origin: app.origin, extensions });
      r.ws?.close();
      assert.equal(r.status, 101);
      assert.equal(r.headers["sec-websocket-extensions"], undefined, `no extension agreed for "${extensions}"`);
    }
  });

  test("a text sent ahead over HTTP needs the token and the page's origin, and calls that name it get it", async () => {
    const text = Buffer.from("\\documentclass{article}\n\\begin{document}\n新 \\textcolor{red}{😀 added} text\n\\end{document}\n");
    const ok = { "X-Quarn-Token": app.token, Origin: app.origin };
    const refusals = [
      [{ Origin: app.origin }, text, 403, "bad token"],
      [{ "X-Quarn-Token": "0".repeat(64), Origin: app.origin }, text, 403, "bad token"],
      [{ "X-Quarn-Token": app.token }, text, 403, "foreign origin"],
      [{ ...ok, Origin: "http://evil.example" }, text, 403, "foreign origin"],
      [{ ...ok, Host: "evil.example" }, text, 421, "wrong host"],
      [ok, Buffer.from([0x61, 0xff, 0x62]), 400, "not UTF-8 text"],
    ];
    for (const [headers, body, status, why] of refusals) assert.deepEqual(await post(app.port, "/ipc/upload", body, headers), { status, body: why });
    // Too large: refused from its declared length, before the body is read.
    const big = await new Promise((resolve) => {
      const req = http.request({ host: "127.0.0.1", port: app.port, path: "/ipc/upload", method: "POST", headers: { ...ok, Host: `127.0.0.1:${app.port}`, "Content-Length": 512 * 1024 * 1024 + 1 } }, (res) => {
        res.resume();
        resolve(res.statusCode);
      });
      req.on("error", () => resolve("reset"));
      req.flushHeaders();
    });
    assert.equal(big, 413);
    assert.equal((await get(app.port, "/ipc/upload", ok)).status, 405);

    const held = await post(app.port, "/ipc/upload", text, ok);
    assert.equal(held.status, 200);
    assert.match(held.body, /^[0-9a-f]{64}$/);
    // Named in place of a string argument, as often as wanted; a name the host does not hold is refused.
    const parse = (difOutput) => call(page, "parse_dif_output", { difOutput });
    const expected = await parse(text.toString());
    assert.ok(expected.ok && expected.value.some((b) => b.kind === "insert" && b.text === "😀 added"), JSON.stringify(expected));
    assert.deepEqual(await parse({ __upload__: held.body }), expected);
    assert.deepEqual(await parse({ __upload__: held.body }), expected);
    assert.deepEqual(await parse({ __upload__: "0".repeat(64) }), { ok: false, error: `upload ${"0".repeat(64)} is not held` });
    // The page's own way: the platform sends the text and the call names it.
    const viaPage = await page.evaluate(async (t) => {
      const held = await window.__QUARN__.uploadText(t);
      return window.__QUARN__.invoke("parse_dif_output", { difOutput: held });
    }, text.toString());
    assert.deepEqual(viaPage, expected.value);
  });

  test("the page's files go out Brotli-encoded to a client that takes it, as they are otherwise", async () => {
    const index = await get(app.port, "/");
    const script = /src="(\/assets\/[^"]+\.js)"/.exec(index.body)[1];
    const font = /href="(\/assets\/[^"]+\.woff2)"/.exec(index.body)[1];
    for (const asset of ["/", script, "/some/client/route"]) {
      const plain = await get(app.port, asset);
      assert.equal(plain.headers["content-encoding"], undefined);
      for (const accept of ["gzip, deflate, br, zstd", "BR;q=0.5", "*"]) {
        const packed = await get(app.port, asset, { "Accept-Encoding": accept });
        assert.equal(packed.headers["content-encoding"], "br", `${asset} with ${accept}`);
        assert.equal(packed.headers.vary, "Accept-Encoding");
        assert.ok(packed.bytes.length < plain.bytes.length);
        assert.ok(zlib.brotliDecompressSync(packed.bytes).equals(plain.bytes), `${asset} decodes to its plain bytes`);
        assert.equal(packed.headers["content-type"], plain.headers["content-type"]);
        assert.equal(packed.headers["content-security-policy"], plain.headers["content-security-policy"]);
      }
      for (const accept of ["gzip, deflate", "br;q=0, gzip", "*, br;q=0", "identity"])
        assert.equal((await get(app.port, asset, { "Accept-Encoding": accept })).headers["content-encoding"], undefined, `${asset} with ${accept}`);
    }
    // A font (already compressed) goes out as it is.
    const woff = await get(app.port, font, { "Accept-Encoding": "br" });
    assert.equal(woff.headers["content-encoding"], undefined);
    assert.equal(woff.bytes.subarray(0, 4).toString(), "wOF2");
    // The page in Chromium got its module script encoded.
    const sizes = await page.evaluate(
      (name) => performance.getEntriesByType("resource").find((r) => r.name.endsWith(name)),
      script,
    );
    assert.ok(sizes.encodedBodySize < sizes.decodedBodySize / 2, `${script} arrived compressed`);
  });

  test("the access list refuses what the page does not use", async () => {
    for (const cmd of ["plugin:window|maximize", "plugin:window|set_title", "plugin:shell|execute"]) {
      assert.deepEqual(await call(page, cmd, { label: "main", value: "x" }), {
        ok: false,
        error: `Command ${cmd} not allowed by ACL`,
      });
    }
    assert.deepEqual(await call(page, "plugin:window|toggle_maximize", { label: "main" }), { ok: true, value: null });
    assert.equal((await call(page, "plugin:window|is_maximized", { label: "main" })).value, true);
    const state = (await call(page, "plugin:test|window_state")).value;
    assert.equal(state.visible, true);
    assert.ok(!state.operations.includes("maximize"));
  });

  test("the opener opens web addresses only", async () => {
    const refused = await call(page, "plugin:opener|open_url", { url: "file:///etc/passwd" });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /Not allowed to open url file:\/\/\/etc\/passwd/);
    assert.equal((await call(page, "plugin:opener|open_url", { url: "ftp://example.org/x" })).ok, false);
    assert.deepEqual(await call(page, "plugin:opener|open_url", { url: "https://example.org/?a=b" }), {
      ok: true,
      value: null,
    });
    // The opener's child runs on its own: the shell creates the file before
    // it writes the line, so wait for the whole line, not for the file.
    const opened = path.join(app.home, "opened.txt");
    const line = () => (fs.existsSync(opened) ? fs.readFileSync(opened, "utf8") : "");
    for (let i = 0; i < 100 && !line().endsWith("\n"); i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(line(), "https://example.org/?a=b\n");
    assert.ok(fakeBin());
  });

  test("file access is limited to what the user opened, picked or dropped", async () => {
    const dir = fs.mkdtempSync(path.join(app.home, "proj-"));
    const file = path.join(dir, "main.tex");
    fs.writeFileSync(file, "\\documentclass{article}\n");
    const readText = (p) => call(page, "plugin:fs|read_text_file", { path: p });
    const readBytes = (p) =>
      page.evaluate(async (p) => {
        try {
          return { ok: true, value: Array.from(await window.__QUARN__.fs.readFile(p)) };
        } catch (e) {
          return { ok: false, error: String(e) };
        }
      }, p);

    for (const p of ["/etc/passwd", file, `${dir}/../${path.basename(dir)}/main.tex`]) {
      const r = await readText(p);
      assert.equal(r.ok, false, p);
      assert.match(r.error, /^forbidden path: /);
    }
    assert.match((await readBytes(file)).error, /forbidden path/);
    assert.match((await call(page, "plugin:fs|write_text_file", { path: file, contents: "x" })).error, /forbidden/);

    // The folder the user picks becomes readable, with everything in it.
    await call(page, "plugin:test|dialog_push", { answer: dir });
    assert.equal((await call(page, "plugin:dialog|open", { options: { directory: true } })).value, dir);
    assert.equal((await readText(file)).value, "\\documentclass{article}\n");
    assert.deepEqual((await readBytes(file)).value.slice(0, 4), [92, 100, 111, 99]);
    assert.deepEqual(await call(page, "plugin:fs|write_text_file", { path: `${dir}/b.tex`, contents: "B" }), {
      ok: true,
      value: null,
    });
    assert.equal(fs.readFileSync(`${dir}/b.tex`, "utf8"), "B");
    const names = (await call(page, "plugin:fs|read_dir", { path: dir })).value.map((e) => e.name).sort();
    assert.deepEqual(names, ["b.tex", "main.tex"]);
    assert.equal((await readText("/etc/passwd")).ok, false);

    // A cancelled dialog answers null and grants nothing.
    assert.deepEqual(await call(page, "plugin:dialog|open", { options: {} }), { ok: true, value: null });

    // Dropped files become readable too.
    const dropped = path.join(app.home, "dropped.txt");
    fs.writeFileSync(dropped, "dropped");
    assert.equal((await readText(dropped)).ok, false);
    // The listener is in place once the host has taken it; then the drop.
    await page.evaluate(async () => {
      let listening;
      window.__drop = new Promise((resolve) => {
        listening = window.__QUARN__.webview.getCurrentWebview().onDragDropEvent((e) => resolve(e.payload));
      });
      await listening;
    });
    await call(page, "plugin:test|drop", { paths: [dropped] });
    assert.deepEqual((await page.evaluate(() => window.__drop)).paths, [dropped]);
    assert.equal((await readText(dropped)).value, "dropped");
  });

  test("a watch reports changes below the folder on its channel", async () => {
    const dir = fs.mkdtempSync(path.join(app.home, "watch-"));
    fs.mkdirSync(path.join(dir, "sub"));
    await call(page, "plugin:test|dialog_push", { answer: dir });
    await call(page, "plugin:dialog|open", { options: { directory: true } });
    await page.evaluate(async (dir) => {
      window.__changes = [];
      window.__unwatch = await window.__QUARN__.fs.watch(dir, (e) => window.__changes.push(...e.paths), {
        recursive: true,
        delayMs: 100,
      });
    }, dir);
    fs.writeFileSync(path.join(dir, "sub", "new.tex"), "x");
    await page.waitForFunction((p) => window.__changes.includes(p), path.join(dir, "sub", "new.tex"));
    await page.evaluate(() => window.__unwatch());
  });
});

describe("close and restart", () => {
  test("close-requested reaches the page, which destroys the window; the process ends with 0", async () => {
    const app = await startHeadless();
    const browser = await launchBrowser();
    try {
      const page = await openPage(await browser.newContext(), app);
      await app.waitFor(() => app.count("main webview finished loading") >= 1, "page load");
      await call(page, "plugin:test|close");
      const { code } = await app.exited;
      assert.equal(code, 0);
    } finally {
      await browser.close();
      await app.stop();
    }
  });

  test("local storage survives a restart (the port is remembered)", async () => {
    const home = tempHome();
    const profile = path.join(home, "chromium");
    let app = await startHeadless({ home, port: null });
    const firstPort = app.port;
    let ctx = await launchPersistent(profile);
    let page = await openPage(ctx, app);
    await page.evaluate(() => localStorage.setItem("quarn-studio:e2e", "kept"));
    await ctx.close();
    await app.stop();

    app = await startHeadless({ home, port: null });
    try {
      assert.equal(app.port, firstPort);
      ctx = await launchPersistent(profile);
      page = await openPage(ctx, app);
      assert.equal(await page.evaluate(() => localStorage.getItem("quarn-studio:e2e")), "kept");
      await ctx.close();
    } finally {
      await app.stop();
    }
  });
});

describe("development loop", () => {
  test("the dev server's origin reaches the bridge only with --dev-origin, which takes loopback origins only", async () => {
    const devOrigin = "http://localhost:14490";
    const app = await startHeadless({ extraArgs: ["--dev-origin", devOrigin] });
    try {
      assert.equal(await handshake(app.port, { token: app.token, origin: devOrigin }), 101);
      assert.equal(await handshake(app.port, { token: app.token, origin: "http://localhost:14491" }), 403);
      await app.waitFor(() => app.lines.some((l) => l.startsWith(`Development page (hot reload): ${devOrigin}/#token=`)), "the dev line");
    } finally {
      await app.stop();
    }
    const plain = await startHeadless();
    try {
      assert.equal(await handshake(plain.port, { token: plain.token, origin: devOrigin }), 403);
    } finally {
      await plain.stop();
    }
    for (const bad of ["http://example.org:1449", "http://localhost", "http://localhost:1449/x", "https://localhost:1449"]) {
      const a = new App(["--headless", "--dev-origin", bad], isolatedEnv(tempHome()));
      assert.equal((await a.exited).code, 2, bad);
    }
  });

  test("the page from the Vite dev server works against a headless program", async () => {
    const devPort = 14000 + Math.floor(Math.random() * 1000);
    const devOrigin = `http://localhost:${devPort}`;
    const app = await startHeadless({ extraArgs: ["--dev-origin", devOrigin] });
    const vite = spawn(path.resolve("../../ui/node_modules/.bin/vite"), ["--logLevel", "warn"], {
      cwd: path.resolve("../../ui"),
      env: { ...process.env, QUARN_BRIDGE: app.origin, QUARN_DEV_PORT: String(devPort) },
      stdio: "ignore",
    });
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      for (let i = 0; ; i++) {
        try {
          await page.goto(`${devOrigin}/#token=${app.token}`);
          break;
        } catch (e) {
          if (i > 100) throw e;
          await new Promise((r) => setTimeout(r, 200));
        }
      }
      await workbenchShown(page);
      assert.equal((await call(page, "cmd_get_app_info")).value.name, "Quarn");
    } finally {
      await browser.close();
      vite.kill();
      await app.stop();
    }
  });
});

// The page's socket is dropped (as a sleep and wake, or a network change,
// would) while a build runs and while a tab is unsaved: the page comes back
// on the same session, so the build's events still arrive and the close
// request still saves the tab.
describe("a dropped socket", () => {
  let app, browser, page, problems, dir;
  const drop = () => call(page, "plugin:test|drop_sockets");
  const stores = (fn, arg) => page.evaluate(fn, arg);

  before(async () => {
    ({ app, browser, page, problems } = await startGuarded());
    dir = await openProject(page, app, {
      "quarn.toml": '[package]\nname = "demo"\nversion = "0.1.0"\n\n[[bin]]\nname = "main"\npath = "main.tex"\n',
      // About two seconds of pdflatex per run.
      "main.tex": "\\documentclass{article}\n\\begin{document}\n\\newcount\\n \\n=0 \\loop\\advance\\n by 1 \\ifnum\\n<4000000 \\repeat\nslow but done\n\\end{document}\n",
    });
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test("a build running across it ends as it should", async () => {
    await stores(() => window.__QUARN_TEST__.stores.useUiStore.getState().openCompile());
    await page.getByTestId("compile-button").click();
    await page.locator("[data-testid=compile-view][data-status=running]").waitFor();
    await drop();
    await new Promise((r) => setTimeout(r, 300));
    await drop();
    await page.locator("[data-testid=compile-view][data-status=success]").waitFor({ timeout: 60000 });
    // Calls after it work as before.
    assert.deepEqual(await call(page, "plugin:path|basename", { path: "/a/b.tex" }), { ok: true, value: "b.tex" });
    await shot(page, "bridge-build-after-drop");
    await stores(() => window.__QUARN_TEST__.stores.useUiStore.getState().closeCompile());
  });

  test("the close request after it still saves the unsaved tab", async () => {
    const file = `${dir}/main.tex`;
    await openFile(page, file);
    await editorReady(page, file);
    await stores((p) => window.__QUARN_TEST__.stores.useEditorStore.getState().updateBuffer(p, "% 未保存的修改\n"), file);
    await drop();
    await call(page, "plugin:test|hold_destroy");
    await call(page, "plugin:test|close");
    const deadline = Date.now() + 15000;
    while (fs.readFileSync(path.join(dir, "main.tex"), "utf8") !== "% 未保存的修改\n" && Date.now() < deadline)
      await new Promise((r) => setTimeout(r, 50));
    assert.equal(fs.readFileSync(path.join(dir, "main.tex"), "utf8"), "% 未保存的修改\n");
    await page.waitForFunction(async () => (await window.__QUARN__.invokeRaw("plugin:test|window_state")).destroyPending === true);
    assert.deepEqual(problems, []);
  });
});
