import { ScrollArea as Area } from "radix-ui";
import type { ComponentProps } from "react";
import { cn } from "./cn";

function Bar({ orientation }: { orientation: "vertical" | "horizontal" }) {
  return (
    <Area.Scrollbar
      orientation={orientation}
      className={cn("flex touch-none select-none", orientation === "vertical" ? "w-2.5" : "h-2.5 flex-col")}
    >
      <Area.Thumb className="relative flex-1 bg-[#79797966] hover:bg-[#8c8c8cb3]" />
    </Area.Scrollbar>
  );
}

export function ScrollArea({ className, children, ...props }: ComponentProps<typeof Area.Root>) {
  return (
    <Area.Root className={cn("relative overflow-hidden", className)} {...props}>
      <Area.Viewport className="size-full">{children}</Area.Viewport>
      <Bar orientation="vertical" />
      <Bar orientation="horizontal" />
      <Area.Corner />
    </Area.Root>
  );
}
