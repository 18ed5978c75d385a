// Helpers of the editor and search tests: a project of real files in the
// test's temporary home, opened through the page's project store; the
// editor's Monaco instance; guards that fail a test when the page fetches
// from elsewhere, runs injected markup or breaks its content policy.
import fs from "node:fs";
import path from "node:path";
import { call, launchBrowser, openPage, startHeadless, testHooks } from "./harness.mjs";

export const ARTIFACTS = process.env.QUARN_ARTIFACT_DIR ?? path.resolve("../../build/test-artifacts");
fs.mkdirSync(ARTIFACTS, { recursive: true });

// Writes `files` (relative path → text or Buffer) into a new project folder
// with a quarn.toml, and opens it as the project of the page.
export async function openProject(page, app, files, name = "demo") {
  const dir = fs.mkdtempSync(path.join(app.home, "proj-"));
  writeFiles(dir, { "quarn.toml": `[package]\nname = "${name}"\nversion = "0.1.0"\n`, ...files });
  await call(page, "plugin:test|dialog_push", { answer: dir });
  const opened = await page.evaluate(() => window.__QUARN_TEST__.stores.useProjectStore.getState().pickAndOpenProject());
  if (!opened) throw new Error(`the project in ${dir} did not open`);
  return dir;
}

export function writeFiles(dir, files) {
  for (const [rel, data] of Object.entries(files)) {
    const p = path.join(dir, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, data);
  }
}

// Runs `fn(stores, arg)` in the page on its test hooks' stores; answers what it answers.
export const stores = (page, fn, arg) =>
  page.evaluate(([fn, arg]) => new Function("s", "arg", `return (${fn})(s, arg)`)(window.__QUARN_TEST__.stores, arg), [
    fn.toString(),
    arg,
  ]);

// Opens a file of the project through the editor store, as the explorer does.
export function openFile(page, filePath) {
  const name = path.basename(filePath);
  const dot = name.lastIndexOf(".");
  const ext = dot < 0 ? undefined : name.slice(dot + 1).toLowerCase();
  return page.evaluate((node) => window.__QUARN_TEST__.stores.useEditorStore.getState().openFile(node), {
    path: filePath,
    name,
    isDir: false,
    ext,
  });
}

export const editorState = (page) =>
  page.evaluate(() => {
    const s = window.__QUARN_TEST__.stores.useEditorStore.getState();
    return { tabs: s.tabs.map(({ id, name, dirty, language, content }) => ({ id, name, dirty, language, content })), activeTabId: s.activeTabId };
  });

// The source editor of the active tab, once its text is shown.
export async function editorReady(page, filePath) {
  await page.locator(`[data-testid=source-editor][data-path="${filePath}"][data-ready=true] .view-line`).first().waitFor();
}

// What Monaco's source editor holds: text, language, cursor.
export const monacoState = (page) =>
  page.evaluate(async () => {
    const monaco = await window.__QUARN_TEST__.monaco();
    const ed = monaco.editor.getEditors().find((e) => e.getModel() && !e.getOption(monaco.editor.EditorOption.readOnly));
    const model = ed?.getModel();
    return model ? { text: model.getValue(), language: model.getLanguageId(), position: ed.getPosition(), focused: ed.hasTextFocus() } : null;
  });

// Each line's tokens as [text, token class without the language postfix].
export const tokenize = (page, text, language) =>
  page.evaluate(
    async ({ text, language }) => {
      const monaco = await window.__QUARN_TEST__.monaco();
      const lines = text.split("\n");
      return monaco.editor.tokenize(text, language).map((tokens, i) =>
        tokens.map((t, j) => [lines[i].slice(t.offset, tokens[j + 1]?.offset ?? lines[i].length), t.type.replace(`.${language}`, "")]),
      );
    },
    { text, language },
  );

// Collects what must never happen on the page: a request leaving the
// program's own origin, a dialog opened by page script (injected markup),
// an uncaught error, a content-security-policy refusal.
export function guard(page, app) {
  const problems = [];
  page.on("request", (r) => {
    const u = r.url();
    if (!u.startsWith(app.origin) && !u.startsWith(`ws://127.0.0.1:${app.port}/`) && !u.startsWith("data:") && !u.startsWith("blob:"))
      problems.push(`request to ${u}`);
  });
  page.on("dialog", (d) => {
    problems.push(`page dialog: ${d.message()}`);
    void d.dismiss();
  });
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  page.on("console", (m) => {
    if (/Content Security Policy|Refused to/i.test(m.text())) problems.push(`console: ${m.text()}`);
  });
  return problems;
}

// The program (headless) and one page of it in Chromium with its test hooks
// in place, watched by `guard`.
export async function startGuarded(viewport = { width: 1400, height: 918 }) {
  const app = await startHeadless();
  const browser = await launchBrowser();
  const page = await openPage(await browser.newContext({ viewport }), app);
  const problems = guard(page, app);
  await testHooks(page);
  return { app, browser, page, problems };
}

// A screenshot without the notices of earlier steps.
export async function shot(page, name) {
  await page.evaluate(() => window.__QUARN_TEST__.toast.dismiss());
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}

// The ways of showing a view whose field takes the focus (a shortcut's
// `keys`, or a `click` on what the selector finds), that field, and a text
// of the chunk that holds the view.
const SEARCH = { field: "[data-search-input]", chunk: '"data-search-input":"true"' };
export const FIELD_OPENERS = [
  { name: "Control+Shift+F", keys: "Control+Shift+F", ...SEARCH },
  { name: "a click on 搜索", click: '[data-testid=activity-bar] [aria-label="搜索"]', ...SEARCH },
];
// Typed right after the view is asked for: letters, a capital, a space, a Backspace.
export const TYPED = { keys: ["n", "e", "e", "d", "l", "x", "Backspace", "e", " ", "Q"], text: "needle Q" };
