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
