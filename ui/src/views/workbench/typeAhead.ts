// Keys typed right after an action that moves the focus to something still
// on its way (a view's field while its chunk loads or its first render is
// suspended) belong there: until it is there, the keys it takes (characters,
// and the editing keys it names) are kept from the page and handed to it
// when it comes, as if typed there. A key it does not take (an arrow,
// another shortcut) ends the keeping and goes on as usual; what was kept
// still goes in. A pointer press elsewhere, a newer request or the time
// limit drop it all.
import { DisposableStore, hold, holdTimeout, toDisposable, type Disposable } from "../../lib/disposable";

// One kept key: a character, or the name of a key (`KeyboardEvent.key`) the
// target takes.
export type HeldKey = string;

export const TYPE_AHEAD_LIMIT_MS = 10_000;

// What the kept keys are for.
interface KeyTarget {
  // The element that takes them, once it is there and can; else null.
  find(): HTMLElement | null;
  // The names of the keys other than characters that it takes.
  readonly keys: ReadonlySet<string>;
  // Gives `el` the kept keys, in order, and the focus if it has it not.
  take(el: HTMLElement, keys: readonly HeldKey[]): void;
}

export interface TypeAhead extends Disposable {
  // Focuses the text field `selector` finds, its text selected (typing
  // replaces it), now or as soon as it is there.
  focusField(selector: string): Disposable;
}

type Field = HTMLInputElement | HTMLTextAreaElement;

const MODIFIERS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock", "OS", "Fn"]);
// Keys that Shift changes nothing on.
const SHIFT_ALIKE = new Set(["Backspace", "Enter"]);
const FIELD_KEYS: ReadonlySet<string> = new Set(["Backspace"]);

// What a key press types for a target taking `keys`: its character or its
// name, null for a key that it does not take (commands end the keeping),
// undefined for a modifier alone (it changes nothing).
export function typedBy(
  e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">,
  keys: ReadonlySet<string> = FIELD_KEYS,
): HeldKey | null | undefined {
  if (MODIFIERS.has(e.key)) return undefined;
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  if ([...e.key].length === 1) return e.key;
  return keys.has(e.key) && (!e.shiftKey || SHIFT_ALIKE.has(e.key)) ? e.key : null;
}

// The text kept keys leave in an empty field: characters, each Backspace
// taking the last one back.
export function fieldText(keys: readonly HeldKey[]): string {
  const chars: string[] = [];
  for (const key of keys) {
    if (key === "Backspace") chars.pop();
    else chars.push(key);
  }
  return chars.join("");
}

// `text` typed into `field` at its selection, as the user's typing would:
// the value set through the element's own setter (so that React sees a
// change) and an input event.
function typeInto(field: Field, text: string) {
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  const next = field.value.slice(0, start) + text + field.value.slice(end);
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), "value")?.set;
  if (setter) setter.call(field, next);
  else field.value = next;
  field.setSelectionRange(start + text.length, start + text.length);
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

// The text field `selector` finds: focused, its text selected, the kept
// characters typed over it.
function fieldTarget(doc: Document, selector: string): KeyTarget {
  return {
    find: () => doc.querySelector<Field>(selector),
    keys: FIELD_KEYS,
    take(el, keys) {
      const field = el as Field;
      field.focus();
      field.select();
      const text = fieldText(keys);
      if (text) typeInto(field, text);
    },
  };
}

export function createTypeAhead(win: Window = window, limitMs = TYPE_AHEAD_LIMIT_MS): TypeAhead {
  let pending: DisposableStore | null = null;
  const cancel = () => {
    pending?.dispose();
    pending = null;
  };

  // Keeps the keys typed until `target` is there and hands them to it; the
  // answer drops the keeping if it still goes on.
  const holdFor = (target: KeyTarget): Disposable => {
    cancel();
    const held: HeldKey[] = [];
    // Handed over once: whatever comes first (a key, a change of the page
    // or of the focus) delivers, and nothing is typed twice.
    let delivered = false;
    const deliver = (el: HTMLElement) => {
      if (delivered) return;
      delivered = true;
      cancel();
      target.take(el, held.splice(0));
    };
    const now = target.find();
    if (now) {
      deliver(now);
      return toDisposable(() => {});
    }

    const owned = new DisposableStore();
    pending = owned;
    const keys = owned.add(new DisposableStore());
    const onKey = (e: KeyboardEvent) => {
      if (e.isComposing) return;
      const key = typedBy(e, target.keys);
      if (key === undefined) return;
      const el = target.find();
      if (key === null) {
        keys.dispose();
        if (el) deliver(el);
        return;
      }
      // It has come and has the key itself.
      if (el && e.target instanceof Node && el.contains(e.target)) {
        deliver(el);
        return;
      }
      e.preventDefault();
      e.stopPropagation();
      held.push(key);
      if (el) deliver(el);
    };
    win.addEventListener("keydown", onKey, true);
    keys.add(hold("the type-ahead's key listener"));
    keys.add(toDisposable(() => win.removeEventListener("keydown", onKey, true)));

    // It comes with a change of the page or of the focus.
    const look = () => {
      const el = target.find();
      if (el) deliver(el);
    };
    const observer = new MutationObserver(look);
    observer.observe(win.document.documentElement, { childList: true, subtree: true });
    owned.add(hold("the type-ahead's observer"));
    owned.add(toDisposable(() => observer.disconnect()));
    win.addEventListener("focusin", look, true);
    owned.add(toDisposable(() => win.removeEventListener("focusin", look, true)));

    const onPointer = () => cancel();
    win.addEventListener("pointerdown", onPointer, true);
    owned.add(toDisposable(() => win.removeEventListener("pointerdown", onPointer, true)));
    owned.add(holdTimeout("the type-ahead's time limit", cancel, limitMs));
    return toDisposable(() => {
      if (pending === owned) cancel();
    });
  };

  return {
    focusField: (selector) => holdFor(fieldTarget(win.document, selector)),
    dispose: cancel,
  };
}
