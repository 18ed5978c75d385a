// Roving focus over a list of rows: the list is one stop of the Tab key, the
// row at the focused index is that stop (tabIndex 0, every other row -1), and
// the arrow keys, Home and End move the index, bring the row into sight and
// focus it once it is drawn. The index lives in state, and rows are found by
// their `data-roving-index`, so a virtualised list works: it scrolls with
// `scrollToIndex` and keeps the focused row drawn (`keepIndexInRange`).
import { defaultRangeExtractor, type Range } from "@tanstack/react-virtual";
import { useEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";

// The index a key moves to in a list of `count` rows, or null when the key
// does not move (or the list is empty).
export function nextRovingIndex(key: string, index: number, count: number, page = 10): number | null {
  if (count <= 0) return null;
  const at = Math.min(Math.max(index, 0), count - 1);
  switch (key) {
    case "ArrowDown":
      return Math.min(at + 1, count - 1);
    case "ArrowUp":
      return Math.max(at - 1, 0);
    case "PageDown":
      return Math.min(at + page, count - 1);
    case "PageUp":
      return Math.max(at - page, 0);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

// A virtualiser's range with the focused row added, so that the focused
// element is not dropped while it scrolls out of sight.
export function keepIndexInRange(range: number[], index: number): number[] {
  if (index < 0 || range.includes(index)) return range;
  return [...range, index].sort((a, b) => a - b);
}

// The `rangeExtractor` of a virtualiser whose row `index` has the focus.
export const rangeKeeping = (index: number) => (range: Range) => keepIndexInRange(defaultRangeExtractor(range), index);

// Focuses `selector` inside `container` once it is there (a virtualised list
// draws a row a frame or two after it was scrolled to); gives up after a few frames.
export function focusWhenDrawn(container: RefObject<HTMLElement | null>, selector: string, scroll: boolean): () => void {
  let frame = 0;
  let tries = 0;
  const attempt = () => {
    const el = container.current?.querySelector<HTMLElement>(selector);
    if (el) {
      el.focus({ preventScroll: !scroll });
      if (scroll) el.scrollIntoView({ block: "nearest" });
      return;
    }
    if (++tries < 12) frame = requestAnimationFrame(attempt);
  };
  attempt();
  return () => cancelAnimationFrame(frame);
}

export interface RovingFocus {
  // the focused index, within the list (-1 for an empty list)
  index: number;
  rowProps: (i: number) => { "data-roving-index": number; tabIndex: number; onFocus: () => void };
  onKeyDown: (e: KeyboardEvent) => void;
  // moves the focus to row `i` (scrolled into sight)
  focusRow: (i: number) => void;
}

export function useRovingFocus(
  count: number,
  container: RefObject<HTMLElement | null>,
  scrollToIndex?: (i: number) => void,
): RovingFocus {
  const [stored, setStored] = useState(0);
  const index = count === 0 ? -1 : Math.min(stored, count - 1);
  const pending = useRef<number | null>(null);
  const [request, setRequest] = useState(0);

  useEffect(() => {
    if (pending.current === null || count === 0) return;
    // The list may have become shorter (a row went to another group).
    const i = Math.min(pending.current, count - 1);
    pending.current = null;
    return focusWhenDrawn(container, `[data-roving-index="${i}"]`, scrollToIndex === undefined);
  }, [request, container, scrollToIndex, count]);

  const focusRow = (i: number) => {
    setStored(i);
    pending.current = i;
    scrollToIndex?.(i);
    setRequest((n) => n + 1);
  };
  return {
    index,
    rowProps: (i) => ({ "data-roving-index": i, tabIndex: i === index ? 0 : -1, onFocus: () => setStored(i) }),
    onKeyDown: (e) => {
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      // Keys typed in a control inside a row are that control's.
      if (!(e.target as HTMLElement).hasAttribute("data-roving-index")) return;
      const next = nextRovingIndex(e.key, index, count);
      if (next === null) return;
      e.preventDefault();
      focusRow(next);
    },
    focusRow,
  };
}
