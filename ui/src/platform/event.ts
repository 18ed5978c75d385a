import { bridge } from "./bridge";
import { invoke } from "./core";

export type UnlistenFn = () => void;
export interface Event<T> {
  event: string;
  payload: T;
}

// Subscribes to a named event; resolves once the host has the registration.
export async function listen<T>(event: string, handler: (e: Event<T>) => void): Promise<UnlistenFn> {
  const id = bridge.addEventHandler(event, (payload) => handler({ event, payload: payload as T }));
  try {
    await invoke("plugin:event|listen", { event, handler: id });
  } catch (e) {
    bridge.removeEventHandler(event, id);
    throw e;
  }
  return () => {
    bridge.removeEventHandler(event, id);
    invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
  };
}

export async function once<T>(event: string, handler: (e: Event<T>) => void): Promise<UnlistenFn> {
  const un = await listen<T>(event, (e) => {
    un();
    handler(e);
  });
  return un;
}
