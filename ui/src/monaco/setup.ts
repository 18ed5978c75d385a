// Monaco, bundled with the page and loaded from its own assets in a chunk of
// its own: the editor with its contributions, the highlighting of the other
// languages the editor opens, the workers (Vite worker imports), the three
// grammars and two themes of this program, and the React wrapper pointed at
// this instance (so that it never loads Monaco from anywhere else).
// Importing this module does all of it, once per page.
import { loader } from "@monaco-editor/react";
import * as monaco from "monaco-editor/esm/vs/editor/editor.api.js";
import "monaco-editor/esm/vs/editor/edcore.main.js";
import "monaco-editor/esm/vs/basic-languages/css/css.contribution.js";
import "monaco-editor/esm/vs/basic-languages/html/html.contribution.js";
import "monaco-editor/esm/vs/basic-languages/javascript/javascript.contribution.js";
import "monaco-editor/esm/vs/basic-languages/markdown/markdown.contribution.js";
import "monaco-editor/esm/vs/basic-languages/python/python.contribution.js";
import "monaco-editor/esm/vs/basic-languages/shell/shell.contribution.js";
import "monaco-editor/esm/vs/basic-languages/typescript/typescript.contribution.js";
import "monaco-editor/esm/vs/basic-languages/xml/xml.contribution.js";
import "monaco-editor/esm/vs/basic-languages/yaml/yaml.contribution.js";
import "monaco-editor/esm/vs/language/json/monaco.contribution.js";
import EditorWorker from "monaco-editor/esm/vs/editor/editor.worker.js?worker";
import JsonWorker from "monaco-editor/esm/vs/language/json/json.worker.js?worker";
import { useEditorStore } from "../stores/editor";
import { bibtex } from "./bibtex";
import type { LanguageDefinition } from "./languageDefinition";
import { latex } from "./latex";
import { THEMES } from "./themes";
import { toml } from "./toml";

self.MonacoEnvironment = {
  getWorker: (_id: string, label: string) => (label === "json" ? new JsonWorker() : new EditorWorker()),
};

export const LANGUAGES: readonly LanguageDefinition[] = [latex, bibtex, toml];

for (const l of LANGUAGES) {
  monaco.languages.register({ id: l.id, extensions: l.extensions, aliases: l.aliases });
  monaco.languages.setLanguageConfiguration(l.id, l.configuration);
  monaco.languages.setMonarchTokensProvider(l.id, l.grammar);
}
for (const [name, data] of Object.entries(THEMES)) monaco.editor.defineTheme(name, data);

loader.config({ monaco });

// Monaco cancels its pending background requests (word highlights, links…)
// when an editor or model goes away and leaves the cancelled promises
// unhandled; its own workbench ignores these, and so does the page.
window.addEventListener("unhandledrejection", (e) => {
  const r: unknown = e.reason;
  if (r instanceof Error && r.name === "Canceled" && r.message === "Canceled") e.preventDefault();
});

// The model of a file tab: its path as a file URI (any character of a path
// survives the round trip through the wrapper's Uri.parse).
export const modelUri = (path: string) => monaco.Uri.file(path).toString();

// The model of a comparison result's source view: a scheme of its own, so that
// freeing the models of closed file tabs never takes it from under its editor.
export const resultModelUri = (tabId: string) => monaco.Uri.from({ scheme: "diff-result", path: `/${tabId}` }).toString();

// A file tab's model lives as long as its tab (undo history across tab
// switches); closing the tab, or losing it to a project switch, frees it.
useEditorStore.subscribe((s, prev) => {
  if (s.tabs === prev.tabs) return;
  const open = new Set(s.tabs.filter((t) => !t.kind).map((t) => modelUri(t.path)));
  for (const m of monaco.editor.getModels())
    if (m.uri.scheme === "file" && !open.has(m.uri.toString())) m.dispose();
});

// The React wrapper makes each editor in a hidden container and shows it
// before its onMount: made there, the editor measured nothing, and until its
// resize observer reports (late in a busy web view) it draws as if one line
// tall. Every editor's onMount lays it out first, so it draws every line in
// sight from its first frame.
export function layOutAtMount(editor: { layout: () => void }): void {
  editor.layout();
}

export { monaco };
