// Lint rule: no module of the page reaches itself through its static
// imports. Type-only imports count too (a circle of types is still a circle
// of the layout); `import()` does not, as it loads a chunk of its own later.
// The graph is read with TypeScript's own parser and module resolution, so
// it resolves exactly as the compiler does.
import fs from "node:fs";
import path from "node:path";
import ts from "typescript";

const compilerOptions = {
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  jsx: ts.JsxEmit.ReactJSX,
  allowJs: false,
};

// The module specifiers of a text's static imports and re-exports.
export function staticImports(fileName, text) {
  const source = ts.createSourceFile(fileName, text, ts.ScriptTarget.Latest, false);
  const specifiers = [];
  for (const s of source.statements) {
    if ((ts.isImportDeclaration(s) || ts.isExportDeclaration(s)) && s.moduleSpecifier && ts.isStringLiteral(s.moduleSpecifier))
      specifiers.push(s.moduleSpecifier.text);
    else if (ts.isImportEqualsDeclaration(s) && ts.isExternalModuleReference(s.moduleReference)) {
      const e = s.moduleReference.expression;
      if (ts.isStringLiteral(e)) specifiers.push(e.text);
    }
  }
  return specifiers;
}

// The source file a specifier names, or null for packages, assets and
// whatever does not resolve.
export function resolveImport(specifier, fromFile) {
  const { resolvedModule: m } = ts.resolveModuleName(specifier, fromFile, compilerOptions, ts.sys);
  if (!m || m.isExternalLibraryImport || m.extension === ts.Extension.Dts) return null;
  return path.resolve(m.resolvedFileName);
}

// Files read from disk, kept while their modification time stays.
const cache = new Map();
function importsOf(file) {
  let stat;
  try {
    stat = fs.statSync(file);
  } catch {
    return [];
  }
  const hit = cache.get(file);
  if (hit && hit.mtimeMs === stat.mtimeMs) return hit.targets;
  const text = fs.readFileSync(file, "utf8");
  const targets = [...new Set(staticImports(file, text).map((s) => resolveImport(s, file)).filter((t) => t !== null))];
  cache.set(file, { mtimeMs: stat.mtimeMs, targets });
  return targets;
}

// The shortest route from `start` back to `file` (both included), or null.
export function routeBack(start, file, imports = importsOf) {
  const previous = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const at = queue.shift();
    for (const next of imports(at)) {
      if (next === file) {
        const route = [file];
        for (let p = at; p !== null; p = previous.get(p)) route.unshift(p);
        return route;
      }
      if (!previous.has(next)) {
        previous.set(next, at);
        queue.push(next);
      }
    }
  }
  return null;
}

export default {
  meta: {
    type: "problem",
    docs: { description: "Forbid import circles, type-only imports included" },
    schema: [],
    messages: { circle: "Import circle: {{route}}" },
  },
  create(context) {
    const file = path.resolve(context.physicalFilename);
    const base = path.dirname(file);
    const check = (node) => {
      if (!node.source || typeof node.source.value !== "string") return;
      const target = resolveImport(node.source.value, file);
      if (target === null || target === file) return;
      const route = routeBack(target, file);
      if (route === null) return;
      const shown = [file, ...route].map((f) => path.relative(base, f) || path.basename(f));
      context.report({ node, messageId: "circle", data: { route: shown.join(" → ") } });
    };
    return { ImportDeclaration: check, ExportNamedDeclaration: check, ExportAllDeclaration: check };
  },
};
