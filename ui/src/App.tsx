import { useEffect, useState } from "react";
import { invoke, listen, window as shellWindow } from "./platform";

interface AppIdentity {
  name: string;
  version: string;
  description: string;
}

export default function App() {
  const [info, setInfo] = useState<AppIdentity | null>(null);

  useEffect(() => {
    invoke<AppIdentity>("cmd_get_app_info").then(setInfo, () => {});
  }, []);

  // A close request of the window: the page decides, and closes by destroying it.
  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let dropped = false;
    listen("close-requested", () => {
      shellWindow.getCurrentWindow().destroy().catch(() => {});
    }).then(
      (un) => (dropped ? un() : (unlisten = un)),
      () => {},
    );
    return () => {
      dropped = true;
      unlisten?.();
    };
  }, []);

  return (
    <div className="flex h-screen flex-col select-none bg-neutral-50 text-neutral-900 dark:bg-neutral-900 dark:text-neutral-100">
      <header
        className="flex h-9 items-center justify-between border-b border-neutral-200 px-3 text-sm dark:border-neutral-700"
        onMouseDown={(e) => {
          if (e.button === 0 && e.target === e.currentTarget) shellWindow.getCurrentWindow().startDragging().catch(() => {});
        }}
        onDoubleClick={(e) => {
          if (e.target === e.currentTarget) shellWindow.getCurrentWindow().toggleMaximize().catch(() => {});
        }}
      >
        <span data-testid="app-title">{info ? `${info.name} ${info.version}` : ""}</span>
        <span className="flex gap-1">
          <button className="px-2" aria-label="最小化" onClick={() => shellWindow.getCurrentWindow().minimize().catch(() => {})}>
            –
          </button>
          <button className="px-2" aria-label="最大化" onClick={() => shellWindow.getCurrentWindow().toggleMaximize().catch(() => {})}>
            □
          </button>
          <button className="px-2" aria-label="关闭" onClick={() => shellWindow.getCurrentWindow().close().catch(() => {})}>
            ✕
          </button>
        </span>
      </header>
      <main className="flex flex-1 items-center justify-center">
        <div className="text-center">
          <h1 className="text-2xl font-semibold" data-testid="app-name">
            {info ? `${info.name} ${info.version}` : ""}
          </h1>
          <p className="mt-2 text-sm text-neutral-500">{info?.description}</p>
        </div>
      </main>
    </div>
  );
}
