// The project search: which files are searched, the pattern of a query, the
// hits of one file and a whole run over the project. Runs in the page with the
// shell's file-system service; nothing here touches React.

export const SEARCH_DELAY_MS = 300;
export const MAX_DEPTH = 15;
export const BATCH_SIZE = 20;
export const MAX_FILE_RESULTS = 2000;
export const MAX_LINE_HITS = 5000;
export const MAX_CHARS = 1_000_000;
// No text of at most MAX_CHARS characters takes more than four bytes each:
// bigger files are skipped without being read.
export const MAX_BYTES = 4 * MAX_CHARS;

export const SEARCHED_EXTENSIONS: ReadonlySet<string> = new Set(
  "tex sty cls bib ldf clo bslide toml md txt json yaml yml py sh js ts css html xml".split(" "),
);
export const DEFAULT_SKIPPED = ["build", "target", "node_modules", ".git", ".tmp", "dist", "out"];

export interface SearchOptions {
  caseSensitive: boolean;
  wholeWord: boolean;
}
export interface LineHit {
  line: number; // 1-based
  text: string; // the whole line
  ranges: [number, number][]; // [start, end) of each match, in order
}
export interface FileResult {
  path: string;
  name: string;
  hits: LineHit[];
}
export interface SearchOutcome {
  results: FileResult[];
  totalHits: number; // matching lines, not matches
  truncated: boolean;
}

// What a run needs of the file-system service. A listing gives each file's
// size where it can; otherwise the file is asked for it.
export interface SearchFs {
  readDir(path: string): Promise<{ name: string; isDirectory: boolean; size?: number }[]>;
  stat(path: string): Promise<{ size: number }>;
  readTextFile(path: string): Promise<string>;
}

export interface ListedFile {
  path: string;
  size?: number;
}

export const skippedFolders = (excludePatterns: readonly string[]): ReadonlySet<string> =>
  new Set(excludePatterns.length > 0 ? excludePatterns : DEFAULT_SKIPPED);

export function isSearched(name: string): boolean {
  const i = name.lastIndexOf(".");
  return i >= 0 && SEARCHED_EXTENSIONS.has(name.slice(i + 1).toLowerCase());
}

const SPECIAL = /[.*+?^${}()|[\]\\]/g;
// A word character is a letter, a digit or an underscore (any script).
const W = "[\\p{L}\\p{N}_]";
const BOUNDARY = `(?:(?<=${W})(?!${W})|(?<!${W})(?=${W}))`;

// The query, trimmed, matched literally; null when nothing is left to search.
export function makePattern(query: string, options: SearchOptions): RegExp | null {
  const q = query.trim();
  if (!q) return null;
  const literal = q.replace(SPECIAL, "\\$&");
  const source = options.wholeWord ? `${BOUNDARY}${literal}${BOUNDARY}` : literal;
  return new RegExp(source, options.caseSensitive ? "gu" : "giu");
}

// Every line with at least one match; lines end at "\n" or "\r\n".
export function findHits(text: string, pattern: RegExp): LineHit[] {
  const hits: LineHit[] = [];
  const lines = text.split(/\r?\n/);
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    pattern.lastIndex = 0;
    let ranges: [number, number][] | null = null;
    for (let m = pattern.exec(line); m !== null; m = pattern.exec(line)) {
      const start = m.index;
      const end = start + m[0].length;
      if (end === start) pattern.lastIndex = start + 1;
      (ranges ??= []).push([start, end]);
    }
    if (ranges) hits.push({ line: i + 1, text: line, ranges });
  }
  return hits;
}

function codePointsAbove(text: string, limit: number): boolean {
  if (text.length <= limit) return false;
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0xdc00 || c > 0xdfff) n++; // a low surrogate ends a character already counted
    if (n > limit) return true;
  }
  return false;
}

// The searched files of the project in walk order: each folder's entries as
// listed, subfolders in place, skipped folders left out, at most MAX_DEPTH
// levels below the root. Unreadable folders give nothing.
export async function collectFiles(fs: SearchFs, root: string, skipped: ReadonlySet<string>): Promise<ListedFile[]> {
  async function walk(dir: string, depth: number): Promise<ListedFile[]> {
    if (depth > MAX_DEPTH) return [];
    let entries: Awaited<ReturnType<SearchFs["readDir"]>>;
    try {
      entries = await fs.readDir(dir);
    } catch {
      return [];
    }
    const parts = await Promise.all(
      entries.map((e) => {
        const path = `${dir}/${e.name}`;
        if (e.isDirectory) return skipped.has(e.name) ? [] : walk(path, depth + 1);
        return isSearched(e.name) ? [{ path, size: e.size }] : [];
      }),
    );
    return parts.flat();
  }
  return walk(root, 0);
}

// The hits of one file, or null when it is unreadable or too big.
async function searchFile(fs: SearchFs, { path, size }: ListedFile, pattern: RegExp): Promise<FileResult | null> {
  try {
    if ((size ?? (await fs.stat(path)).size) > MAX_BYTES) return null;
    const text = await fs.readTextFile(path);
    if (codePointsAbove(text, MAX_CHARS)) return null;
    const hits = findHits(text, new RegExp(pattern));
    return hits.length > 0 ? { path, name: path.slice(path.lastIndexOf("/") + 1), hits } : null;
  } catch {
    return null;
  }
}

// One run; null when a newer run made it stale (it then publishes nothing).
export async function runSearch(
  fs: SearchFs,
  root: string,
  pattern: RegExp,
  skipped: ReadonlySet<string>,
  isStale: () => boolean,
): Promise<SearchOutcome | null> {
  const files = await collectFiles(fs, root, skipped);
  const results: FileResult[] = [];
  let totalHits = 0;
  let truncated = false;
  for (let i = 0; i < files.length; i += BATCH_SIZE) {
    if (isStale()) return null;
    // Tested before each batch: the last one may take the totals past the limits.
    if (results.length >= MAX_FILE_RESULTS || totalHits >= MAX_LINE_HITS) {
      truncated = true;
      break;
    }
    const found = await Promise.all(files.slice(i, i + BATCH_SIZE).map((p) => searchFile(fs, p, pattern)));
    for (const r of found) {
      if (!r) continue;
      results.push(r);
      totalHits += r.hits.length;
    }
  }
  return isStale() ? null : { results, totalHits, truncated };
}

// What a hit row shows of a long line: a window that starts shortly before the
// first match, so that the match is on screen and the row stays cheap to draw.
export const SHOWN_CHARS = 400;
export function shownSegments(hit: LineHit): { text: string; marked: boolean }[] {
  const lead = 40;
  const from = hit.text.length > SHOWN_CHARS ? Math.max(0, (hit.ranges[0]?.[0] ?? 0) - lead) : 0;
  const to = Math.min(hit.text.length, from + SHOWN_CHARS);
  const out: { text: string; marked: boolean }[] = [];
  let at = from;
  for (const [s, e] of hit.ranges) {
    if (e <= from || s >= to) continue;
    const start = Math.max(s, from);
    if (start > at) out.push({ text: hit.text.slice(at, start), marked: false });
    const end = Math.min(e, to);
    out.push({ text: hit.text.slice(start, end), marked: true });
    at = end;
  }
  if (at < to) out.push({ text: hit.text.slice(at, to), marked: false });
  if (from > 0) out.unshift({ text: "…", marked: false });
  return out;
}
