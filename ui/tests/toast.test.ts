// The notices' copy action and the job pattern.
import { beforeEach, describe, expect, test, vi } from "vitest";

const shown: { message: unknown; options: unknown }[] = [];
vi.mock("sonner", () => {
  const toast = (message: unknown, options?: unknown) => void shown.push({ message, options });
  return { toast: Object.assign(toast, { success: toast, error: toast, info: toast, warning: toast, loading: toast, message: toast }) };
});

const { noticeOptions, copyToClipboard } = await import("../src/lib/toast");

beforeEach(() => {
  shown.length = 0;
});

describe("the copy action of a notice", () => {
  test.each<[string, unknown, Record<string, unknown>, string | null]>([
    ["a text notice copies its text", "保存失败: disk full", {}, "保存失败: disk full"],
    ["copyValue wins over the text", "失败", { copyValue: "details" }, "details"],
    ["a notice that is not text has no copy", { el: 1 }, {}, null],
    ["…unless it has a copyValue", { el: 1 }, { copyValue: "v" }, "v"],
    ["hideCopy hides it", "x", { hideCopy: true }, null],
  ])("%s", (_n, message, options, copies) => {
    const o = noticeOptions(message as string, options) as { action?: { label: string }; hideCopy?: unknown; copyValue?: unknown };
    expect("hideCopy" in o || "copyValue" in o).toBe(false);
    if (copies === null) expect(o.action).toBeUndefined();
    else expect(o.action?.label).toBe("复制");
  });

  test("the caller's own action replaces the copy action; other options pass", () => {
    const action = { label: "重试", onClick: () => {} };
    expect(noticeOptions("x", { action, duration: 9000 })).toStrictEqual({ action, duration: 9000 });
  });

  test("copying writes the clipboard, then says so briefly; a failed write shows nothing", async () => {
    const written: string[] = [];
    let fail = false;
    vi.stubGlobal("navigator", {
      clipboard: { writeText: async (t: string) => (fail ? Promise.reject(new Error("denied")) : void written.push(t)) },
    });
    await copyToClipboard("abc");
    expect(written).toStrictEqual(["abc"]);
    expect(shown).toStrictEqual([{ message: "已复制到剪贴板", options: { duration: 1200 } }]);
    fail = true;
    await copyToClipboard("def");
    expect(shown).toHaveLength(1);
  });
});

const { EventJob } = await import("../src/commands/job");

describe("EventJob", () => {
  test("subscribes to every event before invoking; releases on the final event", async () => {
    const log: string[] = [];
    const sub = (name: string) => async () => {
      log.push(`sub ${name}`);
      return () => log.push(`unsub ${name}`);
    };
    const job = new EventJob();
    await job.run([sub("a"), sub("b")], async () => void log.push("invoke"), () => log.push("fail"));
    expect(log).toStrictEqual(["sub a", "sub b", "invoke"]);
    expect(job.active).toBe(true);
    job.release();
    expect(log.slice(3)).toStrictEqual(["unsub a", "unsub b"]);
    expect(job.active).toBe(false);
  });

  test("a new run first drops the subscriptions of an earlier run", async () => {
    let live = 0;
    const sub = async () => {
      live++;
      return () => void live--;
    };
    const job = new EventJob();
    await job.run([sub, sub], async () => {}, () => {});
    await job.run([sub, sub], async () => {}, () => {});
    expect(live).toBe(2);
  });

  test("a failed invoke reports its text and leaves no subscription", async () => {
    let live = 0;
    const failures: string[] = [];
    const job = new EventJob();
    await job.run(
      [async () => (live++, () => void live--)],
      async () => Promise.reject("已有编译任务正在运行"),
      (t) => failures.push(t),
    );
    expect(failures).toStrictEqual(["已有编译任务正在运行"]);
    expect(live).toBe(0);
  });

  test("a failed registration invokes nothing", async () => {
    let invoked = false;
    let live = 0;
    const failures: string[] = [];
    await new EventJob().run(
      [async () => (live++, () => void live--), async () => Promise.reject(new Error("no bridge"))],
      async () => void (invoked = true),
      (t) => failures.push(t),
    );
    expect([invoked, live, failures]).toStrictEqual([false, 0, ["no bridge"]]);
  });
});
