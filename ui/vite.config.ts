import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The build output is embedded into the program (compressed) by CMake; the
// output folder is chosen there with --outDir.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  // The application's version (CMake's project version; src/version.ts).
  define: { __QUARN_VERSION__: JSON.stringify(process.env.QUARN_VERSION ?? "dev") },
  build: {
    target: "es2022",
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
  },
  server: { port: 1449, strictPort: true },
});
