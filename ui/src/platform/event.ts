import type { EventMap, EventName } from "../contract/events";
import { bridge } from "./bridge";
import { invokeRaw as invoke } from "./core";

export type UnlistenFn = () => void;
export interface Event<T> {
  event: string;
  payload: T;
}

// Subscribes to a named event; resolves once the host has the registration.
export async function listen<E extends EventName>(
  event: E,
  handler: (e: Event<EventMap[E]>) => void,
): Promise<UnlistenFn> {
  const id = bridge.addEventHandler(event, (payload) => handler({ event, payload: payload as EventMap[E] }));
  try {
    await invoke("plugin:event|listen", { event, handler: id });
  } catch (e) {
    bridge.removeEventHandler(event, id);
    throw e;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    bridge.removeEventHandler(event, id);
    invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
  };
}

export async function once<E extends EventName>(
  event: E,
  handler: (e: Event<EventMap[E]>) => void,
): Promise<UnlistenFn> {
  const un = await listen(event, (e) => {
    un();
    handler(e);
  });
  return un;
}
