import { defineConfig } from "vitest/config";

// Unit tests of the page's pure rules, in Node with the platform mocked.
export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    setupFiles: ["tests/setup.ts"],
    environment: "node",
  },
});
