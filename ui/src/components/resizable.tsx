import type { ComponentProps } from "react";
import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import { cn } from "./cn";

export const ResizablePanelGroup = PanelGroup;
export const ResizablePanel = Panel;

// A 1 px border-coloured line with a wider invisible grip.
export function ResizableHandle({ className, ...props }: ComponentProps<typeof PanelResizeHandle>) {
  return (
    <PanelResizeHandle
      className={cn(
        "relative w-px bg-border outline-none after:absolute after:inset-y-0 after:-left-1 after:w-2",
        "focus-visible:ring-1 focus-visible:ring-ring",
        className,
      )}
      {...props}
    />
  );
}
