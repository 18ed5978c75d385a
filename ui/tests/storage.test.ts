import { describe, expect, it, vi } from "vitest";
import { mergeCopies, type StoredCopy } from "../src/stores/storage";

const copy = (values: Record<string, string | null>, written: Record<string, number> = {}): StoredCopy => ({
  values,
  written,
});
const none = copy({});
const K = "quarn-studio:theme";

// The page's copy of its settings against the host's at start: per key, the
// one written later wins, so an origin that was left behind never pushes its
// older settings over a change made on another port.
describe("mergeCopies", () => {
  const rows: { name: string; page: StoredCopy; host: StoredCopy; take: StoredCopy; send: StoredCopy }[] = [
    {
      name: "the host's newer copy is taken",
      page: copy({ [K]: "light" }, { [K]: 1000 }),
      host: copy({ [K]: "dark" }, { [K]: 2000 }),
      take: copy({ [K]: "dark" }, { [K]: 2000 }),
      send: none,
    },
    {
      name: "the page's newer copy is sent",
      page: copy({ [K]: "dark" }, { [K]: 3000 }),
      host: copy({ [K]: "light" }, { [K]: 2000 }),
      take: none,
      send: copy({ [K]: "dark" }, { [K]: 3000 }),
    },
    {
      name: "a newer removal on the host removes the page's entry",
      page: copy({ [K]: "light" }, { [K]: 1000 }),
      host: copy({}, { [K]: 2000 }),
      take: copy({ [K]: null }, { [K]: 2000 }),
      send: none,
    },
    {
      name: "an origin without the entry takes it, time unknown or not",
      page: none,
      host: copy({ [K]: "light" }),
      take: copy({ [K]: "light" }, { [K]: 0 }),
      send: none,
    },
    {
      name: "entries kept before times were: the page's own stays and goes to the host",
      page: copy({ [K]: "dark" }),
      host: copy({ [K]: "light" }),
      take: none,
      send: copy({ [K]: "dark" }, { [K]: 0 }),
    },
    {
      name: "the same copy on both sides: nothing moves",
      page: copy({ [K]: "dark" }, { [K]: 5 }),
      host: copy({ [K]: "dark" }, { [K]: 5 }),
      take: none,
      send: none,
    },
    {
      name: "an entry the host never had is sent",
      page: copy({ [K]: "dark" }, { [K]: 5 }),
      host: none,
      take: none,
      send: copy({ [K]: "dark" }, { [K]: 5 }),
    },
  ];
  for (const row of rows)
    it(row.name, () => {
      expect(mergeCopies(row.page, row.host)).toEqual({ take: row.take, send: row.send });
    });
});

// The start takes the host's newer copy however long the busy host takes to
// answer (here longer than the page once waited), never keeping the older
// copy of its origin.
describe("the carry-over at start", () => {
  it("waits for a slow host's newer copy", async () => {
    vi.resetModules();
    vi.stubGlobal("window", globalThis);
    localStorage.clear();
    localStorage.setItem(K, "light");
    localStorage.setItem("quarn-studio:storage-written", JSON.stringify({ [K]: 1000 }));
    const sent: unknown[] = [];
    vi.doMock("../src/platform", () => ({
      invokeRaw: (cmd: string, args: unknown) => {
        if (cmd !== "plugin:storage|load") return Promise.resolve(sent.push(args));
        return new Promise((resolve) => setTimeout(() => resolve({ [K]: "dark", "@written": { [K]: 2000 } }), 2500));
      },
    }));
    try {
      await import("../src/stores/storage");
      expect(localStorage.getItem(K)).toBe("dark");
      expect(JSON.parse(localStorage.getItem("quarn-studio:storage-written") ?? "{}")).toStrictEqual({ [K]: 2000 });
      expect(sent).toStrictEqual([]);
    } finally {
      vi.doUnmock("../src/platform");
      vi.unstubAllGlobals();
      localStorage.clear();
    }
  });
});
