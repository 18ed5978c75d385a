import fs from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type IndexHtmlTransformContext, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The build output is embedded into the program (compressed) by CMake; the
// output folder is chosen there with --outDir.
//
// Development: `quarn-studio --headless --dev-origin http://localhost:1449`
// prints the bridge's address; `QUARN_BRIDGE=http://127.0.0.1:PORT npm run dev`
// serves the page with hot reload and passes the bridge's WebSocket and file
// requests on to the running program.
const bridge = process.env.QUARN_BRIDGE;

// pdf.js's files served with the page at fixed addresses under /pdfjs/ (the
// legacy build, which runs in both Chromium and WebKitGTK): its worker, which
// the preview starts as a module worker, and the predefined CMaps and the
// standard fonts' data, which documents that rely on them (CID fonts with a
// predefined CMap, as TeX Live's Chinese fonts; fonts that are not embedded)
// need for their text to be drawn.
const PDFJS_DIR = fileURLToPath(new URL("./node_modules/pdfjs-dist/", import.meta.url));
const PDFJS_ASSETS: { url: string; file: string }[] = [
  { url: "/pdfjs/pdf.worker.min.mjs", file: "legacy/build/pdf.worker.min.mjs" },
  ...["cmaps", "standard_fonts"].flatMap((dir) =>
    fs
      .readdirSync(PDFJS_DIR + dir)
      .sort()
      .map((name) => ({ url: `/pdfjs/${dir}/${name}`, file: `${dir}/${name}` })),
  ),
];
function pdfjsAssets(): Plugin {
  return {
    name: "quarn-pdfjs-assets",
    configureServer(server) {
      const byUrl = new Map(PDFJS_ASSETS.map((a) => [a.url, a.file]));
      server.middlewares.use((req, res, next) => {
        const file = byUrl.get((req.url ?? "").split("?")[0]);
        if (!file) return next();
        res.setHeader("Content-Type", file.endsWith(".mjs") ? "text/javascript" : "application/octet-stream");
        res.end(fs.readFileSync(PDFJS_DIR + file));
      });
    },
    generateBundle() {
      for (const a of PDFJS_ASSETS) this.emitFile({ type: "asset", fileName: a.url.slice(1), source: fs.readFileSync(PDFJS_DIR + a.file) });
    },
  };
}
// What the page shows at start beyond its first chunk, asked for by the page
// itself so that it loads beside that chunk rather than after it has run: the
// chunks of the explorer (the side panel's view at start) and of the title
// bar's menus, which the page loads lazily, with the chunks they import, and
// the Latin subset of the interface font.
const START_CHUNKS = ["/src/views/explorer/index.tsx", "/src/views/workbench/MenuBar.tsx"];
const START_FONT = /inter-latin-wght-normal-[\w-]+\.woff2$/;
function startPreloads(): Plugin {
  return {
    name: "quarn-start-preloads",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html: string, ctx: IndexHtmlTransformContext) {
        const bundle = ctx.bundle;
        if (!bundle) return [];
        const files = new Set<string>();
        const add = (name: string) => {
          const chunk = bundle[name];
          if (!chunk || chunk.type !== "chunk" || files.has(name) || chunk.isEntry) return;
          files.add(name);
          chunk.imports.forEach(add);
        };
        for (const chunk of Object.values(bundle))
          if (chunk.type === "chunk" && START_CHUNKS.some((m) => chunk.facadeModuleId?.endsWith(m))) add(chunk.fileName);
        const font = Object.keys(bundle).find((name) => START_FONT.test(name));
        return [
          ...[...files].map((f) => ({ tag: "link", attrs: { rel: "modulepreload", crossorigin: true, href: `/${f}` }, injectTo: "head" as const })),
          ...(font
            ? [{ tag: "link", attrs: { rel: "preload", as: "font", type: "font/woff2", crossorigin: true, href: `/${font}` }, injectTo: "head" as const }]
            : []),
        ];
      },
    },
  };
}
const port = Number(process.env.QUARN_DEV_PORT ?? 1449);

export default defineConfig({
  plugins: [react(), tailwindcss(), pdfjsAssets(), startPreloads()],
  base: "/",
  // The application's version (CMake's project version; src/version.ts).
  define: { __QUARN_VERSION__: JSON.stringify(process.env.QUARN_VERSION ?? "dev") },
  build: {
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        // The chunk holding Monaco is named for it (its grouping stays Rollup's).
        chunkFileNames: (chunk) =>
          chunk.moduleIds.some((id) => id.includes("/node_modules/monaco-editor/esm/vs/editor/editor.api"))
            ? "assets/monaco-[hash].js"
            : "assets/[name]-[hash].js",
      },
    },
  },
  // Monaco's workers (editor, JSON) are modules built with the page.
  worker: { format: "es" },
  server: {
    port,
    strictPort: true,
    host: "localhost",
    proxy: bridge
      ? {
          "/ipc": { target: bridge, ws: true, changeOrigin: true },
          "/fs": { target: bridge, changeOrigin: true },
        }
      : undefined,
  },
});
