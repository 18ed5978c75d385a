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
