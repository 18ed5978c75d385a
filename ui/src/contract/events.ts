// The payload of every event the page listens to, by event name.
import type { PackageInstallResult, StepKind } from "./records";

export interface CompileStep {
  index: number;
  kind: StepKind;
  engine: string;
  input: string;
}

export interface StepProblem {
  file: string | null;
  kind: "MissingFile" | "LatexError";
  line: number | null;
  message: string;
}

export interface MissingPackageItem {
  file: string;
  package: string;
}

export type TexInstallProgress =
  | { phase: "probing"; mirror: string }
  | { phase: "installing"; total: number; scheme: string }
  | { phase: "installing"; index: number; total: number }
  | { phase: "finalizing" };

export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave" };

export interface EventMap {
  // shellEscape: the build's engines may run any command.
  "compile:plan": { steps: CompileStep[]; shellEscape: boolean };
  "compile:step-start": { index: number; kind: StepKind; engine: string };
  "compile:output": { line: string; stream: "stdout" | "stderr" };
  "compile:step-done": {
    index: number;
    kind: StepKind;
    success: boolean;
    fatal: boolean;
    duration_ms: number;
    error: string;
    // What the step's log says went wrong, with the place the engine named.
    problems: StepProblem[];
  };
  "compile:missing-packages": { items: MissingPackageItem[]; packages: string[] };
  "compile:done": { success: boolean; pdfPath: string; error: string };
  "dep:install:line": { stream: "stdout" | "stderr"; line: string };
  "dep:install:done": PackageInstallResult;
  "env:install:progress": TexInstallProgress;
  // Something the user should know that does not stop the installation
  // (a repository over plain HTTP, ...).
  "env:install:warning": { message: string };
  // The folder on success, the failure otherwise; each key only then.
  "env:install:done": { success: boolean; installDir?: string; error?: string };
  "close-requested": null;
  // the shell's own events
  "window://resized": { width: number; height: number };
  "webview://drag-drop": DragDropEvent;
  "log://log": { message: string; level: number };
}

export type EventName = keyof EventMap;

// The events the shell itself sends (the host's, not the application's).
export const SHELL_EVENTS: readonly EventName[] = ["window://resized", "webview://drag-drop"];

// Every key of a record, or of any record of a union (a payload whose keys
// depend on its kind).
type AnyKey<T> = T extends unknown ? keyof T : never;
type KeySet<T> = { [K in AnyKey<T>]-?: true };
// The keys of each application event's payload, as the back end's table
// prints them; null where the payload is no record. The compiler checks every
// entry against EventMap.
export const EVENT_PAYLOADS: {
  [E in Exclude<EventName, "window://resized" | "webview://drag-drop">]: KeySet<EventMap[E]> | null;
} = {
  "compile:plan": { steps: true, shellEscape: true },
  "compile:step-start": { index: true, kind: true, engine: true },
  "compile:output": { line: true, stream: true },
  "compile:step-done": {
    index: true,
    kind: true,
    success: true,
    fatal: true,
    duration_ms: true,
    error: true,
    problems: true,
  },
  "compile:missing-packages": { items: true, packages: true },
  "compile:done": { success: true, pdfPath: true, error: true },
  "dep:install:line": { stream: true, line: true },
  "dep:install:done": { installed: true, stdout: true, stderr: true, success: true, repository: true },
  "env:install:progress": { phase: true, mirror: true, scheme: true, index: true, total: true },
  "env:install:warning": { message: true },
  "env:install:done": { success: true, installDir: true, error: true },
  "close-requested": null,
  "log://log": { message: true, level: true },
};
