// Starts and stops quarn-studio for the browser and window tests, each run in
// its own temporary HOME and XDG folders; drives Debian's Chromium.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const BIN = process.env.QUARN_STUDIO_BIN ?? path.resolve("../../build/quarn-studio");

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export function tempHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "quarn-e2e-"));
  for (const d of ["data", "cache", "state", "config"]) fs.mkdirSync(path.join(home, d));
  return home;
}

export function isolatedEnv(home, extra = {}) {
  return {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: home,
    XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"),
    XDG_STATE_HOME: path.join(home, "state"),
    XDG_CONFIG_HOME: path.join(home, "config"),
    QUARN_HOME: path.join(home, "quarn"),
    // The page checks for updates at start: a closed loopback port, never the real server.
    QUARN_UPDATE_ORIGIN: "https://127.0.0.1:1",
    ...extra,
  };
}

// A running quarn-studio: its output lines, its address (headless) and its end.
export class App {
  constructor(args, env, cwd = undefined) {
    this.lines = [];
    this.waiters = [];
    this.proc = spawn(BIN, args, { env, cwd, stdio: ["ignore", "pipe", "pipe"] });
    this.exited = new Promise((resolve) => this.proc.on("exit", (code, signal) => resolve({ code, signal })));
    let buf = "";
    const onData = (d) => {
      buf += d.toString();
      let i;
      while ((i = buf.indexOf("\n")) >= 0) {
        const line = buf.slice(0, i);
        buf = buf.slice(i + 1);
        this.lines.push(line);
        if (process.env.QUARN_E2E_VERBOSE) console.error("[app]", line);
        for (const w of [...this.waiters]) w();
      }
    };
    this.proc.stdout.on("data", onData);
    this.proc.stderr.on("data", onData);
  }

  count(text) {
    return this.lines.filter((l) => l.includes(text)).length;
  }

  // Waits until `predicate()` holds, re-checking on every new output line.
  waitFor(predicate, what, ms = 20000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const v = predicate();
        if (v) {
          this.waiters = this.waiters.filter((w) => w !== check);
          clearTimeout(timer);
          resolve(v);
        }
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`timed out waiting for ${what}; output:\n${this.lines.join("\n")}`));
      }, ms);
      this.waiters.push(check);
      check();
    });
  }

  async address() {
    const line = await this.waitFor(
      () => this.lines.find((l) => /http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}/.test(l)),
      "the page address",
    );
    const url = /http:\/\/127\.0\.0\.1:\d+\/#token=[0-9a-f]{64}/.exec(line)[0];
    const u = new URL(url);
    return { url, origin: u.origin, port: Number(u.port), token: u.hash.slice("#token=".length) };
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill("SIGTERM");
    return this.exited;
  }
}

// `cwd` is the program's working folder (where tlmgr's user tree goes).
export async function startHeadless({ home = tempHome(), port = "0", extraArgs = [], env = {}, cwd } = {}) {
  const args = ["--headless", "--test-hooks"];
  if (port !== null) args.push("--port", String(port));
  const app = new App([...args, ...extraArgs], isolatedEnv(home, env), cwd);
  app.home = home;
  const addr = await app.address();
  Object.assign(app, addr);
  return app;
}

export function launchBrowser() {
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS, headless: true });
}

export function launchPersistent(userDataDir) {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: "/usr/bin/chromium",
    args: CHROMIUM_ARGS,
    headless: true,
  });
}

// Opens the page and waits until the workbench shows (its status bar names the application).
export async function openPage(context, app) {
  const page = await context.newPage();
  await page.goto(app.url);
  await workbenchShown(page);
  return page;
}

export function workbenchShown(page) {
  return page.getByTestId("status-bar").filter({ hasText: "Quarn" }).waitFor({ timeout: 20000 });
}

// Waits until the page has installed its test hooks (window.__QUARN_TEST__).
export function testHooks(page) {
  return page.waitForFunction(() => window.__QUARN_TEST__ !== undefined);
}

// A browser of its own with one page of the program, its test hooks in place.
export async function browserPage(app, viewport = { width: 1400, height: 918 }) {
  const browser = await launchBrowser();
  try {
    const page = await openPage(await browser.newContext({ viewport }), app);
    await testHooks(page);
    return { browser, page };
  } catch (e) {
    await browser.close();
    throw e;
  }
}

// Invokes a command from the page; answers {ok, value} or {ok: false, error}.
export function call(page, cmd, args = {}) {
  return page.evaluate(
    async ({ cmd, args }) => {
      try {
        return { ok: true, value: await window.__QUARN__.invoke(cmd, args) };
      } catch (e) {
        return { ok: false, error: e instanceof Error ? e.message : e };
      }
    },
    { cmd, args },
  );
}

// Invokes over a WebSocket of its own from any document of the bridge's
// origin (one that is not the application page, such as the logo).
export function bareCall(page, app, cmd, args = {}) {
  return page.evaluate(
    ({ port, token, cmd, args }) =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/ipc?token=${token}`);
        ws.onopen = () => ws.send(JSON.stringify({ t: "invoke", id: 1, cmd, args }));
        ws.onmessage = (e) => {
          const frames = [JSON.parse(e.data)].flat();
          const reply = frames.find((f) => f.t === "reply" && f.id === 1);
          if (!reply) return;
          ws.close();
          resolve(reply.ok ? { ok: true, value: reply.value ?? null } : { ok: false, error: reply.error });
        };
        ws.onclose = () => resolve({ ok: false, error: "closed" });
      }),
    { port: app.port, token: app.token, cmd, args },
  );
}

// Dismisses every notice and waits until none shows.
export async function clearNotices(page) {
  await page.evaluate(() => window.__QUARN_TEST__.toast.dismiss());
  await page.waitForFunction(() => document.querySelectorAll("[data-sonner-toast]").length === 0);
}

// Shows one page of the settings view, opening the view when needed.
export async function showSettings(page, label) {
  if ((await page.getByTestId("settings-view").count()) === 0) {
    await page.getByRole("button", { name: "设置", exact: true }).click();
  }
  await page.getByRole("navigation", { name: "设置" }).getByRole("button", { name: label, exact: true }).click();
}

// Waits until `check()` (sync or async) answers a truthy value, and answers
// it; fails with `what` (a text, or a function that gives one) once `limit`
// ms have passed. For conditions the page
// reaches in its own time: a busy machine takes longer, never gives another
// verdict.
export async function until(check, what, limit = 60_000) {
  const deadline = Date.now() + limit;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`not within ${limit / 1000} s: ${typeof what === "function" ? what() : what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
