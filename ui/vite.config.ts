import { defineConfig } from "vite";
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
const port = Number(process.env.QUARN_DEV_PORT ?? 1449);

export default defineConfig({
  plugins: [react(), tailwindcss()],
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
