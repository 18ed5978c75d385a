import { dragRegion } from "./dragRegion";
import { MenuBar } from "./MenuBar";
import { WindowControls } from "./WindowControls";

export function TitleBar() {
  return (
    <header
      {...dragRegion}
      className="flex h-[30px] shrink-0 items-center border-b border-black/20 bg-title-bar text-title-bar-foreground select-none"
    >
      <img src="/dorvik_logo.svg" alt="" width={16} height={16} className="mx-2 size-4" draggable={false} />
      <span className="mr-2 text-xs font-medium">Quarn</span>
      <MenuBar />
      <div className="h-full flex-1" />
      <WindowControls />
    </header>
  );
}
