// Structural sharing of JSON values (answers of the back end): `next` with
// every part that equals the same part of `prev` replaced by `prev`'s own
// object. A value equal to `prev` as a whole answers `prev` itself, so a store
// that keeps what this answers changes no reference (and re-renders nothing)
// for an answer that did not change. `next` is fresh from the bridge and
// owned by the caller: its parts are replaced in place.

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

// Equality of two JSON values, without allocating.
export function sameJson(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (!isObject(a) || !isObject(b)) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  let keys = 0;
  for (const k in a) {
    if (!Object.hasOwn(b, k) || !sameJson(a[k], b[k])) return false;
    keys += 1;
  }
  for (const k in b) if (Object.hasOwn(b, k)) keys -= 1;
  return keys === 0;
}

export function keepEqual<T>(prev: unknown, next: T): T {
  if (sameJson(prev, next)) return prev as T;
  const into: unknown = next;
  if (Array.isArray(prev) && Array.isArray(into)) {
    for (let i = 0; i < into.length && i < prev.length; i++) into[i] = keepEqual(prev[i], into[i]);
  } else if (isObject(prev) && isObject(into) && !Array.isArray(prev) && !Array.isArray(into)) {
    for (const k in into) if (Object.hasOwn(prev, k)) into[k] = keepEqual(prev[k], into[k]);
  }
  return next;
}
