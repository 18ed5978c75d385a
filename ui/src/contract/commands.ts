// The typed contract of every back-end command the page calls: arguments and
// answer per command name. `invoke` is generic over this map, and
// COMMAND_ARGS (the argument keys and the kind the back end declares for
// each) is compared in CI with the back end's own command table.
import type {
  AppIdentity,
  DifBlock,
  DiffOptions,
  DiffStreamRecord,
  ExportMode,
  FontCheckResult,
  FontEntry,
  FontRecommendation,
  PackageInstallResult,
  ProjectDependency,
  ProjectMeta,
  QuarnConfig,
  RecentProject,
  ScmBranch,
  ScmLogEntry,
  ScmStatus,
  TexEnvironment,
  TinytexBundle,
  UpdateCheckResult,
} from "./records";

// A stream of records the page hands to a command as an argument; it goes
// over the wire as `{"__channel__": id}`. The platform's `Channel` is one.
export interface ChannelRef<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  onend: () => void;
  toJSON(): { __channel__: number };
}

// A text the host holds (sent once over HTTP), named in place of a string
// argument; it goes over the wire as `{"__upload__": id}`. The platform's
// `UploadedText` is one.
export interface UploadedTextRef {
  readonly id: string;
  toJSON(): { __upload__: string };
}

interface Cmd<A extends object, R> {
  args: A;
  answer: R;
}
type NoArgs = Record<string, never>;
type PathArg = { path: string };

export interface CommandMap {
  // projects
  open_project: Cmd<PathArg, ProjectMeta>;
  init_project: Cmd<{ path: string; name: string }, ProjectMeta>;
  read_quarn_config: Cmd<PathArg, QuarnConfig>;
  write_quarn_config: Cmd<{ path: string; config: QuarnConfig }, null>;
  read_recent_projects: Cmd<NoArgs, RecentProject[]>;
  remove_recent_project: Cmd<PathArg, null>;
  clear_recent_projects: Cmd<NoArgs, null>;
  // source control
  scm_is_repo: Cmd<PathArg, boolean>;
  scm_init: Cmd<PathArg, null>;
  scm_status: Cmd<PathArg, ScmStatus>;
  scm_log: Cmd<{ path: string; limit?: number }, ScmLogEntry[]>;
  scm_branches: Cmd<PathArg, ScmBranch[]>;
  // the file's bytes at HEAD in base64
  scm_show: Cmd<{ path: string; file: string }, string>;
  scm_stage: Cmd<{ path: string; files: string[] }, null>;
  scm_unstage: Cmd<{ path: string; files: string[] }, null>;
  scm_commit: Cmd<{ path: string; message: string }, string>;
  // git's own output
  scm_push: Cmd<{ path: string; remote?: string; branch?: string }, string>;
  scm_pull: Cmd<{ path: string; remote?: string; branch?: string }, string>;
  scm_fetch: Cmd<{ path: string; remote?: string }, string>;
  // build and fonts
  build_project: Cmd<{ root: string; targetIndex: number; profile: string; autoInstall: boolean }, null>;
  stop_build: Cmd<NoArgs, null>;
  font_list: Cmd<NoArgs, FontEntry[]>;
  font_import: Cmd<{ path: string; name?: string }, FontEntry>;
  font_copy_from_system: Cmd<{ name: string }, FontEntry>;
  font_recommend: Cmd<NoArgs, FontRecommendation[]>;
  font_remove: Cmd<{ name: string }, null>;
  font_check: Cmd<{ projectRoot: string }, FontCheckResult>;
  open_font_dir: Cmd<NoArgs, string>;
  // TeX distribution and packages
  detect_tex_environment: Cmd<NoArgs, TexEnvironment>;
  install_tinytex: Cmd<{ bundle: TinytexBundle }, null>;
  uninstall_tinytex: Cmd<{ bundle: TinytexBundle; folder?: string }, null>;
  open_quarn_home: Cmd<NoArgs, null>;
  scan_dependencies: Cmd<{ root: string }, ProjectDependency[]>;
  get_missing_packages: Cmd<{ root: string }, ProjectDependency[]>;
  install_packages_streaming: Cmd<{ packages: string[] }, PackageInstallResult>;
  get_tlmgr_repository: Cmd<NoArgs, string>;
  set_tlmgr_repository: Cmd<{ url: string }, null>;
  install_packages: Cmd<{ packages: string[]; version?: string }, string[]>;
  // document comparison
  get_diff_config: Cmd<NoArgs, DiffOptions>;
  diff_compare_text_stream: Cmd<
    // The texts may be held by the host already (sent once when loaded).
    {
      id: string;
      oldText: string | UploadedTextRef;
      newText: string | UploadedTextRef;
      options?: DiffOptions;
      onEvent: ChannelRef<DiffStreamRecord>;
    },
    null
  >;
  cancel_diff: Cmd<{ id: string }, null>;
  parse_dif_output: Cmd<{ difOutput: string }, DifBlock[]>;
  export_dif_output: Cmd<
    { path: string; mode: ExportMode; diffOutput: string; oldText: string; newText: string; options: DiffOptions },
    null
  >;
  // application
  check_for_app_update: Cmd<NoArgs, UpdateCheckResult>;
  cmd_get_app_info: Cmd<NoArgs, AppIdentity>;
}

export type CommandName = keyof CommandMap;
export type ArgsOf<C extends CommandName> = CommandMap[C]["args"];
export type AnswerOf<C extends CommandName> = CommandMap[C]["answer"];

// The argument kinds of the back end's command table.
export type ArgKind =
  | "String"
  | "OptString"
  | "Bool"
  | "Whole64"
  | "OptWhole32"
  | "StringList"
  | "Object"
  | "OptObject"
  | "ChannelRef";

type IsOptional<O, K extends keyof O> = object extends Pick<O, K> ? true : false;
// The kind the back end must declare for a page argument of type T (a text
// the host holds reaches the command as the string itself).
type KindOf<T, Opt extends boolean> = [T] extends [ChannelRef<infer _>]
  ? "ChannelRef"
  : [T] extends [string | UploadedTextRef]
    ? Opt extends true ? "OptString" : "String"
    : [T] extends [boolean]
      ? "Bool"
      : [T] extends [number]
        ? Opt extends true ? "OptWhole32" : "Whole64"
        : [T] extends [string[]]
          ? "StringList"
          : [T] extends [object]
            ? Opt extends true ? "OptObject" : "Object"
            : never;

export type ArgSpecs = {
  [C in CommandName]: {
    [K in keyof ArgsOf<C>]-?: KindOf<Exclude<ArgsOf<C>[K], undefined>, IsOptional<ArgsOf<C>, K>>;
  };
};

// Argument keys in the order the back end declares them, with their kinds.
// The compiler checks every entry against CommandMap.
export const COMMAND_ARGS: ArgSpecs = {
  open_project: { path: "String" },
  init_project: { path: "String", name: "String" },
  read_quarn_config: { path: "String" },
  write_quarn_config: { path: "String", config: "Object" },
  read_recent_projects: {},
  remove_recent_project: { path: "String" },
  clear_recent_projects: {},
  scm_is_repo: { path: "String" },
  scm_init: { path: "String" },
  scm_status: { path: "String" },
  scm_log: { path: "String", limit: "OptWhole32" },
  scm_branches: { path: "String" },
  scm_show: { path: "String", file: "String" },
  scm_stage: { path: "String", files: "StringList" },
  scm_unstage: { path: "String", files: "StringList" },
  scm_commit: { path: "String", message: "String" },
  scm_push: { path: "String", remote: "OptString", branch: "OptString" },
  scm_pull: { path: "String", remote: "OptString", branch: "OptString" },
  scm_fetch: { path: "String", remote: "OptString" },
  build_project: { root: "String", targetIndex: "Whole64", profile: "String", autoInstall: "Bool" },
  stop_build: {},
  font_list: {},
  font_import: { path: "String", name: "OptString" },
  font_copy_from_system: { name: "String" },
  font_recommend: {},
  font_remove: { name: "String" },
  font_check: { projectRoot: "String" },
  open_font_dir: {},
  detect_tex_environment: {},
  install_tinytex: { bundle: "String" },
  uninstall_tinytex: { bundle: "String", folder: "OptString" },
  open_quarn_home: {},
  scan_dependencies: { root: "String" },
  get_missing_packages: { root: "String" },
  install_packages_streaming: { packages: "StringList" },
  get_tlmgr_repository: {},
  set_tlmgr_repository: { url: "String" },
  install_packages: { packages: "StringList", version: "OptString" },
  get_diff_config: {},
  diff_compare_text_stream: {
    id: "String",
    oldText: "String",
    newText: "String",
    options: "OptObject",
    onEvent: "ChannelRef",
  },
  cancel_diff: { id: "String" },
  parse_dif_output: { difOutput: "String" },
  export_dif_output: {
    path: "String",
    mode: "String",
    diffOutput: "String",
    oldText: "String",
    newText: "String",
    options: "Object",
  },
  check_for_app_update: {},
  cmd_get_app_info: {},
};

// The shape of a command's answer, as the back end's table prints it: a
// record (or a list of records) lists its keys, every key of the page's type.
type KeySet<T> = { [K in keyof T]-?: true };
export type AnswerSpec<T> = [T] extends [null]
  ? "Null"
  : [T] extends [boolean]
    ? "Boolean"
    : [T] extends [string]
      ? "Text"
      : [T] extends [number[]]
        ? "Bytes"
        : [T] extends [string[]]
          ? "Texts"
          : [T] extends [readonly (infer E)[]]
            ? { records: KeySet<E> }
            : { record: KeySet<T> };

// The keys of records that more than one command answers.
const PROJECT_META: KeySet<ProjectMeta> = { root: true, config_path: true, name: true, config: true, opened_at: true };
const FONT_ENTRY: KeySet<FontEntry> = { name: true, files: true, source: true, source_path: true, added_at: true };
const PROJECT_DEPENDENCY: KeySet<ProjectDependency> = { name: true, kind: true, package: true, installed: true, version: true, sourceFile: true, line: true };

// Every command's answer; the compiler checks each entry against CommandMap
// (a missing or an extra key of a record is an error), the contract test
// against the back end's table.
export const COMMAND_ANSWERS: { [C in CommandName]: AnswerSpec<AnswerOf<C>> } = {
  open_project: { record: PROJECT_META },
  init_project: { record: PROJECT_META },
  read_quarn_config: { record: { package: true, bin: true, tools: true, build: true } },
  write_quarn_config: "Null",
  read_recent_projects: { records: { root: true, name: true, config_path: true, last_opened_at: true } },
  remove_recent_project: "Null",
  clear_recent_projects: "Null",
  scm_is_repo: "Boolean",
  scm_init: "Null",
  scm_status: { record: { branch: true, upstream: true, changes: true, root: true } },
  scm_log: { records: { hash: true, message: true, author: true, date: true, email: true, parentHashes: true } },
  scm_branches: { records: { name: true, current: true, remote: true } },
  scm_show: "Text",
  scm_stage: "Null",
  scm_unstage: "Null",
  scm_commit: "Text",
  scm_push: "Text",
  scm_pull: "Text",
  scm_fetch: "Text",
  build_project: "Null",
  stop_build: "Null",
  font_list: { records: FONT_ENTRY },
  font_import: { record: FONT_ENTRY },
  font_copy_from_system: { record: FONT_ENTRY },
  font_recommend: { records: { name: true, description: true, url: true } },
  font_remove: "Null",
  font_check: { record: { available: true, missing: true } },
  open_font_dir: "Text",
  detect_tex_environment: {
    record: { engines: true, tinytexInstalled: true, tinytexVersions: true, quarnHome: true, tlmgrPath: true, tinytexUnfinished: true },
  },
  install_tinytex: "Null",
  uninstall_tinytex: "Null",
  open_quarn_home: "Null",
  scan_dependencies: { records: PROJECT_DEPENDENCY },
  get_missing_packages: { records: PROJECT_DEPENDENCY },
  install_packages_streaming: {
    record: { installed: true, stdout: true, stderr: true, success: true, repository: true },
  },
  get_tlmgr_repository: "Text",
  set_tlmgr_repository: "Null",
  install_packages: "Texts",
  get_diff_config: {
    record: {
      markupType: true,
      subtype: true,
      mathMarkup: true,
      additionsOnly: true,
      appendSafecmd: true,
      excludeSafecmd: true,
    },
  },
  diff_compare_text_stream: "Null",
  cancel_diff: "Null",
  parse_dif_output: { records: { kind: true, text: true, segments: true } },
  export_dif_output: "Null",
  check_for_app_update: {
    record: { hasUpdate: true, currentVersion: true, latestVersion: true, manifest: true, error: true },
  },
  cmd_get_app_info: { record: { name: true, version: true, description: true } },
};

// The commands the back end offers that the page never calls, with their
// answers as the back end's table prints them: the contract test compares
// these as well, so that every answer of the table is declared and known here.
type Keys = Record<string, true>;
export type UncalledAnswer = "Null" | "Boolean" | "Text" | { record: Keys } | { records: Keys };
const DIFF_COMPARE_RESULT = { record: { success: true, output: true, error: true } } as const;
export const UNCALLED_ANSWERS: Record<string, UncalledAnswer> = {
  read_project_meta: { record: PROJECT_META },
  validate_project: { record: { valid: true, problems: true } },
  update_recent_project: "Null",
  diff_compare_text: DIFF_COMPARE_RESULT,
  diff_compare_files: DIFF_COMPARE_RESULT,
  save_dif_output: "Null",
  scm_remote_list: { records: { name: true, url: true, type: true } },
  scm_create_branch: "Null",
  scm_delete_branch: "Null",
  scm_stash: "Text",
  scm_checkout: "Null",
  scm_diff: "Text",
  scm_check_git: "Boolean",
};

// Commands whose answer record the back end does not list in its table yet
// (its keys are written by hand there): the contract test fails once one of
// them is listed, so that its keys are compared from then on.
export const RECORDS_NOT_YET_IN_THE_TABLE: readonly CommandName[] = [];

// Commands the page calls whose back end has not landed yet: calling one
// answers the dispatcher's "Command … not found", shown as an error notice.
// The contract test fails once one of them appears in the back end's table,
// so that its entry above is checked from then on.
export const PENDING_BACK_END: readonly CommandName[] = [
];
