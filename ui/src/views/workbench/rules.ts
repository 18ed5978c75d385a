// Small display rules of the frame.

// A badge shows its number, "999+" above 999, nothing at 0 or below.
export function badgeText(n: number): string | null {
  if (!(n > 0)) return null;
  return n > 999 ? "999+" : String(Math.floor(n));
}

export const SIDE_PANEL_DEFAULT = 24;
export const SIDE_PANEL_MIN = 12;
export const SIDE_PANEL_MAX = 45;

// The side panel's default size: the stored number when it is from 12 to 45.
export function sidePanelDefault(stored: unknown): number {
  return typeof stored === "number" && stored >= SIDE_PANEL_MIN && stored <= SIDE_PANEL_MAX
    ? stored
    : SIDE_PANEL_DEFAULT;
}

// The base name of a picked file: the text after the last slash or backslash.
export function baseName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}
