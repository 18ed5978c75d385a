import { invokeRaw as invoke } from "./core";

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}
export interface MessageDialogOptions {
  title?: string;
  kind?: "info" | "warning" | "error";
  okLabel?: string;
  cancelLabel?: string;
}

// A native picker; null when cancelled. The chosen paths become readable by the page.
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options: { ...options, multiple: options.multiple ?? false } });
}

export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke("plugin:dialog|save", { options });
}

// A native message box with two buttons: true for the first (OK) button,
// false for the second, null when the box was dismissed without either
// (Escape, the box's own close button).
export async function question(message: string, options: MessageDialogOptions = {}): Promise<boolean | null> {
  const answer = await invoke<string | boolean | null>("plugin:dialog|message", {
    message,
    title: options.title,
    kind: options.kind ?? "warning",
    okLabel: options.okLabel ?? "是",
    cancelLabel: options.cancelLabel ?? "否",
  });
  if (answer === null || answer === undefined) return null;
  return answer === true || answer === (options.okLabel ?? "是");
}

// The same box where dismissing counts as the second button.
export async function ask(message: string, options: MessageDialogOptions = {}): Promise<boolean> {
  return (await question(message, options)) === true;
}
