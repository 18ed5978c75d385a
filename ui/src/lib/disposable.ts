// What holds resources (timers, subscriptions, listeners, a watch) until it
// is disposed; once disposed it holds none and starts nothing again.
export interface Disposable {
  dispose(): void;
}

// A disposable the frame owns and starts and stops as projects open.
export interface Service<Args extends unknown[] = []> extends Disposable {
  start(...args: Args): void;
  stop(): void;
}

// Disposables kept together and disposed at once, the last added first.
export class DisposableStore implements Disposable {
  private items: Disposable[] = [];

  add<T extends Disposable>(item: T): T {
    this.items.push(item);
    return item;
  }

  dispose(): void {
    for (const item of this.items.splice(0).reverse()) item.dispose();
  }
}

// A disposable that runs `release` once.
export function toDisposable(release: () => void): Disposable {
  let done = false;
  return {
    dispose: () => {
      if (done) return;
      done = true;
      release();
    },
  };
}

// What services hold now (timers, watches, listeners), each by a short
// description until it is let go: a service disposed, or left running, with
// something still held shows up here (the page's tests check after every
// case that nothing is). One registry per page, also where modules are
// loaded again.
const HELD = Symbol.for("quarn.heldResources");
const registry = globalThis as { [HELD]?: Map<object, string> };
const held = (registry[HELD] ??= new Map<object, string>());

// Marks `what` held until the answered disposable is disposed.
export function hold(what: string): Disposable {
  const token = {};
  held.set(token, what);
  return toDisposable(() => held.delete(token));
}

// A timer, held until it has run or was disposed.
export function holdTimeout(what: string, run: () => void, ms: number): Disposable {
  const holding = hold(what);
  const id = setTimeout(() => {
    holding.dispose();
    run();
  }, ms);
  return toDisposable(() => {
    clearTimeout(id);
    holding.dispose();
  });
}

// The descriptions of what is held now.
export function heldResources(): string[] {
  return [...held.values()];
}

// Forgets everything held (once a test has reported it).
export function forgetHeldResources(): void {
  held.clear();
}
