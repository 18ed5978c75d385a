// What a finished comparison offers: the export split button and the
// "写入工程" button with its dialog and the confirmation before quarn.toml
// is rewritten.
import { AlertTriangle, ChevronDown, Download, FolderInput } from "lucide-react";
import { useState } from "react";
import { Button } from "../../components/button";
import { cn } from "../../components/cn";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/dialog";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../../components/dropdown-menu";
import { Input } from "../../components/input";
import { useDiffWorkflowStore } from "../../stores/diffWorkflow";
import { defaultProjectFileName, EXPORT_CHOICES, type ExportChoice } from "../../stores/diffWorkflowRules";
import { useProjectStore } from "../../stores/project";

// "另存为" exports in the current mode; the menu changes the mode and exports at once.
export function ExportButton({ onExport }: { onExport: (mode: ExportChoice) => Promise<void> | void }) {
  const [mode, setMode] = useState<ExportChoice>("current-view");
  return (
    <div data-testid="diff-export" className="inline-flex">
      <Button variant="outline" size="sm" className="rounded-r-none" onClick={() => void onExport(mode)}>
        <Download className="size-3.5" />
        另存为
      </Button>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="outline" size="sm" aria-label="导出方式" className="rounded-l-none border-l-0 px-1.5">
            <ChevronDown className="size-3.5" />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          {EXPORT_CHOICES.map((c) => (
            <DropdownMenuItem
              key={c.mode}
              data-mode={c.mode}
              className={cn(c.mode === mode && "bg-list-active")}
              onSelect={() => {
                setMode(c.mode);
                void onExport(c.mode);
              }}
            >
              <span className="flex flex-col">
                <span>{c.label}</span>
                {c.mode === "current-view" && <span className="text-[11px] text-muted-foreground">跟随当前标签页</span>}
              </span>
            </DropdownMenuItem>
          ))}
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  );
}

// The directory and the checkbox live as long as this button is shown; the
// file name is proposed anew at each opening.
export function SaveToProjectButton({ workflowId, oldName }: { workflowId: string; oldName: string | null }) {
  const hasProject = useProjectStore((s) => s.root !== null);
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [fileName, setFileName] = useState("");
  const [directory, setDirectory] = useState("");
  const [registerAsBin, setRegisterAsBin] = useState(false);

  const save = async () => {
    setConfirming(false);
    setOpen(false);
    await useDiffWorkflowStore.getState().saveToProject(workflowId, { fileName, directory, registerAsBin });
  };

  return (
    <>
      <span title={hasProject ? undefined : "未打开工程"}>
        <Button
          variant="outline"
          size="sm"
          disabled={!hasProject}
          onClick={() => {
            setFileName(defaultProjectFileName(oldName, Date.now()));
            setOpen(true);
          }}
        >
          <FolderInput className="size-3.5" />
          写入工程
        </Button>
      </span>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent data-testid="diff-save-dialog">
          <DialogHeader>
            <DialogTitle>写入工程</DialogTitle>
            <DialogDescription>将对比结果保存到当前工程目录。</DialogDescription>
          </DialogHeader>
          <div className="flex flex-col gap-3 text-sm">
            <label className="flex flex-col gap-1">
              <span>文件名</span>
              <Input aria-label="文件名" placeholder="diff-output.tex" value={fileName} onChange={(e) => setFileName(e.target.value)} />
            </label>
            <label className="flex flex-col gap-1">
              <span>目标目录（相对工程根目录）</span>
              <Input aria-label="目标目录" placeholder="留空表示工程根目录" value={directory} onChange={(e) => setDirectory(e.target.value)} />
            </label>
            <label className="flex items-start gap-2">
              <input type="checkbox" className="mt-0.5" checked={registerAsBin} onChange={(e) => setRegisterAsBin(e.target.checked)} />
              <span>
                登记为 quarn 编译目标（追加到 quarn.toml 的 [[bin]]）
                <span className="block text-xs text-muted-foreground">勾选后将重写 quarn.toml，原有注释可能丢失。</span>
              </span>
            </label>
          </div>
          <DialogFooter>
            <Button variant="outline" onClick={() => setOpen(false)}>
              取消
            </Button>
            <Button onClick={() => (registerAsBin ? setConfirming(true) : void save())}>保存</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
      <Dialog open={confirming} onOpenChange={setConfirming}>
        <DialogContent data-testid="diff-save-confirm" className="max-w-md">
          <DialogHeader>
            <DialogTitle className="flex items-center gap-2">
              <AlertTriangle className="size-5 text-destructive" />
              确认重写 quarn.toml？
            </DialogTitle>
            <DialogDescription>
              登记为编译目标需要向 quarn.toml 追加<code className="mx-0.5 rounded bg-muted px-1">[[bin]]</code>
              条目。该操作会重写整个 quarn.toml 文件，原有注释和格式可能丢失。是否继续？
            </DialogDescription>
          </DialogHeader>
          <DialogFooter>
            <Button variant="outline" onClick={() => setConfirming(false)}>
              取消
            </Button>
            <Button variant="destructive" onClick={() => void save()}>
              确认保存
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}
