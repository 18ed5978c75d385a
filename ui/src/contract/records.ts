// The JSON records the back end answers and sends, as the page reads them.
// Keys are exactly those on the wire (camelCase or snake_case per record).

// ---- application ----

export interface AppIdentity {
  name: string;
  version: string;
  description: string;
}

export interface AppUpdateManifest {
  version: string | null;
  releaseDate: string | null;
  downloadUrl: string | null;
  sha256: string | null;
  notes: string | null;
  minRequiredVersion: string | null;
  sizeBytes: number | null;
}

export interface UpdateCheckResult {
  hasUpdate: boolean;
  currentVersion: string;
  latestVersion: string;
  manifest: AppUpdateManifest | null;
  // Set when the check itself failed (offline, a server error, a bad
  // manifest, an unreadable version): why. The answer then reports no update.
  error?: string;
}

// ---- projects ----

export interface QuarnPackage {
  name: string;
  version: string;
  authors: string[];
  main: string | null;
  texlive_version: number | null;
}

export interface QuarnBin {
  name: string;
  path: string;
  source?: "tex" | "bslide" | null;
}

export interface QuarnProfile {
  interaction: string | null;
  keep_intermediates: boolean | null;
}

export interface QuarnConfig {
  package: QuarnPackage;
  bin: QuarnBin[];
  tools: { tex: string | null; bib: string | null } | null;
  build: {
    output_dir: string | null;
    profile: string | null;
    keep_intermediates: boolean | null;
    synctex: boolean | null;
    debug: QuarnProfile | null;
    release: QuarnProfile | null;
  } | null;
  // Keys the page does not show are passed back unchanged.
  [key: string]: unknown;
}

export interface ProjectMeta {
  root: string;
  config_path: string;
  name: string;
  config: QuarnConfig;
  opened_at: string;
}

export interface RecentProject {
  root: string;
  name: string;
  config_path: string;
  last_opened_at: string;
}

// ---- source control ----

export type ChangeStatus =
  | "modified"
  | "added"
  | "deleted"
  | "renamed"
  | "copied"
  | "untracked"
  | "ignored"
  | "conflict"
  | "unknown";

export interface ScmChange {
  path: string;
  status: ChangeStatus;
  staged: boolean;
}

export interface ScmUpstream {
  name?: string;
  ahead: number;
  behind: number;
}

export interface ScmStatus {
  branch: string;
  upstream: ScmUpstream | null;
  changes: ScmChange[];
  // The work tree's folder (change paths are relative to it); null without one.
  root?: string | null;
}

export interface ScmLogEntry {
  hash: string;
  message: string;
  author: string;
  date: string;
  email: string;
  parentHashes: string[];
}

export interface ScmBranch {
  name: string;
  current: boolean;
  remote: boolean;
}

// ---- build and fonts ----

// The step kinds a build runs (the keys of [tools] that have a step).
export type StepKind = "tex" | "bib" | "index";

export interface FontEntry {
  name: string;
  files: string[];
  source: "import" | "system";
  // Left out when the entry has no source path.
  source_path?: string;
  added_at: string;
}

export interface FontRecommendation {
  name: string;
  description: string;
  url: string;
}

export interface FontCheckResult {
  available: string[];
  missing: string[];
}

// ---- TeX distribution and packages ----

export interface TexEngine {
  name: "xelatex" | "pdflatex" | "lualatex";
  path: string;
  version: string | null;
  source: "tinytex" | "system-path";
}

export interface TexEnvironment {
  engines: TexEngine[];
  tinytexInstalled: boolean;
  tinytexVersions: string[];
  quarnHome: string;
  tlmgrPath: string | null;
  // Every other folder under the TinyTeX root (no ".tinytex" marker): an
  // unfinished installation, whose programs are never run; uninstall_tinytex
  // with its name as `folder` removes it without running any of them.
  tinytexUnfinished: string[];
}

export type TinytexBundle = "0" | "1" | "2";

export interface ProjectDependency {
  name: string;
  kind: "package" | "class" | "bst" | "library" | "font" | "input";
  package: string;
  installed: boolean;
  // left out when tlmgr reports no version
  version?: string;
  sourceFile: string;
  line: number;
}

export interface PackageInstallResult {
  installed: string[];
  stdout: string;
  stderr: string;
  success: boolean;
  repository: string;
}

// ---- document comparison ----

export interface DiffOptions {
  markupType: "underline" | "traditional" | "cfont" | "bold";
  subtype: "safe" | "color";
  mathMarkup: 0 | 1 | 2 | 3;
  additionsOnly: boolean;
  appendSafecmd: string[];
  excludeSafecmd: string[];
}

export type DiffStage =
  | "splitting"
  | "preprocessing"
  | "extracting"
  | "diffing"
  | "extra"
  | "marking"
  | "postprocessing"
  | "assembling";

// One record of the streamed comparison, tagged by `type`.
export type DiffStreamRecord = { task_id: string } & (
  | { type: "started" }
  | { type: "stage_started"; stage: DiffStage; detail: string }
  | { type: "stage_progress"; stage: DiffStage; percent: number; detail: string }
  | { type: "parsing_started" }
  | { type: "parsing_progress"; percent: number }
  | { type: "stats"; insert_blocks: number; delete_blocks: number; match_blocks: number }
  | { type: "output_chunk"; chunk: string }
  | { type: "completed"; blocks?: DifBlockRef[] }
  | { type: "cancelled" }
  | { type: "error"; message: string }
);

export interface DifSegment {
  text: string;
  kind: "normal" | "added" | "deleted";
}

export interface DifBlock {
  kind: "match" | "insert" | "delete";
  text: string;
  segments: DifSegment[];
}

// The blocks as the "completed" record carries them: each text is the range
// [start, end) of UTF-16 code units of the joined output where it stands, or
// the text itself; the segments are the one segment kind of a block that is a
// single segment of its whole text, or [text, kind] pairs.
export type DifTextRef = [number, number] | string;
export type DifBlockRef = [DifBlock["kind"], DifTextRef, DifSegment["kind"] | [DifTextRef, DifSegment["kind"]][]];

export type ExportMode = "full" | "additions-only" | "deletions-only";
