// BibTeX: entries, their keys and fields, brace and quote strings; text
// outside entries is a comment.
import { bracketTokens, brackets, pairs, type LanguageDefinition } from "./languageDefinition";

export const bibtex: LanguageDefinition = {
  id: "bibtex",
  extensions: [".bib"],
  aliases: ["BibTeX", "bibtex"],
  configuration: {
    comments: { lineComment: "%" },
    brackets: brackets("{}", "()"),
    autoClosingPairs: pairs("{}", "()", '""'),
    surroundingPairs: pairs("{}", "()", '""'),
  },
  grammar: {
    defaultToken: "",
    tokenPostfix: ".bibtex",
    brackets: bracketTokens("{}", "()"),
    tokenizer: {
      root: [
        [/[ \t\r\n]+/, ""],
        [/%.*$/, "comment"],
        [/@[a-zA-Z]+/, { token: "keyword", next: "@entryBody" }],
        [/[^\s@%]+/, "comment"],
      ],
      entryBody: [
        [/[ \t\r\n]+/, ""],
        [/\{/, { token: "delimiter.curly", next: "@fields" }],
        [/\(/, { token: "delimiter.parenthesis", next: "@fields" }],
        [/./, "comment"],
      ],
      // The entry's closing bracket ends the entry: back to the text between
      // entries, whether it follows a comma or the last value.
      fields: [
        [/[ \t\r\n]+/, ""],
        [/[,]/, "delimiter"],
        [/\}/, { token: "delimiter.curly", next: "@popall" }],
        [/\)/, { token: "delimiter.parenthesis", next: "@popall" }],
        [/[=]/, { token: "operator", next: "@value" }],
        [/[a-zA-Z0-9\-_.+:/\u0080-\uffff]+/, "attribute.name"],
      ],
      value: [
        [/[ \t\r\n]+/, ""],
        [/[#]/, "operator"],
        [/[=]/, "operator"],
        [/[,]/, { token: "delimiter", next: "@pop" }],
        [/\}/, { token: "delimiter.curly", next: "@popall" }],
        [/\)/, { token: "delimiter.parenthesis", next: "@popall" }],
        [/\{/, { token: "delimiter.curly", next: "@braceString" }],
        [/"/, { token: "string", next: "@quoteString" }],
        [/[0-9]+/, "number"],
        [/[a-zA-Z_][a-zA-Z0-9_\u0080-\uffff]*/, "variable.predefined"],
      ],
      braceString: [
        [/\{/, { token: "delimiter.curly", next: "@braceString" }],
        [/\}/, { token: "string", next: "@pop" }],
        [/\\./, "string.escape"],
        [/./, "string"],
      ],
      quoteString: [
        [/"/, { token: "string", next: "@pop" }],
        [/\\./, "string.escape"],
        [/./, "string"],
      ],
    },
  },
};
