import { defineConfig } from "vitest/config";

// Unit tests of the page's pure rules, in Node with the platform mocked.
// A test's first import of a view loads its modules (pdf.js, the stores and
// their dependencies), which takes seconds on a busy machine: the limits
// leave room for that; a test that checks a time sets its own.
export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    setupFiles: ["tests/setup.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
