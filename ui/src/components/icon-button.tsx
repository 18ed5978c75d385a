import type { ReactNode } from "react";
import { cn } from "./cn";

// A small icon button of a side view's header or row: its title is its
// tooltip and its name; a click does not reach the row beneath.
export function IconButton(props: {
  title: string;
  onClick: () => void;
  disabled?: boolean;
  // -1 takes it out of the Tab order (a row's button while the row is not focused)
  tabIndex?: number;
  className?: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.title}
      disabled={props.disabled}
      tabIndex={props.tabIndex}
      onClick={(e) => {
        e.stopPropagation();
        props.onClick();
      }}
      className={cn(
        "inline-flex size-6 shrink-0 items-center justify-center rounded text-muted-foreground outline-none",
        "hover:bg-list-hover hover:text-foreground focus-visible:ring-1 focus-visible:ring-ring disabled:pointer-events-none disabled:opacity-40",
        props.className,
      )}
    >
      {props.children}
    </button>
  );
}
