// TOML: tables, dotted keys, strings (basic, literal, multi-line), numbers,
// booleans, dates and times, arrays and inline tables.
import type * as Monaco from "monaco-editor/esm/vs/editor/editor.api.js";
import { bracketTokens, brackets, pairs, type LanguageDefinition } from "./languageDefinition";

const TIME = String.raw`\d{2}:\d{2}:\d{2}(?:\.\d+)?`;
const DATE = new RegExp(String.raw`\d{4}-\d{2}-\d{2}(?:[Tt ]${TIME}(?:[Zz]|[+-]\d{2}:\d{2})?)?|${TIME}`);
const DQ = String.raw`"(?:[^"\\]|\\.)*"`;
const SQ = String.raw`'[^']*'`;
const BARE = String.raw`[A-Za-z0-9_-]+`;
// A key is a key only when a dot or an equals sign follows it.
const key = (k: string) => new RegExp(String.raw`${k}\s*(?=[.=])`);

const BOOL = /\btrue\b|\bfalse\b/;
const FLOAT = /[+-]?\d[\d_]*\.\d[\d_]*([eE][+-]?\d+)?/;
const INT = /[+-]?\d[\d_]*/;

type Rule = Monaco.languages.IMonarchLanguageRule;
const pop = (token: string): Monaco.languages.IMonarchLanguageAction => ({ token, next: "@pop" });

export const toml: LanguageDefinition = {
  id: "toml",
  extensions: [".toml"],
  aliases: ["TOML", "toml"],
  configuration: {
    comments: { lineComment: "#" },
    brackets: brackets("[]", "{}"),
    autoClosingPairs: pairs("[]", "{}", '""', "''"),
    surroundingPairs: pairs("[]", "{}", '""', "''"),
  },
  grammar: {
    defaultToken: "",
    tokenPostfix: ".toml",
    brackets: bracketTokens("{}", "[]"),
    tokenizer: {
      root: [
        [/[ \t\r\n]+/, ""],
        [/#.*$/, "comment"],
        [/\[\[/, { token: "delimiter.square", next: "@tableHeader" }],
        [/\[/, { token: "delimiter.square", next: "@tableHeader" }],
        [key(DQ), { token: "attribute.name", next: "@maybeDottedKey" }],
        [key(SQ), { token: "attribute.name", next: "@maybeDottedKey" }],
        [key(BARE), { token: "attribute.name", next: "@maybeDottedKey" }],
      ],
      tableHeader: [
        [/[ \t]+/, ""],
        [/\.[ \t]*/, "delimiter"],
        [/\]\]/, pop("delimiter.square")],
        [/\]/, pop("delimiter.square")],
        [new RegExp(DQ), "type.identifier"],
        [new RegExp(SQ), "type.identifier"],
        [new RegExp(BARE), "type.identifier"],
      ],
      maybeDottedKey: [
        [/[ \t]*\.[ \t]*/, pop("delimiter")],
        // The value takes this state's place: once it ends, the next line is a new key.
        [/[ \t]*=/, { token: "operator", switchTo: "@value" }],
        [/[ \t\r\n]+/, ""],
      ],
      // One value, then back to where the key began.
      value: [
        [/[ \t\r\n]+/, ""],
        [DATE, pop("number.date")],
        [/"""/, { token: "string", switchTo: "@multilineDouble" }],
        [/'''/, { token: "string", switchTo: "@multilineSingle" }],
        [new RegExp(DQ), pop("string")],
        [new RegExp(SQ), pop("string")],
        [BOOL, pop("keyword")],
        [/0x[0-9a-fA-F_]+/, pop("number.hex")],
        [/0o[0-7_]+/, pop("number.oct")],
        [/0b[01_]+/, pop("number.bin")],
        [FLOAT, pop("number.float")],
        [/[+-]?\d[\d_]*([eE][+-]?\d+)/, pop("number.float")],
        [INT, pop("number")],
        [/[+-]?inf\b/, pop("number.float")],
        [/[+-]?nan\b/, pop("number.float")],
        [/\[/, { token: "delimiter.square", switchTo: "@array" }],
        [/\{/, { token: "delimiter.curly", switchTo: "@inlineTable" }],
      ],
      array: [
        [/[ \t\r\n]+/, ""],
        [/,/, "delimiter"],
        [/\]/, pop("delimiter.square")],
        [/\[/, { token: "delimiter.square", next: "@array" }],
        [/\{/, { token: "delimiter.curly", next: "@inlineTable" }],
        [new RegExp(DQ), "string"],
        [new RegExp(SQ), "string"],
        [/"""/, { token: "string", next: "@multilineDouble" }],
        [/'''/, { token: "string", next: "@multilineSingle" }],
        [BOOL, "keyword"],
        // Dates before numbers: 1979-05-27 is one date, not three numbers.
        [DATE, "number.date"],
        [FLOAT, "number.float"],
        [INT, "number"],
        [/#.*$/, "comment"],
      ],
      inlineTable: [
        [/[ \t\r\n]+/, ""],
        [/,/, "delimiter"],
        [/\}/, pop("delimiter.curly")],
        // Values nest: { source = { texlive = {} }, list = [1, 2] }
        [/\{/, { token: "delimiter.curly", next: "@inlineTable" }],
        [/\[/, { token: "delimiter.square", next: "@array" }],
        [/=/, "operator"],
        // Keys as at the top level (an equals sign or a dot follows), so that
        // the values after them are not taken for keys; dates and floats
        // first, whose digits a dot may follow.
        [DATE, "number.date"],
        [FLOAT, "number.float"],
        [key(DQ), "attribute.name"],
        [key(SQ), "attribute.name"],
        [key(BARE), "attribute.name"],
        [new RegExp(DQ), "string"],
        [new RegExp(SQ), "string"],
        [BOOL, "keyword"],
        [INT, "number"],
      ],
      multilineDouble: [
        [/"""/, pop("string")],
        [/\\./, "string.escape"],
        [/./, "string"],
      ],
      multilineSingle: [
        [/'''/, pop("string")],
        [/./, "string"],
      ],
    } satisfies Record<string, Rule[]>,
  },
};
