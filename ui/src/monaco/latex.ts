// LaTeX: sections, environments, commands, inline and display math,
// comments and the marks of a comparison (\DIFadd…, \DIFdel…).
import type * as Monaco from "monaco-editor/esm/vs/editor/editor.api.js";
import { bracketTokens, brackets, pairs, type LanguageDefinition } from "./languageDefinition";

const SECTIONS = "part|chapter|section|subsection|subsubsection|paragraph|subparagraph";

// Rules shared by both math states, after their own closing rules.
const mathCommon: Monaco.languages.IMonarchLanguageRule[] = [
  [/\\\\/, "operator"],
  [/\\[a-zA-Z@]+\*?/, "keyword"],
  [/\\[^a-zA-Z]/, "keyword"],
  [/[{}]/, "delimiter.curly"],
  [/[&]/, "operator"],
  [/./, "string"],
];

export const latex: LanguageDefinition = {
  id: "latex",
  extensions: [".tex", ".sty", ".cls", ".ldf", ".clo", ".ltx", ".ctx", ".dtx", ".ins", ".bbx", ".cbx"],
  aliases: ["LaTeX", "latex", "TeX"],
  configuration: {
    comments: { lineComment: "%" },
    brackets: brackets("{}", "[]", "()"),
    autoClosingPairs: pairs("{}", "[]", "()", "`'"),
    surroundingPairs: pairs("{}", "[]", "()"),
    wordPattern: /\\?[a-zA-Z@]+\*?/,
  },
  grammar: {
    defaultToken: "",
    tokenPostfix: ".latex",
    brackets: bracketTokens("{}", "[]", "()"),
    tokenizer: {
      root: [
        [/\\%/, ""],
        [/%.*$/, "comment"],
        [/\\(begin|end)\b/, { token: "keyword", next: "@environment" }],
        // The star belongs to the heading command: \section*{…}
        [new RegExp(`\\\\(?:${SECTIONS})(?:\\*|\\b)`), "keyword.control.section"],
        [/\\DIFadd(begin|end|FL)?\b/, "diff.add"],
        [/\\DIFdel(begin|end|FL)?\b/, "diff.del"],
        [/\\\\/, "operator"],
        // \( and \[ open math before the rule for other escaped characters takes them.
        [/\\\(/, { token: "string", next: "@mathInline" }],
        [/\\\[/, { token: "string", next: "@mathDisplay" }],
        [/\\[a-zA-Z@]+\*?/, "keyword"],
        [/\\[^a-zA-Z]/, "keyword"],
        [/\$\$/, { token: "string", next: "@mathDisplay" }],
        [/\$/, { token: "string", next: "@mathInline" }],
        [/[{}]/, "delimiter.curly"],
        [/[[\]]/, "delimiter.square"],
        [/[&]/, "operator"],
        [/[~^_]/, "operator"],
      ],
      environment: [
        [/[ \t]+/, ""],
        [/\{/, "delimiter.curly"],
        [/[a-zA-Z*]+/, "type.identifier"],
        [/[*]/, "operator"],
        [/[}]/, { token: "delimiter.curly", next: "@pop" }],
      ],
      mathInline: [[/\\\)/, { token: "string", next: "@pop" }], [/\$/, { token: "string", next: "@pop" }], ...mathCommon],
      mathDisplay: [[/\\\]/, { token: "string", next: "@pop" }], [/\$\$/, { token: "string", next: "@pop" }], ...mathCommon],
    },
  },
};
