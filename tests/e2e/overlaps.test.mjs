// What covers what in the frame, in Chromium against `quarn-studio --headless
// --test-hooks`: the activity bar's badges beside their icons, notices beside
// the settings button and above the status bar, and 文档对比 highlighted only
// on the comparison tab; screenshots in both themes.
import assert from "node:assert/strict";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { ARTIFACTS, openProject, shot, startGuarded } from "./workspace.mjs";

// Area of the intersection of two rectangles {x, y, width, height}.
const overlap = (a, b) =>
  Math.max(0, Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x)) *
  Math.max(0, Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y));

describe("overlaps", () => {
  let app, browser, page, problems;

  before(async () => {
    ({ app, browser, page, problems } = await startGuarded());
    await openProject(page, app, { "main.tex": "\\documentclass{article}\n" });
    await page.getByTestId("comparison-strip").waitFor();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  // The notices' boxes once their animation has ended: the same in two
  // readings a frame apart (however long a busy machine takes to get there).
  const settledNotices = async () => {
    const boxes = () =>
      page.locator("[data-sonner-toast]").evaluateAll((els) =>
        els.map((e) => {
          const r = e.getBoundingClientRect();
          return { x: r.x, y: r.y, width: r.width, height: r.height };
        }),
      );
    let last = await boxes();
    for (const deadline = Date.now() + 60_000; Date.now() < deadline; ) {
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const now = await boxes();
      if (JSON.stringify(now) === JSON.stringify(last) && (await page.evaluate(() => [...document.querySelectorAll("[data-sonner-toast]")].every((e) => e.getAnimations({ subtree: true }).length === 0))))
        return now;
      last = now;
    }
    throw new Error(`the notices never settled: ${JSON.stringify(last)}`);
  };

  const stores = (fn, arg) =>
    page.evaluate(([fn, arg]) => new Function("s", "arg", `return (${fn})(s, arg)`)(window.__QUARN_TEST__.stores, arg), [fn.toString(), arg]);
  const setTheme = async (theme) => {
    const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
    if (dark !== (theme === "dark")) await page.getByRole("button", { name: theme === "dark" ? "切换到暗色" : "切换到亮色" }).click();
    await page.waitForFunction((d) => document.documentElement.classList.contains("dark") === d, theme === "dark");
  };

  // The badge's box, the button's, and the drawn part of the icon (the union
  // of the boxes of the icon's shapes, not of its 24 px frame).
  const badgeGeometry = (label) =>
    page.getByRole("button", { name: label, exact: true }).evaluate((button) => {
      const box = (e) => {
        const r = e.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      };
      const shapes = [...button.querySelector("svg").children].map(box);
      const x = Math.min(...shapes.map((s) => s.x));
      const y = Math.min(...shapes.map((s) => s.y));
      const right = Math.max(...shapes.map((s) => s.x + s.width));
      const bottom = Math.max(...shapes.map((s) => s.y + s.height));
      const badge = button.querySelector("[data-testid=badge]");
      return {
        button: box(button),
        icon: { x, y, width: right - x, height: bottom - y },
        badge: badge && box(badge),
        text: badge?.textContent,
      };
    });

  test("a badge of 999+ or 1 sits in its button's corner and leaves its icon visible", async () => {
    await stores((s) => {
      s.useActivityStore.getState().setScmBadge(123456);
      s.useActivityStore.getState().setSearchBadge(1);
    });
    for (const [label, text] of [
      ["源代码管理", "999+"],
      ["搜索", "1"],
    ]) {
      const g = await badgeGeometry(label);
      assert.equal(g.text, text);
      const { badge, button, icon } = g;
      assert.ok(badge.width >= 16 && badge.height >= 16, JSON.stringify(badge));
      assert.ok(
        badge.x >= button.x && badge.y >= button.y && badge.x + badge.width <= button.x + button.width,
        `the badge stays inside its button: ${JSON.stringify(g)}`,
      );
      const covered = overlap(badge, icon) / (icon.width * icon.height);
      assert.ok(covered <= 0.1, `${label}: the badge covers ${(covered * 100).toFixed(0)} % of the icon: ${JSON.stringify(g)}`);
    }
    for (const theme of ["dark", "light"]) {
      await setTheme(theme);
      await shot(page, `badges-${theme}`);
    }
  });

  test("notices stand clear of the settings button and the status bar; the button still takes a click", async () => {
    await page.evaluate(() => {
      const { toast } = window.__QUARN_TEST__;
      for (let i = 1; i <= 3; i++) toast.error(`第 ${i} 条较长的错误通知：编译失败，请查看输出面板中的详细信息 ${"x".repeat(i * 10)}`, { duration: 60000 });
    });
    await page.waitForFunction(() => document.querySelectorAll("[data-sonner-toast]").length === 3);
    const settings = page.getByRole("button", { name: "设置", exact: true });
    const [button, bar, notices] = await Promise.all([
      settings.boundingBox(),
      page.getByTestId("status-bar").boundingBox(),
      settledNotices(),
    ]);
    for (const n of notices) {
      assert.equal(overlap(n, button), 0, `a notice covers the settings button: ${JSON.stringify({ n, button })}`);
      assert.equal(overlap(n, bar), 0, `a notice covers the status bar: ${JSON.stringify({ n, bar })}`);
    }
    // Hovering expands the stack: still clear of the button.
    await page.locator("[data-sonner-toast]").first().hover();
    await page.waitForFunction(() => document.querySelector("[data-sonner-toast][data-expanded=true]") !== null);
    for (const n of await settledNotices())
      assert.equal(overlap(n, button), 0, `an expanded notice covers the settings button: ${JSON.stringify({ n, button })}`);
    for (const theme of ["dark", "light"]) {
      await setTheme(theme);
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(ARTIFACTS, `notices-beside-settings-${theme}.png`) });
    }
    await settings.click();
    assert.equal(await stores((s) => s.useUiStore.getState().viewMode), "settings");
    await stores((s) => s.useUiStore.getState().closeSettings());
    await page.evaluate(() => window.__QUARN_TEST__.toast.dismiss());
  });

  test("文档对比 is highlighted on the comparison tab, not on a result tab", async () => {
    const pressed = () =>
      Promise.all([
        page.getByTestId("activity-bar").getByRole("button", { name: "文档对比" }).getAttribute("aria-pressed"),
        page.getByTestId("comparison-strip").getByRole("button", { name: "文档对比" }).getAttribute("aria-pressed"),
      ]);
    await page.getByTestId("comparison-strip").getByRole("button", { name: "文档对比" }).click();
    await page.waitForFunction(() =>
      window.__QUARN_TEST__.stores.useEditorStore.getState().tabs.some((t) => t.kind === "diff-workflow"),
    );
    assert.deepEqual(await pressed(), ["true", "true"]);

    await stores((s) => {
      const marked = "\\documentclass{article}\n\\begin{document}\nNew.\n\\end{document}\n";
      const id = "diff-result:old→new:1";
      s.useEditorStore.getState().openDiffTab({
        id, path: id, name: "old → new", dirty: false, content: marked, savedContent: marked, language: "latex", kind: "diff-result",
        diffResult: { output: marked, parsedBlocks: [], stats: { insertBlocks: 0, deleteBlocks: 0, matchBlocks: 0 }, oldName: "old", newName: "new", options: {}, oldContent: "", newContent: "" },
      });
    });
    await page.getByTestId("diff-result").waitFor();
    assert.deepEqual(await pressed(), ["false", "false"]);
    for (const theme of ["dark", "light"]) {
      await setTheme(theme);
      await shot(page, `comparison-not-highlighted-on-result-${theme}`);
    }
    // Back on the comparison tab.
    await page.getByTestId("comparison-strip").getByRole("button", { name: "文档对比" }).click();
    await page.waitForFunction(() => {
      const s = window.__QUARN_TEST__.stores.useEditorStore.getState();
      return s.tabs.find((t) => t.id === s.activeTabId)?.kind === "diff-workflow";
    });
    assert.deepEqual(await pressed(), ["true", "true"]);
    await setTheme("dark");
    assert.deepEqual(problems, []);
  });
});
