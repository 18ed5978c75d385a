// Every shell plug-in wrapper of the platform layer calls an operation of the
// host's table of shell operations, with only the arguments that row declares,
// every required one among them, each of the declared kind; and every row the
// page may call has a wrapper (or is named below with the reason it has none).
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, test, vi } from "vitest";

const sent: { cmd: string; args: Record<string, unknown> }[] = [];

vi.mock("../src/platform/bridge", () => {
  let next = 1;
  return {
    bridge: {
      invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
        // As the bridge sends it: a channel becomes its reference, undefined members go.
        sent.push({ cmd, args: JSON.parse(JSON.stringify(args)) as Record<string, unknown> });
        return cmd === "plugin:fs|watch" ? 7 : null;
      }),
      addEventHandler: () => next++,
      removeEventHandler: () => {},
      registerChannel: () => next++,
      fetchFile: async () => new Uint8Array(),
    },
  };
});

const { window, webview, dialog, fs, opener, path, listen } = await import("../src/platform");

type Arg = { key: string; kind: string; fields?: Arg[] };
type Row = { name: string; testHook: boolean; args: Arg[] };

// The host's table, printed by a small program of the C++ build.
function shellTable(): Row[] {
  const bin = process.env.QUARN_SHELL_TABLE ?? resolve(__dirname, "../../build/host/quarn_shell_table");
  if (!existsSync(bin)) throw new Error(`no shell table program at ${bin}: build the C++ tree first`);
  return JSON.parse(execFileSync(bin).toString()) as Row[];
}

const table = shellTable();
const byName = new Map(table.map((r) => [r.name, r]));

// Rows the platform wrappers do not call, and why.
const NOT_WRAPPED: Record<string, string> = {
  "plugin:storage|load": "the settings store calls it (stores/storage.ts)",
  "plugin:storage|set": "the settings store calls it (stores/storage.ts)",
  "plugin:fs|read_file": "fs.readFile takes the bytes over token-checked HTTP instead",
  "plugin:window|internal_toggle_maximize": "granted to the page, not called by it",
  "plugin:log|log": "granted to the page, not called by it",
  "plugin:app|version": "granted to the page, not called by it",
};

// The wrappers, each with the operation it calls.
const CASES: [string, () => Promise<unknown>, string][] = [
  ["listen", () => listen("window://resized", () => {}), "plugin:event|listen"],
  ["unlisten", async () => (await listen("window://resized", () => {}))(), "plugin:event|unlisten"],
  ["window.minimize", () => window.getCurrentWindow().minimize(), "plugin:window|minimize"],
  ["window.toggleMaximize", () => window.getCurrentWindow().toggleMaximize(), "plugin:window|toggle_maximize"],
  ["window.close", () => window.getCurrentWindow().close(), "plugin:window|close"],
  ["window.destroy", () => window.getCurrentWindow().destroy(), "plugin:window|destroy"],
  ["window.isMaximized", () => window.getCurrentWindow().isMaximized(), "plugin:window|is_maximized"],
  ["window.isAlwaysOnTop", () => window.getCurrentWindow().isAlwaysOnTop(), "plugin:window|is_always_on_top"],
  ["window.setAlwaysOnTop", () => window.getCurrentWindow().setAlwaysOnTop(true), "plugin:window|set_always_on_top"],
  ["window.isFullscreen", () => window.getCurrentWindow().isFullscreen(), "plugin:window|is_fullscreen"],
  ["window.setFullscreen", () => window.getCurrentWindow().setFullscreen(false), "plugin:window|set_fullscreen"],
  ["window.startDragging", () => window.getCurrentWindow().startDragging(), "plugin:window|start_dragging"],
  ["webview.setZoom", () => webview.getCurrentWebview().setZoom(1.25), "plugin:webview|set_webview_zoom"],
  ["dialog.open", () => dialog.open(), "plugin:dialog|open"],
  [
    "dialog.open with every option",
    () =>
      dialog.open({ title: "打开", directory: true, multiple: true, defaultPath: "/p", filters: [{ name: "TeX", extensions: ["tex"] }] }),
    "plugin:dialog|open",
  ],
  ["dialog.save", () => dialog.save({ title: "保存", defaultPath: "/p/a.pdf", filters: [] }), "plugin:dialog|save"],
  ["dialog.ask", () => dialog.ask("删除？", { title: "确认", kind: "warning", okLabel: "删除", cancelLabel: "取消" }), "plugin:dialog|message"],
  ["dialog.question", () => dialog.question("保存？"), "plugin:dialog|message"],
  ["fs.readDir", () => fs.readDir("/p"), "plugin:fs|read_dir"],
  ["fs.readTextFile", () => fs.readTextFile("/p/a.tex"), "plugin:fs|read_text_file"],
  ["fs.writeTextFile", () => fs.writeTextFile("/p/a.tex", "x"), "plugin:fs|write_text_file"],
  ["fs.writeTextFile createNew", () => fs.writeTextFile("/p/a.tex", "x", { createNew: true }), "plugin:fs|write_text_file"],
  ["fs.copyFile", () => fs.copyFile("/p/a", "/p/b"), "plugin:fs|copy_file"],
  ["fs.mkdir", () => fs.mkdir("/p/d", { recursive: true }), "plugin:fs|mkdir"],
  ["fs.remove", () => fs.remove("/p/d"), "plugin:fs|remove"],
  ["fs.rename", () => fs.rename("/p/a", "/p/b"), "plugin:fs|rename"],
  ["fs.stat", () => fs.stat("/p/a"), "plugin:fs|stat"],
  ["fs.exists", () => fs.exists("/p/a"), "plugin:fs|exists"],
  ["fs.watch", () => fs.watch("/p", () => {}, { recursive: true, delayMs: 500 }), "plugin:fs|watch"],
  ["fs.watch's end", async () => (await fs.watch(["/p", "/q"], () => {}))(), "plugin:resources|close"],
  ["opener.openUrl", () => opener.openUrl("https://example.org"), "plugin:opener|open_url"],
  ["opener.revealItemInDir", () => opener.revealItemInDir("/p/a.tex"), "plugin:opener|reveal_item_in_dir"],
  ["path.join", () => path.join("/p", "a.tex"), "plugin:path|join"],
  ["path.dirname", () => path.dirname("/p/a.tex"), "plugin:path|dirname"],
  ["path.basename", () => path.basename("/p/a.tex", "tex"), "plugin:path|basename"],
  ["path.basename without ext", () => path.basename("/p/a.tex"), "plugin:path|basename"],
];

// The reason `v` is not of the declared kind, or null.
function kindFault(arg: Arg, v: unknown, at: string): string | null {
  const absent = v === undefined || v === null;
  if (arg.kind.startsWith("Opt") && absent) return null;
  const ok: Record<string, (v: unknown) => boolean> = {
    String: (v) => typeof v === "string",
    OptString: (v) => typeof v === "string",
    OptBool: (v) => typeof v === "boolean",
    Whole64: (v) => Number.isSafeInteger(v) && (v as number) >= 0,
    OptWhole64: (v) => Number.isSafeInteger(v) && (v as number) >= 0,
    Number: (v) => typeof v === "number",
    OptNumber: (v) => typeof v === "number",
    StringList: (v) => Array.isArray(v) && v.every((e) => typeof e === "string"),
    OptList: (v) => Array.isArray(v),
    Object: (v) => typeof v === "object" && v !== null && !Array.isArray(v),
    OptOptions: (v) => typeof v === "object" && v !== null && !Array.isArray(v),
    ChannelRef: (v) => typeof (v as { __channel__?: unknown })?.__channel__ === "number",
    OptAny: () => true,
  };
  if (!(arg.kind in ok)) return `${at}: unknown kind ${arg.kind}`;
  if (!ok[arg.kind](v)) return `${at}: ${JSON.stringify(v)} is not ${arg.kind}`;
  if (arg.kind === "OptOptions") return argsFault(arg.fields ?? [], v as Record<string, unknown>, `${at}.`);
  return null;
}

// Every key sent is declared, every required key is sent, each of its kind.
function argsFault(declared: Arg[], args: Record<string, unknown>, prefix = ""): string | null {
  const keys = new Set(declared.map((a) => a.key));
  for (const key of Object.keys(args)) if (!keys.has(key)) return `${prefix}${key} is not declared`;
  for (const arg of declared) {
    const fault = kindFault(arg, args[arg.key], `${prefix}${arg.key}`);
    if (fault) return fault;
  }
  return null;
}

beforeEach(() => {
  sent.length = 0;
});

describe("the platform wrappers against the host's table of shell operations", () => {
  test.each(CASES)("%s", async (_name, run, cmd) => {
    await run();
    const call = sent.at(-1)!;
    expect(call.cmd).toBe(cmd);
    const row = byName.get(cmd);
    expect(row, `${cmd} is not in the host's table`).toBeDefined();
    expect(row!.testHook).toBe(false);
    expect(argsFault(row!.args, call.args)).toBeNull();
  });

  test("every row the page may call has a wrapper, or a reason it has none", () => {
    const wrapped = new Set(CASES.map((c) => c[2]));
    const rows = table.filter((r) => !r.testHook).map((r) => r.name);
    expect(rows.filter((name) => !wrapped.has(name) && !(name in NOT_WRAPPED))).toStrictEqual([]);
    // Every name above is a row of the table and really unwrapped.
    for (const name of Object.keys(NOT_WRAPPED)) {
      expect(rows).toContain(name);
      expect(wrapped.has(name)).toBe(false);
    }
  });

  test("the check finds a wrong call", () => {
    const row = byName.get("plugin:fs|write_text_file")!;
    expect(argsFault(row.args, { path: "/p", contents: "x" })).toBeNull();
    expect(argsFault(row.args, { path: "/p" })).toBe("contents: undefined is not String");
    expect(argsFault(row.args, { path: "/p", contents: "x", mode: 1 })).toBe("mode is not declared");
    expect(argsFault(row.args, { path: "/p", contents: "x", options: { create: true } })).toBe("options.create is not declared");
    expect(argsFault(row.args, { path: "/p", contents: "x", options: { createNew: "yes" } })).toBe('options.createNew: "yes" is not OptBool');
  });
});
