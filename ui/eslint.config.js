// Lint rules of the page: TypeScript's recommended rules, the import
// boundaries of the layout, and no HTML injection anywhere.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import noImportCycle from "./eslint/noImportCycle.js";

// Back-end calls go through src/commands/: nothing else imports the bridge or
// calls invoke/Channel.
const bridgeImports = {
  patterns: [
    { group: ["**/platform/bridge", "**/platform/core"], message: "Only src/platform/ and src/commands/ reach the bridge." },
    {
      group: ["**/platform", "**/platform/index"],
      importNames: ["invoke", "invokeRaw", "Channel", "bridge", "listen", "once"],
      message: "Call the back end through a function of src/commands/.",
    },
  ],
};

// A view reaches another only through its index (the frame composes them);
// what two views share lives in lib/ or components/.
const otherViewsInternals = {
  regex: "^\\.\\./[^./][^/]*/",
  message: "Another view's internals: move what is shared to lib/ or components/.",
};

const noHtmlInjection = [
  {
    selector: "JSXAttribute[name.name='dangerouslySetInnerHTML']",
    message: "Text is rendered as text, never as HTML.",
  },
  {
    selector: "MemberExpression[property.name=/^(innerHTML|outerHTML)$/]",
    message: "Text is rendered as text, never as HTML.",
  },
  {
    selector: "CallExpression[callee.property.name=/^(insertAdjacentHTML|write|writeln)$/]",
    message: "Text is rendered as text, never as HTML.",
  },
];

export default tseslint.config(
  { ignores: ["dist/**", "node_modules/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.ts"],
    rules: {
      "no-restricted-syntax": ["error", ...noHtmlInjection],
      "@typescript-eslint/no-unused-vars": ["error", { varsIgnorePattern: "^_", argsIgnorePattern: "^_" }],
    },
  },
  // No import circles in the page, type-only imports counted too.
  {
    files: ["src/**/*.{ts,tsx}"],
    plugins: { quarn: { rules: { "no-import-cycle": noImportCycle } } },
    rules: { "quarn/no-import-cycle": "error" },
  },
  {
    files: ["src/stores/**", "src/components/**", "src/lib/**", "src/monaco/**"],
    rules: { "no-restricted-imports": ["error", bridgeImports] },
  },
  {
    files: ["src/views/**"],
    rules: { "no-restricted-imports": ["error", { patterns: [...bridgeImports.patterns, otherViewsInternals] }] },
  },
  // The contract is types and tables only: it imports nothing.
  {
    files: ["src/contract/**"],
    rules: {
      "no-restricted-imports": ["error", { patterns: [{ regex: "^(?!\\./)", message: "The contract imports nothing." }] }],
    },
  },
);
