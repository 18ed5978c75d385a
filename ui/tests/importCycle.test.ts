// The lint rule against import circles, run by ESLint over small module
// folders written for each case (the page's own sources are linted by `npm run lint`).
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { ESLint } from "eslint";
import tseslint from "typescript-eslint";
import { afterEach, describe, expect, test } from "vitest";
// @ts-expect-error: the rule is plain JavaScript without declarations
import noImportCycle from "../eslint/noImportCycle.js";

const dirs: string[] = [];
afterEach(() => {
  for (const d of dirs.splice(0)) rmSync(d, { recursive: true, force: true });
});

// Lints the files of a module folder with the rule alone; answers the
// messages per file, sorted by file name.
async function circles(files: Record<string, string>): Promise<Record<string, string[]>> {
  const dir = mkdtempSync(join(tmpdir(), "quarn-cycle-"));
  dirs.push(dir);
  for (const [name, text] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), text);
  }
  const eslint = new ESLint({
    cwd: dir,
    overrideConfigFile: true,
    overrideConfig: [
      {
        files: ["**/*.ts", "**/*.tsx"],
        languageOptions: { parser: tseslint.parser },
        plugins: { quarn: { rules: { "no-import-cycle": noImportCycle } } },
        rules: { "quarn/no-import-cycle": "error" },
      },
    ],
  });
  const results = await eslint.lintFiles(Object.keys(files).filter((f) => /\.tsx?$/.test(f)));
  const found: Record<string, string[]> = {};
  for (const r of results.sort((a, b) => a.filePath.localeCompare(b.filePath)))
    if (r.messages.length > 0) found[r.filePath.slice(dir.length + 1)] = r.messages.map((m) => m.message);
  return found;
}

describe("import circles", () => {
  test("a circle through type-only imports is reported in each of its files", async () => {
    expect(
      await circles({
        "contract/commands.ts": 'import type { Channel } from "../platform/core";\nexport type Arg = Channel;\n',
        "platform/core.ts": 'import type { Arg } from "../contract/commands";\nexport class Channel {}\nexport type A = Arg;\n',
      }),
    ).toStrictEqual({
      "contract/commands.ts": ["Import circle: commands.ts → ../platform/core.ts → commands.ts"],
      "platform/core.ts": ["Import circle: core.ts → ../contract/commands.ts → core.ts"],
    });
  });

  test("a longer circle, through a re-export and an index, names its whole route", async () => {
    expect(
      await circles({
        "a.ts": 'import { b } from "./b";\nexport const a = () => b;\n',
        "b.ts": 'export * from "./stores";\n',
        "stores/index.ts": 'export { c as b } from "./c";\n',
        "stores/c.tsx": 'import { a } from "../a";\nexport const c = () => a;\n',
      }),
    ).toStrictEqual({
      "a.ts": ["Import circle: a.ts → b.ts → stores/index.ts → stores/c.tsx → a.ts"],
      "b.ts": ["Import circle: b.ts → stores/index.ts → stores/c.tsx → a.ts → b.ts"],
      "stores/c.tsx": ["Import circle: c.tsx → ../a.ts → ../b.ts → index.ts → c.tsx"],
      "stores/index.ts": ["Import circle: index.ts → c.tsx → ../a.ts → ../b.ts → index.ts"],
    });
  });

  test("a lazily loaded chunk, packages, assets and a chain without return are no circle", async () => {
    expect(
      await circles({
        "frame.ts": 'import { view } from "./view";\nimport "./style.css";\nimport { create } from "zustand";\nexport const load = () => import("./lazy");\nexport const v = [view, create];\n',
        "lazy.ts": 'import { load } from "./frame";\nexport const again = load;\n',
        "view.ts": 'import { rule } from "./rule";\nexport const view = rule;\n',
        "rule.ts": "export const rule = 1;\n",
        "style.css": "",
      }),
    ).toStrictEqual({});
  });
});
