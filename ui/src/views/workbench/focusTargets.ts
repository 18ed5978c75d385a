// What takes the focus once it is there, and so the keys typed until then
// (through the type-ahead), whatever asked for it: the field of a side view
// that comes into sight (its icon in the activity bar, its shortcut, the
// view a project remembers), and the source editor of a file a line of
// which is asked for (a search hit), at that line.
import { DisposableStore, toDisposable, type Disposable } from "../../lib/disposable";
import { EDITING_KEYS } from "../../lib/heldKeys";
import { useActivityStore, type ActivityState, type StoredView } from "../../stores/activity";
import { useEditorStore } from "../../stores/editor";
import { focusedTarget, type TypeAhead } from "./typeAhead";

export const SEARCH_INPUT_SELECTOR = "[data-search-input]";

// The side views whose field takes the focus when they are shown.
const VIEW_FIELDS: Partial<Record<StoredView, string>> = { search: SEARCH_INPUT_SELECTOR };

// The field of the side view in sight, if it has one.
export const fieldInSight = (s: Pick<ActivityState, "view" | "collapsed">): string | undefined =>
  s.collapsed ? undefined : VIEW_FIELDS[s.view];

const sourceEditor = (path: string) => `[data-testid="source-editor"][data-path="${CSS.escape(path)}"]`;

export function followFocusTargets(typeAhead: TypeAhead): Disposable {
  const owned = new DisposableStore();
  owned.add(
    toDisposable(
      useActivityStore.subscribe((s, prev) => {
        const field = fieldInSight(s);
        if (field && field !== fieldInSight(prev)) typeAhead.focusField(field);
      }),
    ),
  );
  // A request withdrawn before the editor took it (the file did not open)
  // keeps nothing more.
  let editorHold: Disposable | null = null;
  owned.add(
    toDisposable(
      useEditorStore.subscribe((s, prev) => {
        const request = s.revealRequest;
        if (request === prev.revealRequest) return;
        editorHold?.dispose();
        editorHold = request ? typeAhead.holdFor(focusedTarget(document, sourceEditor(request.path), EDITING_KEYS)) : null;
      }),
    ),
  );
  return owned;
}
