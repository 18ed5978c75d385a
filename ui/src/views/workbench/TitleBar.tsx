import { Suspense } from "react";
import { dragRegion } from "./dragRegion";
import { MenuBar } from "./lazyViews";
import { WindowControls } from "./WindowControls";

// The menus' titles as they look until the menus have loaded.
function MenuTitles() {
  return (
    <nav className="flex h-full items-center">
      {["文件", "工具", "查看"].map((label) => (
        <span key={label} className="flex h-[30px] items-center px-2 text-[13px]">
          {label}
        </span>
      ))}
    </nav>
  );
}

export function TitleBar() {
  return (
    <header
      {...dragRegion}
      className="flex h-[30px] shrink-0 items-center border-b border-black/20 bg-title-bar text-title-bar-foreground select-none"
    >
      <img src="/dorvik_logo.svg" alt="" width={16} height={16} className="mx-2 size-4" draggable={false} />
      <span className="mr-2 text-xs font-medium">Quarn</span>
      <Suspense fallback={<MenuTitles />}>
        <MenuBar />
      </Suspense>
      <div className="h-full flex-1" />
      <WindowControls />
    </header>
  );
}
