import { useEffect, useRef } from "react";

type Unsubscribe = () => void;

// An event subscription bound to a component's life: subscribes on mount,
// unsubscribes on unmount (also when the registration completes only after
// the component is gone). The handler may change between renders.
export function useSubscription<T>(
  subscribe: (handler: (payload: T) => void) => Promise<Unsubscribe>,
  handler: (payload: T) => void,
): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let gone = false;
    let un: Unsubscribe | undefined;
    subscribe((p) => latest.current(p)).then(
      (fn) => (gone ? fn() : (un = fn)),
      () => {},
    );
    return () => {
      gone = true;
      un?.();
    };
  }, [subscribe]);
}
