// What takes the focus once it is there, and so the keys typed until then
// (through the type-ahead), whatever asked for it: the field of a side view
// that comes into sight (its icon in the activity bar, its shortcut, the
// view a project remembers).
import { toDisposable, type Disposable } from "../../lib/disposable";
import { useActivityStore, type ActivityState, type StoredView } from "../../stores/activity";
import type { TypeAhead } from "./typeAhead";

export const SEARCH_INPUT_SELECTOR = "[data-search-input]";

// The side views whose field takes the focus when they are shown.
const VIEW_FIELDS: Partial<Record<StoredView, string>> = { search: SEARCH_INPUT_SELECTOR };

// The field of the side view in sight, if it has one.
export const fieldInSight = (s: Pick<ActivityState, "view" | "collapsed">): string | undefined =>
  s.collapsed ? undefined : VIEW_FIELDS[s.view];

export function followFocusTargets(typeAhead: TypeAhead): Disposable {
  return toDisposable(
    useActivityStore.subscribe((s, prev) => {
      const field = fieldInSight(s);
      if (field && field !== fieldInSight(prev)) typeAhead.focusField(field);
    }),
  );
}
