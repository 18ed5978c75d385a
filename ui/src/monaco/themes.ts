// The editor's two colour themes, over the built-in light and dark ones.
import type * as Monaco from "monaco-editor/esm/vs/editor/editor.api.js";

// token class → [dark, light, style]
const TOKENS: ReadonlyArray<[string[], string, string, string?]> = [
  [[""], "d4d4d4", "383a42"],
  [["comment"], "6a9955", "008000"],
  [["keyword"], "569cd6", "0000ff"],
  [["keyword.control"], "c586c0", "af00db", "italic"],
  [["keyword.control.section"], "c586c0", "af00db", "bold"],
  [["string"], "ce9178", "a31515"],
  [["string.escape"], "569cd6", "0000ff", "italic"],
  [["number"], "b5cea8", "098658"],
  [["number.float", "number.hex", "number.oct", "number.bin"], "b5cea8", "098658"],
  [["number.date"], "4ec9b0", "267f99"],
  [["type", "type.identifier"], "4ec9b0", "267f99"],
  [["attribute.name"], "9cdcfe", "001080"],
  [["variable", "variable.predefined"], "9cdcfe", "001080"],
  [["delimiter", "delimiter.curly", "delimiter.square", "delimiter.parenthesis"], "ffd700", "0000ff"],
  [["operator"], "d4d4d4", "000000"],
  [["diff.add"], "7ee787", "22863a", "bold"],
  [["diff.del"], "ff7b72", "d1242f", "bold"],
  [["identifier"], "9cdcfe", "001080"],
];

// colour key → [dark, light]
const COLOURS: ReadonlyArray<[string, string, string]> = [
  ["editor.background", "#1e1e1e", "#ffffff"],
  ["editor.foreground", "#d4d4d4", "#383a42"],
  ["editorLineNumber.foreground", "#858585", "#237893"],
  ["editorLineNumber.activeForeground", "#c6c6c6", "#0b216f"],
  ["editor.selectionBackground", "#264f78", "#add6ff"],
  ["editor.lineHighlightBackground", "#2a2d2e", "#f3f3f3"],
  ["editorCursor.foreground", "#aeafad", "#000000"],
  ["editorIndentGuide.background", "#404040", "#e3e3e3"],
  ["editorIndentGuide.activeBackground", "#707070", "#b3b3b3"],
];

function theme(dark: boolean): Monaco.editor.IStandaloneThemeData {
  const pick = (d: string, l: string) => (dark ? d : l);
  return {
    base: dark ? "vs-dark" : "vs",
    inherit: true,
    rules: TOKENS.flatMap(([tokens, d, l, fontStyle]) =>
      tokens.map((token) => ({ token, foreground: pick(d, l), ...(fontStyle ? { fontStyle } : {}) })),
    ),
    colors: Object.fromEntries(COLOURS.map(([k, d, l]) => [k, pick(d, l)])),
  };
}

export const THEMES = { "quarn-dark": theme(true), "quarn-light": theme(false) } as const;
export type ThemeName = keyof typeof THEMES;
export const editorTheme = (resolved: "light" | "dark"): ThemeName => (resolved === "light" ? "quarn-light" : "quarn-dark");
