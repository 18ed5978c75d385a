// Keys typed before the element meant to take them could: the frame's
// type-ahead keeps them and hands them over in one event once that element
// is there and has the focus. A text field takes them from the type-ahead
// itself; any other element that can take typing (the source editor) listens
// for the event on its own element and types them in order.

import { toDisposable, type Disposable } from "./disposable";

// One kept key: a character, or the name of a key (`KeyboardEvent.key`) of
// `EDITING_KEYS`.
export type HeldKey = string;

// The keys other than characters that the source editor takes when kept,
// as it would have taken them pressed.
export const EDITING_KEYS: ReadonlySet<string> = new Set(["Backspace", "Delete", "Enter", "Tab"]);

const HELD_KEYS_EVENT = "quarn:held-keys";

// Hands `keys` to `el`; answers whether a listener took them.
export function handOverKeys(el: Element, keys: readonly HeldKey[]): boolean {
  return !el.dispatchEvent(new CustomEvent(HELD_KEYS_EVENT, { detail: keys, cancelable: true }));
}

// Calls `take` with the keys handed to `el` when `hasFocus()` says the
// taker has the focus, until disposed. The keys are typed once: the first
// taker with the focus takes them.
export function onHeldKeys(el: Element, take: (keys: readonly HeldKey[]) => void, hasFocus: () => boolean): Disposable {
  const listener = (e: Event) => {
    if (e.defaultPrevented || !hasFocus()) return;
    e.preventDefault();
    take((e as CustomEvent<readonly HeldKey[]>).detail);
  };
  el.addEventListener(HELD_KEYS_EVENT, listener);
  return toDisposable(() => el.removeEventListener(HELD_KEYS_EVENT, listener));
}
