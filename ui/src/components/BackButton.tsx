import { ArrowLeft } from "lucide-react";
import { Button } from "./button";

// "返回" at the left of a main-area view's header.
export function BackButton({ onClick, title }: { onClick: () => void; title?: string }) {
  return (
    <Button variant="ghost" size="xs" title={title} onClick={onClick}>
      <ArrowLeft className="size-3.5" />
      返回
    </Button>
  );
}
