// Keys typed right after a shortcut that shows a view with a text field
// belong in that field, also while the view is still on its way (its chunk
// loading, its first render suspended): until the field is there, the
// characters typed (and Backspace) are kept from the page and put into the
// field when it comes, as if typed there. A key that is no text (Enter, an
// arrow, another shortcut) ends the keeping and goes on as usual; what was
// kept still goes into the field. A pointer press elsewhere, a newer request
// or the time limit drop it all.
import { DisposableStore, hold, holdTimeout, toDisposable, type Disposable } from "../../lib/disposable";

export const TYPE_AHEAD_LIMIT_MS = 10_000;

export interface TypeAhead extends Disposable {
  // Focuses the field `selector` finds, its text selected (typing replaces
  // it), now or as soon as it is there.
  focusField(selector: string): void;
}

type Field = HTMLInputElement | HTMLTextAreaElement;

const MODIFIERS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock", "OS", "Fn"]);

// What a key press types: its character, "\b" for Backspace, null for a key
// that types nothing (commands end the keeping), undefined for a modifier
// alone (it changes nothing).
export function typedBy(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey">): string | null | undefined {
  if (MODIFIERS.has(e.key)) return undefined;
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  if (e.key === "Backspace") return "\b";
  return [...e.key].length === 1 ? e.key : null;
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

export function createTypeAhead(win: Window = window, limitMs = TYPE_AHEAD_LIMIT_MS): TypeAhead {
  let pending: DisposableStore | null = null;
  const cancel = () => {
    pending?.dispose();
    pending = null;
  };

  return {
    focusField(selector) {
      cancel();
      const doc = win.document;
      const find = () => doc.querySelector<Field>(selector);
      let typed = "";
      const deliver = (field: Field) => {
        cancel();
        field.focus();
        field.select();
        if (typed) typeInto(field, typed);
      };
      const now = find();
      if (now) {
        deliver(now);
        return;
      }

      const owned = new DisposableStore();
      pending = owned;
      const keys = owned.add(new DisposableStore());
      const onKey = (e: KeyboardEvent) => {
        if (e.isComposing) return;
        const text = typedBy(e);
        if (text === undefined) return;
        const field = find();
        if (text === null) {
          keys.dispose();
          if (field) deliver(field);
          return;
        }
        // The field has come and has the key itself.
        if (field && e.target === field) {
          deliver(field);
          return;
        }
        e.preventDefault();
        e.stopPropagation();
        typed = text === "\b" ? [...typed].slice(0, -1).join("") : typed + text;
        if (field) deliver(field);
      };
      win.addEventListener("keydown", onKey, true);
      keys.add(hold("the type-ahead's key listener"));
      keys.add(toDisposable(() => win.removeEventListener("keydown", onKey, true)));

      const observer = new MutationObserver(() => {
        const field = find();
        if (field) deliver(field);
      });
      observer.observe(doc.documentElement, { childList: true, subtree: true });
      owned.add(hold("the type-ahead's field observer"));
      owned.add(toDisposable(() => observer.disconnect()));

      const onPointer = () => cancel();
      win.addEventListener("pointerdown", onPointer, true);
      owned.add(toDisposable(() => win.removeEventListener("pointerdown", onPointer, true)));
      owned.add(holdTimeout("the type-ahead's time limit", cancel, limitMs));
    },
    dispose: cancel,
  };
}
