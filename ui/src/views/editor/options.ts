// The source editor's options from the editor settings, and the diff editor's
// fixed ones.
import type * as Monaco from "monaco-editor/esm/vs/editor/editor.api.js";
import { EDITOR_FONT_FAMILY } from "../../monaco/fonts";
import type { EditorSettings } from "../../stores/settings";

export function sourceEditorOptions(s: EditorSettings): Monaco.editor.IStandaloneEditorConstructionOptions {
  return {
    fontFamily: EDITOR_FONT_FAMILY,
    fontSize: s.fontSize,
    minimap: { enabled: s.minimap },
    tabSize: s.tabSize,
    wordWrap: s.wordWrap ? "on" : "off",
    lineNumbers: s.lineNumbers ? "on" : "off",
    renderWhitespace: s.renderWhitespace,
    renderControlCharacters: s.renderControlCharacters,
    scrollBeyondLastLine: false,
    automaticLayout: true,
    unicodeHighlight: { nonBasicASCII: false, ambiguousCharacters: false, invisibleCharacters: true },
  };
}

export const DIFF_EDITOR_OPTIONS: Monaco.editor.IDiffEditorConstructionOptions = {
  readOnly: true,
  originalEditable: false,
  renderSideBySide: true,
  fontFamily: EDITOR_FONT_FAMILY,
  fontSize: 13,
  scrollBeyondLastLine: false,
  automaticLayout: true,
  minimap: { enabled: false },
};

export const diffEditorTheme = (resolved: "light" | "dark") => (resolved === "light" ? "vs" : "vs-dark");
