// The payload of every event the page listens to, by event name.
import type { PackageInstallResult, StepKind } from "./records";

export interface CompileStep {
  index: number;
  kind: StepKind;
  engine: string;
  input: string;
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
  "compile:plan": { steps: CompileStep[] };
  "compile:step-start": { index: number; kind: StepKind; engine: string };
  "compile:output": { line: string; stream: "stdout" | "stderr" };
  "compile:step-done": {
    index: number;
    kind: StepKind;
    success: boolean;
    fatal: boolean;
    duration_ms: number;
    error: string;
  };
  "compile:missing-packages": { items: MissingPackageItem[]; packages: string[] };
  "compile:done": { success: boolean; pdfPath: string; error: string };
  "dep:install:line": { stream: "stdout" | "stderr"; line: string };
  "dep:install:done": PackageInstallResult;
  "env:install:progress": TexInstallProgress;
  // Something the user should know that does not stop the installation
  // (a repository over plain HTTP, ...).
  "env:install:warning": { message: string };
  "env:install:done": { success: boolean; installDir: string; error: string | null };
  "close-requested": null;
  // the shell's own events
  "window://resized": { width: number; height: number };
  "webview://drag-drop": DragDropEvent;
  "log://log": { message: string; level: number };
}

export type EventName = keyof EventMap;
