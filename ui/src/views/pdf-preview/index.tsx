// The PDF preview: header with the file and page, the page area (pdf.js in
// its own chunk, loaded when the preview is first shown) and the footer with
// zoom and page controls.
import { ChevronLeft, ChevronRight, FileText, Maximize, MoveHorizontal } from "lucide-react";
import { lazy, Suspense } from "react";
import { BackButton } from "../../components/BackButton";
import { Button } from "../../components/button";
import { cn } from "../../components/cn";
import { usePdfStore } from "../../stores/pdf";
import { useUiStore } from "../../stores/ui";
import { fileNameOf, zoomPercent } from "./rules";

const PdfPages = lazy(() => import("./PdfPages"));

export function PdfPreview() {
  return (
    <div data-testid="pdf-preview" className="flex size-full flex-col text-sm">
      <Header />
      <Suspense fallback={<div className="min-h-0 flex-1 bg-muted" />}>
        <PdfPages />
      </Suspense>
      <Footer />
    </div>
  );
}

function Header() {
  const pdfPath = usePdfStore((s) => s.pdfPath);
  const currentPage = usePdfStore((s) => s.currentPage);
  const pageCount = usePdfStore((s) => s.pageCount);
  return (
    <div data-testid="pdf-header" className="flex h-[35px] shrink-0 items-center gap-2 border-b border-border px-2">
      <BackButton onClick={() => useUiStore.getState().closePdfPreview()} />
      <FileText className="size-3.5 shrink-0" />
      <span className="min-w-0 flex-1 truncate" title={pdfPath ?? undefined}>
        {fileNameOf(pdfPath)}
      </span>
      {pageCount > 0 && (
        <span data-testid="pdf-page-indicator" className="shrink-0 text-xs">
          {currentPage} / {pageCount}
        </span>
      )}
    </div>
  );
}

function Footer() {
  const { currentPage, pageCount, zoomMode, zoomScale, setZoomMode, prevPage, nextPage, setCurrentPage } = usePdfStore();
  const modeButton = (mode: "fit-width" | "fit-page", label: string, Icon: typeof Maximize) => (
    <Button
      variant="ghost"
      size="icon-sm"
      title={label}
      aria-label={label}
      aria-pressed={zoomMode === mode}
      disabled={zoomMode === mode}
      className={cn(zoomMode === mode && "bg-primary/15 text-primary disabled:opacity-100")}
      onClick={() => setZoomMode(mode)}
    >
      <Icon className="size-4" />
    </Button>
  );
  return (
    <div className="flex h-9 shrink-0 items-center gap-1.5 border-t border-border bg-background px-2 text-xs">
      {modeButton("fit-width", "适应宽度", MoveHorizontal)}
      {modeButton("fit-page", "适应页面", Maximize)}
      {zoomMode === "custom" ? (
        <Button
          data-testid="pdf-zoom"
          variant="ghost"
          size="xs"
          className="min-w-14"
          title="点击复位到适应宽度"
          onClick={() => setZoomMode("fit-width")}
        >
          {zoomPercent(zoomScale)}
        </Button>
      ) : (
        <span
          data-testid="pdf-zoom"
          className="min-w-14 px-2 text-center text-muted-foreground"
          title="当前为自适应模式（Ctrl/⌘ + 滚轮可自由缩放）"
        >
          自适应
        </span>
      )}
      <span className="flex-1" />
      <Button variant="ghost" size="icon-sm" title="上一页" aria-label="上一页" disabled={currentPage <= 1} onClick={prevPage}>
        <ChevronLeft className="size-4" />
      </Button>
      <input
        data-testid="pdf-page-input"
        type="number"
        aria-label="页码"
        className="h-7 w-14 [appearance:textfield] rounded-md border border-border bg-background px-1.5 text-center text-xs [&::-webkit-inner-spin-button]:appearance-none [&::-webkit-outer-spin-button]:appearance-none"
        min={1}
        max={pageCount > 0 ? pageCount : undefined}
        value={currentPage}
        onChange={(e) => {
          const p = e.target.valueAsNumber;
          if (Number.isFinite(p)) setCurrentPage(p);
        }}
      />
      <span className="text-muted-foreground">/ {pageCount > 0 ? pageCount : "-"}</span>
      <Button
        variant="ghost"
        size="icon-sm"
        title="下一页"
        aria-label="下一页"
        disabled={pageCount > 0 && currentPage >= pageCount}
        onClick={nextPage}
      >
        <ChevronRight className="size-4" />
      </Button>
    </div>
  );
}
