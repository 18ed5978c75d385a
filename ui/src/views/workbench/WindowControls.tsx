import { Pin, PinOff } from "lucide-react";
import { useEffect, type ReactNode } from "react";
import { cn } from "../../components/cn";
import { window as shellWindow } from "../../platform";
import { useWindowStore } from "../../stores/windowState";

function ControlButton({
  label,
  onClick,
  className,
  children,
}: {
  label: string;
  onClick: () => void;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={label}
      aria-label={label}
      onClick={onClick}
      className={cn("flex h-[30px] w-[46px] items-center justify-center hover:bg-white/10", className)}
    >
      {children}
    </button>
  );
}

export function WindowControls() {
  const { maximized, pinned, togglePinned, refresh } = useWindowStore();
  const win = shellWindow.getCurrentWindow();

  useEffect(() => {
    void refresh({ pinned: true });
    let gone = false;
    let un: (() => void) | undefined;
    win.onResized(() => void refresh()).then(
      (fn) => (gone ? fn() : (un = fn)),
      () => {},
    );
    return () => {
      gone = true;
      un?.();
    };
  }, [refresh, win]);

  return (
    <div className="flex h-full items-stretch">
      <ControlButton label={pinned ? "取消置顶" : "置顶窗口"} onClick={togglePinned} className={cn(pinned && "bg-white/10")}>
        {pinned ? <Pin className="size-3.5" /> : <PinOff className="size-3.5" />}
      </ControlButton>
      <ControlButton label="最小化" onClick={() => win.minimize().catch(() => {})}>
        <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden>
          <rect x="0" y="10" width="12" height="2" fill="currentColor" />
        </svg>
      </ControlButton>
      <ControlButton
        label={maximized ? "还原" : "最大化"}
        onClick={() => {
          win.toggleMaximize().then(() => refresh(), () => {});
        }}
      >
        {maximized ? (
          <svg width="12" height="12" viewBox="0 0 12 12" fill="none" stroke="currentColor" aria-hidden>
            <rect x="0.5" y="2.5" width="9" height="9" />
            <path d="M2.5 2.5V0.5h9v9h-2" />
          </svg>
        ) : (
          <svg width="11" height="11" viewBox="0 0 11 11" fill="none" stroke="currentColor" aria-hidden>
            <rect x="0.5" y="0.5" width="10" height="10" />
          </svg>
        )}
      </ControlButton>
      <ControlButton
        label="关闭"
        onClick={() => win.close().catch(() => {})}
        className="group hover:!bg-[#e81123] hover:text-white"
      >
        <svg width="12" height="12" viewBox="0 0 12 12" stroke="currentColor" strokeWidth="1.2" aria-hidden>
          <path d="M1 1l10 10M11 1L1 11" />
        </svg>
      </ControlButton>
    </div>
  );
}
