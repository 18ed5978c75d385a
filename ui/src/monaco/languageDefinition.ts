import type * as Monaco from "monaco-editor/esm/vs/editor/editor.api.js";

// One language of the editor: how it is registered, its editing rules and
// its Monarch grammar.
export interface LanguageDefinition {
  id: string;
  extensions: string[];
  aliases: string[];
  configuration: Monaco.languages.LanguageConfiguration;
  grammar: Monaco.languages.IMonarchLanguage;
}

// Pairs written as two-character strings: "{}", "[]", '""'.
export const pairs = (...p: string[]) => p.map((s) => ({ open: s[0], close: s[1] }));
export const brackets = (...p: string[]): [string, string][] => p.map((s) => [s[0], s[1]]);

const BRACKET_TOKEN: Record<string, string> = { "{": "delimiter.curly", "[": "delimiter.square", "(": "delimiter.parenthesis" };
// The grammar's brackets, each with its token class.
export const bracketTokens = (...p: string[]): Monaco.languages.IMonarchLanguageBracket[] =>
  p.map((s) => ({ open: s[0], close: s[1], token: BRACKET_TOKEN[s[0]] }));
