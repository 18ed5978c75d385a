import { describe, expect, test } from "vitest";
import { handOverKeys, onHeldKeys } from "../src/lib/heldKeys";

// The element of the source editor may have more than one editor listening
// on it (one on its way out keeps the same model): kept keys are typed once,
// by the one that has the focus.
describe("kept keys handed to an element", () => {
  test("only a taker with the focus types them, and only the first", () => {
    const el = new EventTarget() as unknown as Element;
    const typed: string[] = [];
    const stale = onHeldKeys(el, (keys) => typed.push(`stale:${keys.join("")}`), () => false);
    const current = onHeldKeys(el, (keys) => typed.push(`current:${keys.join("")}`), () => true);
    const second = onHeldKeys(el, (keys) => typed.push(`second:${keys.join("")}`), () => true);
    expect(handOverKeys(el, ["a", "b"])).toBe(true);
    expect(typed).toStrictEqual(["current:ab"]);
    current.dispose();
    second.dispose();
    expect(handOverKeys(el, ["c"])).toBe(false);
    expect(typed).toStrictEqual(["current:ab"]);
    stale.dispose();
  });
});
