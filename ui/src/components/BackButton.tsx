import { ArrowLeft } from "lucide-react";
import { Button } from "./button";
import { cn } from "./cn";

// "返回" at the left of a main-area view's header.
export function BackButton({ onClick, title, className }: { onClick: () => void; title?: string; className?: string }) {
  return (
    <Button variant="ghost" size="xs" title={title} className={cn(className)} onClick={onClick}>
      <ArrowLeft className="size-3.5" />
      返回
    </Button>
  );
}
