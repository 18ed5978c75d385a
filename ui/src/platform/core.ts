import { bridge } from "./bridge";

export type InvokeArgs = Record<string, unknown>;

// Calls a back-end command (or a shell operation, "plugin:<module>|<op>") by name.
// Rejects with the back end's message string.
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return bridge.invoke<T>(cmd, args);
}

// A per-call stream of records from the back end, delivered once each and in order.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  private ended = false;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.id = bridge.registerChannel(
      (m) => this.onmessage(m as T),
      () => {
        this.ended = true;
      },
    );
  }

  get closed(): boolean {
    return this.ended;
  }

  toJSON() {
    return { __channel__: this.id };
  }
}
