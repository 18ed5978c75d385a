// A Map-backed local storage for the stores under test.
class MemoryStorage {
  private items = new Map<string, string>();
  get length() {
    return this.items.size;
  }
  clear() {
    this.items.clear();
  }
  getItem(key: string) {
    return this.items.has(key) ? this.items.get(key)! : null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
  key(i: number) {
    return [...this.items.keys()][i] ?? null;
  }
}

Object.defineProperty(globalThis, "localStorage", { value: new MemoryStorage(), configurable: true });

// After every case: nothing a service made may still hold a timer, a watch or
// a listener (a service left running, or one whose dispose forgot something).
import { afterEach } from "vitest";
import { forgetHeldResources, heldResources } from "../src/lib/disposable";

afterEach(() => {
  const left = heldResources();
  forgetHeldResources();
  if (left.length > 0) throw new Error(`still held after the test: ${left.join("; ")}`);
});
