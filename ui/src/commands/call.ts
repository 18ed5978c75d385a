// The one place where the page calls the back end: every command function of
// this folder goes through `call`, every event function through `subscribe`.
import type { AnswerOf, ArgsOf, CommandName } from "../contract/commands";
import type { EventMap, EventName } from "../contract/events";
import { invoke, listen, type UnlistenFn } from "../platform";

export type { UnlistenFn };

// The argument object as sent: optional arguments that were not given are
// left out, never sent as undefined or null.
export function compactArgs<A extends object>(args: A): A {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out as A;
}

export function call<C extends CommandName>(cmd: C, args: ArgsOf<C>): Promise<AnswerOf<C>> {
  return (invoke as (c: C, a: ArgsOf<C>) => Promise<AnswerOf<C>>)(cmd, compactArgs(args));
}

// Subscribes `handler` to one event (payload only); resolves to the
// unsubscribe operation once the host has the registration.
export function subscribe<E extends EventName>(event: E, handler: (payload: EventMap[E]) => void): Promise<UnlistenFn> {
  return listen(event, (e) => handler(e.payload));
}
