// appToast: the one way the page reports success or failure. Text notices get
// a "复制" action that copies the text (or `copyValue`) to the clipboard.
import type { ReactNode } from "react";
import { toast, type ExternalToast } from "sonner";

export interface AppToastOptions extends ExternalToast {
  hideCopy?: boolean;
  copyValue?: string;
}

export const COPIED_NOTICE = "已复制到剪贴板";
export const COPY_LABEL = "复制";

export async function copyToClipboard(value: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(value);
  } catch {
    return; // a failed write shows nothing
  }
  toast(COPIED_NOTICE, { duration: 1200 });
}

// The library options of one notice: the caller's, with the copy action added
// unless hidden, replaced by the caller's own action, or nothing to copy.
export function noticeOptions(message: ReactNode, options: AppToastOptions = {}): ExternalToast {
  const { hideCopy, copyValue, ...rest } = options;
  if (hideCopy || rest.action) return rest;
  const value = copyValue ?? (typeof message === "string" ? message : undefined);
  if (value === undefined) return rest;
  return { ...rest, action: { label: COPY_LABEL, onClick: () => void copyToClipboard(value) } };
}

// Where the notices stand: bottom-left, 16 px clear of the activity bar (whose
// bottom holds the settings button) and of the status bar while they are shown.
const NOTICE_GAP = 16;
// `lift` is the height of what the view shown keeps at its bottom (the
// compile view's result and its shell-escape warning), which notices stand above.
export function noticeOffset(showActivityBar: boolean, showStatusBar: boolean, lift = 0): { left: number; bottom: number } {
  return { left: (showActivityBar ? 48 : 0) + NOTICE_GAP, bottom: (showStatusBar ? 22 : 0) + NOTICE_GAP + lift };
}

type Notice = (message: ReactNode, options?: AppToastOptions) => string | number;
const kind =
  (show: (m: ReactNode, o?: ExternalToast) => string | number): Notice =>
  (message, options) =>
    show(message, noticeOptions(message, options));

export const appToast = {
  success: kind(toast.success),
  error: kind(toast.error),
  info: kind(toast.info),
  warning: kind(toast.warning),
  loading: kind(toast.loading),
  message: kind(toast.message),
  custom: toast.custom,
  promise: toast.promise,
  dismiss: toast.dismiss,
  getHistory: toast.getHistory,
  getToasts: toast.getToasts,
};
