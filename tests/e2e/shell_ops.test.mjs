// The table of shell operations as the page's socket meets it, against the
// real `quarn-studio --headless`: every row of the table (printed by
// quarn_shell_table) is reached and checks its own arguments before it runs;
// a name outside the table, and a test hook without --test-hooks, are refused.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { App, isolatedEnv, startHeadless, tempHome } from "./harness.mjs";
import { connect } from "./rawsocket.mjs";

const TABLE_BIN = process.env.QUARN_SHELL_TABLE ?? path.resolve("../../build/host/quarn_shell_table");
const table = JSON.parse(execFileSync(TABLE_BIN).toString());

async function open(app) {
  const r = await connect(app.port, `/ipc?token=${app.token}`, { origin: app.origin });
  assert.equal(r.status, 101);
  let nextId = 1;
  return {
    ws: r.ws,
    async invoke(cmd, args = {}) {
      const id = nextId++;
      r.ws.send(JSON.stringify({ t: "invoke", id, cmd, args }));
      const f = await r.ws.next((f) => f.t === "reply" && f.id === id, `the reply to ${cmd}`);
      return f.ok ? { ok: true, value: f.value } : { ok: false, error: f.error };
    },
  };
}

// A value each kind reads, and one it refuses (none for kinds that take anything).
const VALID = {
  String: "x", OptString: "x", OptBool: true, Whole64: 1, OptWhole64: 1, Number: 1.5, OptNumber: 1.5,
  StringList: ["x"], OptList: [], Object: {}, OptOptions: {}, ChannelRef: { __channel__: 1 }, OptAny: null,
};
const WRONG = {
  String: 5, OptString: 5, OptBool: "yes", Whole64: -1, OptWhole64: "1", Number: "1", OptNumber: "1",
  StringList: [1], OptList: "x", Object: [], OptOptions: [],
};
const optional = (arg) => arg.kind.startsWith("Opt");

function validArgs(row) {
  return Object.fromEntries(row.args.filter((a) => !optional(a)).map((a) => [a.key, VALID[a.kind]]));
}

// Rows whose arguments cannot be missing or mistyped run for real.
const RUN = {
  "plugin:app|version": (r) => assert.equal(r.value, process.env.QUARN_VERSION ?? r.value),
  "plugin:storage|load": (r) => assert.deepEqual(r.value, {}),
  "plugin:test|enabled": (r) => assert.equal(r.value, true),
  "plugin:test|kill_web_process": (r) => assert.equal(r.value, false),
  "plugin:test|dialog_fonts": (r) => assert.deepEqual(r.value, []),
  "plugin:test|window_state": (r) => assert.equal(r.value.destroyPending, false),
  "plugin:test|hold_destroy": (r) => assert.equal(r.value, null),
  "plugin:test|release_destroy": (r) => assert.equal(r.value, null),
  "plugin:test|dialog_push": (r) => assert.equal(r.value, null),
};
// Rows that end the socket or the program: called last, each with its own check.
const ENDING = ["plugin:test|drop_sockets", "plugin:test|close"];

describe("every row of the table of shell operations", () => {
  let app, client;
  before(async () => {
    app = await startHeadless();
    client = await open(app);
  });
  after(async () => {
    client?.ws.close();
    await app?.stop();
  });

  test("the table names each operation once, as plugin:<module>|<op>", () => {
    const names = table.map((r) => r.name);
    assert.equal(new Set(names).size, names.length);
    for (const name of names) assert.match(name, /^plugin:[a-z]+\|[a-z_]+$/);
    assert.ok(table.length > 40, `${table.length} rows`);
  });

  test("each row is reached and refuses a missing or mistyped argument in the commands' words", async () => {
    let probes = 0;
    for (const row of table) {
      const name = row.name;
      for (const arg of row.args.filter((a) => !optional(a))) {
        const args = validArgs(row);
        delete args[arg.key];
        assert.deepEqual(await client.invoke(name, args), {
          ok: false,
          error: `invalid args \`${arg.key}\` for command \`${name}\`: command ${name} missing required key ${arg.key}`,
        });
        probes++;
      }
      for (const arg of row.args.filter((a) => a.kind in WRONG)) {
        const r = await client.invoke(name, { ...validArgs(row), [arg.key]: WRONG[arg.kind] });
        assert.equal(r.ok, false, `${name} ${arg.key}`);
        const prefix = `invalid args \`${arg.key}\` for command \`${name}\`: invalid `;
        assert.ok(r.error.startsWith(prefix), `${name} ${arg.key}: ${r.error}`);
        probes++;
      }
      const probed = row.args.some((a) => !optional(a) || a.kind in WRONG);
      if (RUN[name]) {
        const r = await client.invoke(name, validArgs(row));
        assert.equal(r.ok, true, `${name}: ${r.error}`);
        RUN[name](r);
        probes++;
      } else {
        assert.ok(probed || ENDING.includes(name), `${name} has no way to be reached in this test`);
      }
    }
    assert.ok(probes > table.length, `${probes} probes`);
    // An option of an options object is named with its object.
    assert.deepEqual(await client.invoke("plugin:fs|mkdir", { path: "/tmp/x", options: { recursive: "yes" } }), {
      ok: false,
      error: 'invalid args `options.recursive` for command `plugin:fs|mkdir`: invalid type: string "yes", expected a boolean',
    });
    // The handler's own checks answer in the same words.
    assert.deepEqual(await client.invoke("plugin:dialog|open", { options: { filters: [{ name: "TeX", extensions: "tex" }] } }), {
      ok: false,
      error:
        'invalid args `options.filters` for command `plugin:dialog|open`: invalid type: map, expected a filter with a name and a list of extensions',
    });
    assert.deepEqual(await client.invoke("plugin:fs|watch", { paths: [], onEvent: { __channel__: 1 } }), {
      ok: false,
      error: "invalid args `paths` for command `plugin:fs|watch`: invalid type: sequence, expected a list of paths",
    });
  });

  test("the rows that end the socket or the program", async () => {
    // Every page socket ends (before the answer: this page has no session to resume).
    client.ws.send(JSON.stringify({ t: "invoke", id: 98, cmd: "plugin:test|drop_sockets", args: {} }));
    await client.ws.next(() => false, "the end of the socket").catch(() => {});
    assert.equal(client.ws.closed, true);
    // A close request with no page listening closes the window: the program ends.
    client = await open(app);
    assert.equal((await client.invoke("plugin:test|enabled")).value, true);
    client.ws.send(JSON.stringify({ t: "invoke", id: 99, cmd: "plugin:test|close", args: {} }));
    assert.deepEqual(await app.exited, { code: 0, signal: null });
  });
});

describe("outside the table", () => {
  let app, client;
  before(async () => {
    // No test hooks.
    const home = tempHome();
    app = new App(["--headless", "--port", "0"], isolatedEnv(home));
    Object.assign(app, await app.address());
    client = await open(app);
  });
  after(async () => {
    client?.ws.close();
    await app?.stop();
  });

  test("a name that is no row, and every test hook, is refused before its arguments are read", async () => {
    const names = [
      "plugin:window|maximize", "plugin:fs|write_file", "plugin:shell|execute", "plugin:opener|open_path",
      "plugin:fs|read_dir ", "plugin:FS|read_dir", "plugin:fs", "plugin:", "plugin:fs|",
      ...table.filter((r) => r.testHook).map((r) => r.name),
    ];
    assert.ok(names.includes("plugin:test|enabled"));
    for (const cmd of names) {
      assert.deepEqual(await client.invoke(cmd, { path: 5, label: "main" }), {
        ok: false,
        error: `Command ${cmd} not allowed by ACL`,
      });
    }
    // The rows of the page still answer.
    assert.equal((await client.invoke("plugin:path|dirname", { path: "/a/b.tex" })).value, "/a");
  });
});
