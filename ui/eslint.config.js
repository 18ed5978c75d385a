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
    files: ["src/views/**", "src/stores/**", "src/components/**", "src/lib/**"],
    rules: { "no-restricted-imports": ["error", bridgeImports] },
  },
);
