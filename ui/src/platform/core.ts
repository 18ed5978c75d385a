import type { AnswerOf, ArgsOf, ChannelRef, CommandName, UploadedTextRef } from "../contract/commands";
import { bridge } from "./bridge";

export type InvokeArgs = Record<string, unknown>;

// Calls a shell operation ("plugin:<module>|<op>") or any command by name.
// Rejects with the back end's message string.
export function invokeRaw<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return bridge.invoke<T>(cmd, args);
}

type ArgsParam<C extends CommandName> = object extends ArgsOf<C> ? [args?: ArgsOf<C>] : [args: ArgsOf<C>];

// Calls a back-end command of the contract; the argument object and the
// answer are typed by the command's name.
export function invoke<C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<AnswerOf<C>> {
  return bridge.invoke<AnswerOf<C>>(cmd, (args[0] ?? {}) as InvokeArgs);
}

// A per-call stream of records from the back end, delivered once each and in
// order; `onend` runs once when the back end ends the stream.
export class Channel<T = unknown> implements ChannelRef<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  onend: () => void;
  private ended = false;

  constructor(onmessage?: (message: T) => void, onend?: () => void) {
    this.onmessage = onmessage ?? (() => {});
    this.onend = onend ?? (() => {});
    this.id = bridge.registerChannel(
      (m) => this.onmessage(m as T),
      () => {
        this.ended = true;
        this.onend();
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

// A text held by the host (sent once over HTTP); given as a string argument
// of a call, the host hands the command the text itself. The host lets go of
// texts it has not used for a while: a call naming one of those fails with
// "upload {id} is not held" (see isUploadGone), and the text is sent again.
export class UploadedText implements UploadedTextRef {
  constructor(readonly id: string) {}

  toJSON() {
    return { __upload__: this.id };
  }
}

export async function uploadText(text: string): Promise<UploadedText> {
  return new UploadedText(await bridge.upload(text));
}

export const isUploadGone = (e: unknown) => typeof e === "string" && /^upload [0-9a-f]+ is not held$/.test(e);
