// A job that reports through events (build, package install, TinyTeX
// install): subscribe to all its events first, then invoke the command, so
// that no early event is missed; release the subscriptions on the final event
// or when the invoke fails. The store that starts the job holds one EventJob.
import { errorText } from "../lib/errors";
import type { UnlistenFn } from "./call";

export class EventJob {
  private held: UnlistenFn[] = [];

  // Subscriptions still held (the final event has not come yet).
  get active(): boolean {
    return this.held.length > 0;
  }

  async run(
    subscriptions: ReadonlyArray<() => Promise<UnlistenFn>>,
    invokeCommand: () => Promise<unknown>,
    onFailure: (text: string) => void,
  ): Promise<void> {
    // Subscriptions of an earlier run whose final event never came.
    this.release();
    const settled = await Promise.allSettled(subscriptions.map((s) => s()));
    const fns = settled.flatMap((r) => (r.status === "fulfilled" ? [r.value] : []));
    this.held = fns;
    const failed = settled.find((r) => r.status === "rejected");
    if (failed) {
      this.release();
      onFailure(errorText((failed as PromiseRejectedResult).reason));
      return;
    }
    try {
      await invokeCommand();
    } catch (e) {
      onFailure(errorText(e));
      this.release();
    }
  }

  // Called on the job's final event: every held subscription is removed.
  release(): void {
    const fns = this.held;
    this.held = [];
    for (const f of fns) f();
  }
}
