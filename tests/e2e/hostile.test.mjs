// The bridge as a hostile local process or a page of another origin meets it:
// every spelling of the socket path, malformed frames, links and special files
// in a project, a crafted project path. Runs against the real
// `quarn-studio --headless`; a small WebSocket client written here sends
// whatever bytes a test needs, headers included.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser, startHeadless, tempHome } from "./harness.mjs";
import { connect } from "./rawsocket.mjs";

function httpGet(port, urlPath, headers = {}, ms = 10000) {
  return new Promise((resolve, reject) => {
    const req = http.get(
      { host: "127.0.0.1", port, path: urlPath, headers: { Host: `127.0.0.1:${port}`, ...headers } },
      (res) => {
        const chunks = [];
        res.on("data", (d) => chunks.push(d));
        res.on("end", () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString("utf8") }));
      },
    );
    req.setTimeout(ms, () => req.destroy(new Error(`GET ${urlPath} timed out`)));
    req.on("error", reject);
  });
}

// One page connection of the test, with invoke and a liveness probe.
class Client {
  static async open(app) {
    const r = await connect(app.port, `/ipc?token=${app.token}`, { origin: app.origin });
    assert.equal(r.status, 101);
    const c = new Client();
    c.ws = r.ws;
    c.nextId = 1000;
    return c;
  }

  async invoke(cmd, args = {}, ms = 10000) {
    const id = this.nextId++;
    this.ws.send(JSON.stringify({ t: "invoke", id, cmd, args }));
    const f = await this.ws.next((f) => f.t === "reply" && f.id === id, `the reply to ${cmd}`, ms);
    return f.ok ? { ok: true, value: f.value } : { ok: false, error: f.error };
  }

  // The process is alive and its main loop answers.
  async probe() {
    const r = await this.invoke("cmd_get_app_info", {}, 5000);
    assert.equal(r.ok, true);
    assert.equal(r.value.name, "Quarn");
  }
}

function writeProject(dir) {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, "quarn.toml"),
    '[package]\nname = "p"\nversion = "0.1.0"\nauthors = []\nmain = "main"\n\n[[bin]]\nname = "main"\npath = "main.tex"\n',
  );
  fs.writeFileSync(path.join(dir, "main.tex"), "\\documentclass{article}\n");
}

// ---- the tests ----

describe("the socket path", () => {
  let app;
  before(async () => {
    app = await startHeadless();
  });
  after(async () => {
    await app?.stop();
  });

  test("only /ipc itself upgrades, and only with the token and the page's origin", async () => {
    const spellings = [
      "/ipc/", "/ipcx", "/ipc.json", "/ipc%2f", "/ipc%2F", "/ipc;x", "/ipc/x", "/ipc%00", "//ipc", "/IPC",
      "/ipc%20", "/ipc..", "/fs/read_file", "/", "/index.html",
    ];
    for (const spelling of spellings) {
      const sep = spelling.includes("?") ? "&" : "?";
      const attempts = [
        { what: "no token, no origin", url: spelling, opts: {} },
        { what: "no token, the page's origin", url: spelling, opts: { origin: app.origin } },
        { what: "the token, a foreign origin", url: `${spelling}${sep}token=${app.token}`, opts: { origin: "http://127.0.0.1:1" } },
        { what: "the token, no origin", url: `${spelling}${sep}token=${app.token}`, opts: {} },
        { what: "the token and the page's origin", url: `${spelling}${sep}token=${app.token}`, opts: { origin: app.origin } },
      ];
      for (const a of attempts) {
        const r = await connect(app.port, a.url, a.opts);
        r.ws?.close();
        assert.notEqual(r.status, 101, `${spelling} (${a.what}) was upgraded`);
      }
    }
    // The one right way still works.
    const ok = await connect(app.port, `/ipc?token=${app.token}`, { origin: app.origin });
    assert.equal(ok.status, 101);
    ok.ws.close();
  });

  test("the file bytes need the token on every spelling of their path", async () => {
    const secret = path.join(app.home, "secret.txt");
    fs.writeFileSync(secret, "secret");
    for (const p of ["/fs/read_file", "/fs/read_file/", "/fs/read_filex", "/fs/read_file;x", "/fs%2fread_file"]) {
      const r = await httpGet(app.port, `${p}?path=${encodeURIComponent(secret)}`);
      assert.ok(!r.body.includes("secret"), `${p} answered the file without the token`);
    }
  });
});

describe("frames", () => {
  let app, client;
  before(async () => {
    app = await startHeadless();
    client = await Client.open(app);
  });
  after(async () => {
    client?.ws.close();
    await app?.stop();
  });

  const deep = (n) => "[".repeat(n) + "]".repeat(n);
  // `error`: an error frame without an id; `reply`: an error answer under that id.
  const rows = [
    { name: "not JSON", text: '{"t":', error: /not JSON/ },
    { name: "an array", text: "[]", error: /an object/ },
    { name: "a number as type", text: '{"t":5}', error: /`t`/ },
    { name: "an unknown type", text: '{"t":"exec"}', error: /unknown/ },
    { name: "a string id", text: '{"t":"invoke","id":"7","cmd":"cmd_get_app_info"}', error: /`id`/ },
    { name: "a negative id", text: '{"t":"invoke","id":-1,"cmd":"cmd_get_app_info"}', error: /`id`/ },
    { name: "a fractional id", text: '{"t":"invoke","id":1.5,"cmd":"cmd_get_app_info"}', error: /`id`/ },
    { name: "an id written with a fraction", text: '{"t":"invoke","id":3.0,"cmd":"cmd_get_app_info"}', error: /`id`/ },
    { name: "an id beyond 64 bits", text: '{"t":"invoke","id":18446744073709551616,"cmd":"cmd_get_app_info"}', error: /`id`/ },
    { name: "a null id", text: '{"t":"invoke","id":null,"cmd":"cmd_get_app_info"}', error: /`id`/ },
    { name: "no id", text: '{"t":"invoke","cmd":"cmd_get_app_info"}', error: /`id`/ },
    { name: "a number as command", text: '{"t":"invoke","id":11,"cmd":5}', reply: 11, match: /`cmd`/ },
    { name: "array args", text: '{"t":"invoke","id":12,"cmd":"plugin:path|join","args":[1,2]}', reply: 12, match: /args/ },
    { name: "array args to a command", text: '{"t":"invoke","id":13,"cmd":"open_project","args":["/"]}', reply: 13, match: /args/ },
    { name: "paths not a list", text: '{"t":"invoke","id":14,"cmd":"plugin:path|join","args":{"paths":"x"}}', reply: 14, match: /paths/ },
    { name: "a string log level", text: '{"t":"invoke","id":15,"cmd":"plugin:log|log","args":{"level":"warn","message":"m"}}', reply: 15, match: /level/ },
    { name: "a number as event", text: '{"t":"invoke","id":16,"cmd":"plugin:event|listen","args":{"event":5,"handler":1}}', reply: 16, match: /event/i },
    { name: "a string handler", text: '{"t":"invoke","id":17,"cmd":"plugin:event|listen","args":{"event":"a","handler":"x"}}', reply: 17, match: /handler/ },
    { name: "a string flag", text: '{"t":"invoke","id":18,"cmd":"plugin:window|set_always_on_top","args":{"value":"yes"}}', reply: 18, match: /value/ },
    { name: "a string zoom", text: '{"t":"invoke","id":19,"cmd":"plugin:webview|set_webview_zoom","args":{"value":"2"}}', reply: 19, match: /value/ },
    { name: "numbers as dialog labels", text: '{"t":"invoke","id":20,"cmd":"plugin:dialog|message","args":{"message":5,"okLabel":7}}', reply: 20, match: /message|okLabel/ },
    { name: "a string dialog option", text: '{"t":"invoke","id":21,"cmd":"plugin:dialog|open","args":{"options":{"directory":"yes"}}}', reply: 21, match: /directory/ },
    { name: "a negative resource id", text: '{"t":"invoke","id":22,"cmd":"plugin:resources|close","args":{"rid":-1}}', reply: 22, match: /rid/ },
    { name: "an object as path", text: '{"t":"invoke","id":23,"cmd":"plugin:fs|read_file","args":{"path":{"x":1}}}', reply: 23, match: /path/ },
    { name: "a list as options", text: '{"t":"invoke","id":24,"cmd":"plugin:fs|mkdir","args":{"path":"/tmp/x","options":[]}}', reply: 24, match: /options/ },
    { name: "a string watch delay", text: '{"t":"invoke","id":25,"cmd":"plugin:fs|watch","args":{"paths":["/tmp"],"onEvent":{"__channel__":1},"options":{"delayMs":"x"}}}', reply: 25, match: /delayMs/ },
    { name: "a string file name part", text: '{"t":"invoke","id":26,"cmd":"plugin:path|basename","args":{"path":"/a/b.tex","ext":5}}', reply: 26, match: /ext/ },
    { name: "100,000 nested arrays in args", text: `{"t":"invoke","id":27,"cmd":"cmd_get_app_info","args":{"x":${deep(100000)}}}`, error: /nested deeper/ },
    { name: "100,000 nested objects", text: `{"t":"invoke","id":28,"cmd":"cmd_get_app_info","args":${'{"a":'.repeat(100000)}1${"}".repeat(100000)}}`, error: /nested deeper/ },
  ];

  for (const row of rows) {
    test(`${row.name}: ${row.error ? "an error frame" : "an error answer"}, and the process lives on`, async () => {
      client.ws.send(row.text);
      if (row.error) {
        const f = await client.ws.next((f) => f.t === "error", "an error frame");
        assert.match(f.error, row.error);
      } else {
        const f = await client.ws.next((f) => f.t === "reply" && f.id === row.reply, `the reply ${row.reply}`);
        assert.equal(f.ok, false);
        assert.match(f.error, row.match);
      }
      await client.probe();
      // Nothing was answered under an id the frame did not carry.
      assert.deepEqual(client.ws.frames.filter((f) => f.t === "reply"), []);
    });
  }

  test("the process is still running", () => {
    assert.equal(app.proc.exitCode, null);
    assert.equal(app.proc.signalCode, null);
  });
});

describe("links and special files in a project", () => {
  let app, client, proj, home, secret;
  const forbidden = /forbidden path/;

  before(async () => {
    home = tempHome();
    app = await startHeadless({ home });
    client = await Client.open(app);
    proj = path.join(home, "proj");
    writeProject(proj);
    secret = path.join(home, "secret.txt");
    fs.writeFileSync(secret, "secret");
    fs.symlinkSync("/etc", path.join(proj, "etc"));
    fs.symlinkSync(home, path.join(proj, "home"));
    fs.symlinkSync("../../../../../../../../../..", path.join(proj, "up"));
    fs.symlinkSync(path.join(home, "planted.txt"), path.join(proj, "dangling"));
    fs.symlinkSync("/dev/zero", path.join(proj, "zero"));
    fs.symlinkSync("main.tex", path.join(proj, "inner"));
    fs.mkdirSync(path.join(proj, "sub"));
    fs.symlinkSync("../main.tex", path.join(proj, "sub", "back"));
    execFileSync("mkfifo", [path.join(proj, "fifo")]);
    fs.symlinkSync(proj, path.join(home, "alias"));
    const opened = await client.invoke("open_project", { path: proj });
    assert.equal(opened.ok, true, opened.error);
  });
  after(async () => {
    client?.ws.close();
    await app?.stop();
  });

  test("every file operation through a link that leads out is refused", async () => {
    const P = (...p) => path.join(proj, ...p);
    const rows = [
      ["plugin:fs|read_text_file", { path: P("etc", "passwd") }],
      ["plugin:fs|read_text_file", { path: P("home", "secret.txt") }],
      ["plugin:fs|read_text_file", { path: P("up", "etc", "passwd") }],
      ["plugin:fs|read_text_file", { path: `${P("etc")}/../${path.basename(proj)}/main.tex` }],
      ["plugin:fs|read_file", { path: P("home", "secret.txt") }],
      ["plugin:fs|read_dir", { path: P("etc") }],
      ["plugin:fs|read_dir", { path: P("home") }],
      ["plugin:fs|stat", { path: P("etc", "passwd") }],
      ["plugin:fs|stat", { path: P("home") }],
      ["plugin:fs|exists", { path: P("home", "secret.txt") }],
      ["plugin:fs|write_text_file", { path: P("home", "planted.txt"), contents: "x" }],
      ["plugin:fs|write_text_file", { path: P("dangling"), contents: "x" }],
      ["plugin:fs|mkdir", { path: P("home", "newdir") }],
      ["plugin:fs|remove", { path: P("home", "secret.txt") }],
      ["plugin:fs|rename", { oldPath: P("home", "secret.txt"), newPath: P("stolen.txt") }],
      ["plugin:fs|rename", { oldPath: P("main.tex"), newPath: P("home", "moved.tex") }],
      ["plugin:fs|copy_file", { fromPath: P("home", "secret.txt"), toPath: P("copy.txt") }],
      ["plugin:fs|copy_file", { fromPath: P("main.tex"), toPath: P("home", "planted.txt") }],
      ["plugin:fs|watch", { paths: [P("home")], onEvent: { __channel__: 1 }, options: {} }],
      ["plugin:opener|reveal_item_in_dir", { path: P("home", "secret.txt") }],
    ];
    for (const [cmd, args] of rows) {
      const r = await client.invoke(cmd, args);
      assert.equal(r.ok, false, `${cmd} ${JSON.stringify(args)} was allowed`);
      assert.match(r.error, forbidden, `${cmd} ${JSON.stringify(args)}`);
    }
    for (const p of [P("home", "secret.txt"), P("etc", "passwd")]) {
      const r = await httpGet(app.port, `/fs/read_file?path=${encodeURIComponent(p)}`, { "X-Quarn-Token": app.token });
      assert.equal(r.status, 403, p);
      assert.match(r.body, forbidden);
    }
    assert.equal(fs.readFileSync(secret, "utf8"), "secret");
    for (const p of [path.join(home, "planted.txt"), path.join(home, "newdir"), path.join(home, "moved.tex"), P("stolen.txt"), P("copy.txt")])
      assert.equal(fs.existsSync(p), false, p);
    assert.equal(fs.existsSync(P("main.tex")), true);
  });

  test("links that stay inside work, and a link itself can be removed", async () => {
    const P = (...p) => path.join(proj, ...p);
    assert.deepEqual(await client.invoke("plugin:fs|read_text_file", { path: P("inner") }), { ok: true, value: "\\documentclass{article}\n" });
    assert.deepEqual(await client.invoke("plugin:fs|read_text_file", { path: P("sub", "back") }), { ok: true, value: "\\documentclass{article}\n" });
    // The project reached through a link from outside it is the project.
    assert.equal((await client.invoke("plugin:fs|read_text_file", { path: path.join(home, "alias", "main.tex") })).ok, true);
    const st = await client.invoke("plugin:fs|stat", { path: P("inner") });
    assert.equal(st.value.isSymlink, true);
    assert.equal(st.value.isFile, true);
    const names = (await client.invoke("plugin:fs|read_dir", { path: proj })).value.map((e) => e.name);
    assert.ok(names.includes("home") && names.includes("etc"));
    assert.deepEqual(await client.invoke("plugin:fs|remove", { path: P("home") }), { ok: true, value: null });
    assert.equal(fs.existsSync(P("home")), false);
    assert.equal(fs.readFileSync(secret, "utf8"), "secret");
  });

  test("a watch stays where its path really leads", async () => {
    // Read as text the spelling names HOME; the system takes it to the project.
    fs.mkdirSync(path.join(proj, "d1", "d2"), { recursive: true });
    fs.symlinkSync("d1/d2", path.join(proj, "dl"));
    const spelled = `${proj}/dl/../..`;
    assert.equal(path.normalize(spelled), home);
    const r = await client.invoke("plugin:fs|watch", {
      paths: [spelled],
      onEvent: { __channel__: 77 },
      options: { recursive: false, delayMs: 100 },
    });
    assert.equal(r.ok, true, r.error);
    fs.writeFileSync(path.join(home, "outside.txt"), "x");
    fs.writeFileSync(path.join(proj, "inside.txt"), "x");
    const seen = [];
    while (!seen.includes(path.join(proj, "inside.txt"))) {
      const f = await client.ws.next((f) => f.t === "channel" && f.id === 77, "a change record");
      seen.push(...f.message.paths);
    }
    assert.ok(seen.every((p) => p.startsWith(proj + "/")), seen.join(", "));
    await client.invoke("plugin:resources|close", { rid: r.value });
  });

  test("a pipe and a device are refused at once; the main loop never waits", async () => {
    const fifo = path.join(proj, "fifo");
    const zeroLink = path.join(proj, "zero");
    const readHttp = (p) =>
      httpGet(app.port, `/fs/read_file?path=${encodeURIComponent(p)}`, { "X-Quarn-Token": app.token }, 5000);
    // The link to the device leads out of the project.
    assert.match((await client.invoke("plugin:fs|read_file", { path: zeroLink }, 5000)).error, forbidden);
    assert.equal((await readHttp(zeroLink)).status, 403);
    // What the user picks in a dialog is granted; a device still is no file.
    await client.invoke("plugin:test|dialog_push", { answer: "/dev/zero" });
    assert.equal((await client.invoke("plugin:dialog|open", { options: {} })).value, "/dev/zero");
    const rows = [
      ["plugin:fs|read_file", { path: fifo }],
      ["plugin:fs|read_text_file", { path: fifo }],
      ["plugin:fs|copy_file", { fromPath: fifo, toPath: path.join(proj, "fifo-copy") }],
      ["plugin:fs|copy_file", { fromPath: path.join(proj, "main.tex"), toPath: fifo }],
      ["plugin:fs|read_file", { path: "/dev/zero" }],
      ["plugin:fs|read_text_file", { path: "/dev/zero" }],
      ["plugin:fs|read_file", { path: zeroLink }],
    ];
    for (const [cmd, args] of rows) {
      const r = await client.invoke(cmd, args, 5000);
      assert.equal(r.ok, false, `${cmd} ${JSON.stringify(args)}`);
      assert.match(r.error, /not a regular file|not supported/i, `${cmd} ${JSON.stringify(args)}`);
    }
    for (const p of [fifo, "/dev/zero", zeroLink]) {
      const r = await readHttp(p);
      assert.equal(r.status, 404, p);
      assert.match(r.body, /not a regular file/, p);
      await client.probe();
    }
    // A NUL byte in the path is no shorter path.
    const cut = await httpGet(app.port, `/fs/read_file?path=${encodeURIComponent(path.join(proj, "main.tex"))}%00.x`, {
      "X-Quarn-Token": app.token,
    });
    assert.equal(cut.status, 400);
    await client.probe();
  });
});

describe("a crafted project path", () => {
  test("grants the real project folder, never the root folder or HOME", async () => {
    const home = tempHome();
    const app = await startHeadless({ home });
    const client = await Client.open(app);
    try {
      const proj = path.join(home, "proj");
      writeProject(proj);
      fs.mkdirSync(path.join(proj, "a", "b", "c", "d", "e", "f", "g", "h"), { recursive: true });
      fs.symlinkSync("a/b/c/d/e/f/g/h", path.join(proj, "l"));
      fs.writeFileSync(path.join(home, "secret.txt"), "secret");
      // Read by the system this is the project; read as text it is "/".
      const crafted = proj + "/l" + "/..".repeat(8);
      assert.equal(path.normalize(crafted), "/");
      assert.ok(fs.existsSync(`${crafted}/quarn.toml`));
      const opened = await client.invoke("open_project", { path: crafted });
      assert.equal(opened.ok, true, opened.error);

      for (const p of ["/etc/passwd", path.join(home, "secret.txt")]) {
        const r = await client.invoke("plugin:fs|read_text_file", { path: p });
        assert.match(r.error ?? "allowed", /forbidden path/, p);
      }
      assert.equal((await client.invoke("plugin:fs|read_text_file", { path: path.join(proj, "main.tex") })).ok, true);

      // HOME itself is never a project grant, even with a quarn.toml in it.
      writeProject(home);
      assert.equal((await client.invoke("open_project", { path: home })).ok, true);
      // Listing the recent projects grants their folders; HOME is not among the grants.
      const recent = await client.invoke("read_recent_projects");
      assert.ok(recent.value.some((r) => r.root === home));
      const r = await client.invoke("plugin:fs|read_text_file", { path: path.join(home, "secret.txt") });
      assert.match(r.error ?? "allowed", /forbidden path/);
    } finally {
      client.ws.close();
      await app.stop();
    }
  });
});

describe("a page of another loopback origin", () => {
  let app, server, browser;
  before(async () => {
    app = await startHeadless();
    server = http.createServer((req, res) => {
      res.writeHead(200, { "Content-Type": "text/html" });
      res.end("<!doctype html><title>elsewhere</title>");
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    server?.close();
    await app?.stop();
  });

  test("gets nothing: no socket on any spelling, no file, no page", async () => {
    const secret = path.join(app.home, "secret.txt");
    fs.writeFileSync(secret, "secret");
    const page = await (await browser.newContext()).newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const result = await page.evaluate(
      async ({ port, secret }) => {
        const spellings = ["/ipc", "/ipc/", "/ipcx", "/ipc.json", "/ipc%2f", "/ipc;x", "/ipc?token=0", "/ipcx?token=0"];
        const sockets = {};
        for (const s of spellings) {
          sockets[s] = await new Promise((resolve) => {
            const ws = new WebSocket(`ws://127.0.0.1:${port}${s}`);
            const timer = setTimeout(() => resolve("no answer"), 3000);
            ws.onerror = () => {
              clearTimeout(timer);
              resolve("refused");
            };
            ws.onopen = () => {
              // Open: try to run a command and read a file through it.
              ws.send(JSON.stringify({ t: "invoke", id: 1, cmd: "cmd_get_app_info", args: {} }));
              ws.onmessage = (e) => {
                clearTimeout(timer);
                resolve(`answered: ${e.data}`);
              };
            };
          });
        }
        const fetches = {};
        for (const u of [`/fs/read_file?path=${encodeURIComponent(secret)}`, "/", "/ipc"]) {
          try {
            const r = await fetch(`http://127.0.0.1:${port}${u}`);
            fetches[u] = `read ${r.status}: ${await r.text()}`;
          } catch {
            fetches[u] = "refused";
          }
        }
        return { sockets, fetches };
      },
      { port: app.port, secret },
    );
    for (const [s, outcome] of Object.entries(result.sockets)) assert.doesNotMatch(outcome, /answered/, `${s}: ${outcome}`);
    for (const [u, outcome] of Object.entries(result.fetches)) assert.equal(outcome, "refused", `${u}: ${outcome}`);
  });
});
