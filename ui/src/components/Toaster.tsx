// The notification host: bottom-left beside the activity bar and above the
// status bar, three at a time, 4 s each, theme colours. The library's own close button is invisible; the notice's icon
// carries "点击关闭" and closes it.
import { CircleCheck, Info, Loader2, OctagonX, TriangleAlert } from "lucide-react";
import type { CSSProperties, MouseEvent, ReactNode } from "react";
import { Toaster as Sonner } from "sonner";
import { noticeOffset } from "../lib/toast";
import { useUiStore } from "../stores/ui";
import { useTheme } from "./theme";

function closeNotice(e: MouseEvent<HTMLElement>) {
  const notice = e.currentTarget.closest("[data-sonner-toast]");
  notice?.querySelector<HTMLButtonElement>("[data-close-button]")?.click();
}

function NoticeIcon({ children }: { children: ReactNode }) {
  return (
    <span title="点击关闭" className="flex cursor-pointer items-center" onClick={closeNotice}>
      {children}
    </span>
  );
}

export function Toaster() {
  const { resolvedTheme } = useTheme();
  const showActivityBar = useUiStore((s) => s.showActivityBar);
  const showStatusBar = useUiStore((s) => s.showStatusBar);
  const offset = noticeOffset(showActivityBar, showStatusBar);
  return (
    <Sonner
      theme={resolvedTheme}
      position="bottom-left"
      offset={offset}
      mobileOffset={offset}
      visibleToasts={3}
      duration={4000}
      closeButton
      icons={{
        success: <NoticeIcon><CircleCheck className="size-4" /></NoticeIcon>,
        info: <NoticeIcon><Info className="size-4" /></NoticeIcon>,
        warning: <NoticeIcon><TriangleAlert className="size-4" /></NoticeIcon>,
        error: <NoticeIcon><OctagonX className="size-4" /></NoticeIcon>,
        loading: <NoticeIcon><Loader2 className="size-4 animate-spin" /></NoticeIcon>,
      }}
      toastOptions={{ classNames: { closeButton: "quarn-toast-close" } }}
      style={
        {
          "--normal-bg": "var(--popover)",
          "--normal-text": "var(--popover-foreground)",
          "--normal-border": "var(--border)",
          "--border-radius": "var(--radius)",
          // The library's own font list names no Chinese face, so a web view
          // would pick one for the notices by itself: the page's stack.
          fontFamily: "var(--font-sans)",
        } as CSSProperties
      }
    />
  );
}
