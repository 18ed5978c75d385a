import { bridge } from "./bridge";
import { Channel, invokeRaw as invoke } from "./core";

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
  // bytes, for files
  size?: number;
}
export interface FileInfo {
  isFile: boolean;
  isDirectory: boolean;
  isSymlink: boolean;
  size: number;
  mtime: number | null;
  readonly: boolean;
}
// "change" with the changed paths; "limit" (no paths) with the notice that
// part of the tree is not watched.
export type WatchEvent = { type: string; paths: string[]; message?: string };
export type UnwatchFn = () => void;

const fs = <T>(op: string, args: Record<string, unknown>) => invoke<T>(`plugin:fs|${op}`, args);

export const readDir = (path: string) => fs<DirEntry[]>("read_dir", { path });
export const readFile = (path: string) => bridge.fetchFile(path);
export const readTextFile = (path: string) => fs<string>("read_text_file", { path });
// With `createNew` the file must not exist yet: refused when something stands
// at the path, so an existing file is never emptied.
export const writeTextFile = (path: string, contents: string, options: { createNew?: boolean } = {}) =>
  fs<void>("write_text_file", options.createNew ? { path, contents, options: { createNew: true } } : { path, contents });
export const copyFile = (fromPath: string, toPath: string) => fs<void>("copy_file", { fromPath, toPath });
export const mkdir = (path: string, options: { recursive?: boolean } = {}) =>
  fs<void>("mkdir", { path, options });
export const remove = (path: string, options: { recursive?: boolean } = {}) =>
  fs<void>("remove", { path, options });
export const rename = (oldPath: string, newPath: string) => fs<void>("rename", { oldPath, newPath });
export const stat = (path: string) => fs<FileInfo>("stat", { path });
export const exists = (path: string) => fs<boolean>("exists", { path });

// Watches paths (recursively when asked); events are gathered for `delayMs`
// (2000 unless given) and delivered together.
export async function watch(
  paths: string | string[],
  cb: (e: WatchEvent) => void,
  options: { recursive?: boolean; delayMs?: number } = {},
): Promise<UnwatchFn> {
  const onEvent = new Channel<WatchEvent>(cb);
  const rid = await fs<number>("watch", {
    paths: Array.isArray(paths) ? paths : [paths],
    options: { recursive: options.recursive ?? false, delayMs: options.delayMs ?? 2000 },
    onEvent,
  });
  return () => {
    invoke("plugin:resources|close", { rid }).catch(() => {});
  };
}
