// "发现新版本": shown while a newer release is known, not dismissed in this
// run and not the version the user skipped.
import { Download, X } from "lucide-react";
import { useState, type ReactNode } from "react";
import { Button } from "../../components/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "../../components/dialog";
import { appToast, COPY_LABEL, copyToClipboard } from "../../lib/toast";
import { opener } from "../../platform";
import { useUpdateStore } from "../../stores/update";
import { downloadAddress, formatSize, isHttpsAddress, updateDialogOpen } from "./rules";

export const OPEN_FAILED_NOTICE = "无法直接打开浏览器，请手动访问下载地址";

// Hands the address to the system's browser; answers false when it was not
// opened (refused or failed): the user then copies it from the dialog.
async function openDownload(address: string): Promise<boolean> {
  if (!isHttpsAddress(address)) {
    console.warn("refusing to open a download address that is not https:", address);
    appToast.error(OPEN_FAILED_NOTICE, { description: "下载地址不是 https 地址，已拒绝打开", copyValue: address });
    return false;
  }
  try {
    await opener.openUrl(address);
    return true;
  } catch (e) {
    console.warn("openUrl failed:", e);
    appToast.error(OPEN_FAILED_NOTICE, { description: address, copyValue: address });
    return false;
  }
}

function Detail({ label, children }: { label: string; children: ReactNode }) {
  return (
    <>
      <span className="text-muted-foreground">{label}</span>
      <div className="min-w-0">{children}</div>
    </>
  );
}

export function UpdateDialog() {
  const open = useUpdateStore(updateDialogOpen);
  const result = useUpdateStore((s) => s.result);
  const [manualAddress, setManualAddress] = useState<string | null>(null);
  if (!result) return null;
  const m = result.manifest;
  const { dismiss, skipVersion } = useUpdateStore.getState();

  const address = downloadAddress(m);
  const download = async () => setManualAddress((await openDownload(address)) ? null : address);

  return (
    <Dialog open={open} onOpenChange={(o) => !o && dismiss()}>
      <DialogContent data-testid="update-dialog" className="max-w-[28rem]">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <Download className="size-5 text-primary" />
            发现新版本
          </DialogTitle>
          <DialogDescription>
            Quarn {result.latestVersion} 已发布，当前版本 {result.currentVersion || "未知"}。
          </DialogDescription>
        </DialogHeader>
        {m && (m.releaseDate || m.sizeBytes !== null || m.sha256 || m.notes) && (
          <div className="grid grid-cols-[80px_1fr] gap-x-2 gap-y-1.5 text-sm">
            {m.releaseDate && <Detail label="发布日期">{m.releaseDate}</Detail>}
            {m.sizeBytes !== null && m.sizeBytes !== undefined && <Detail label="大小">{formatSize(m.sizeBytes)}</Detail>}
            {m.sha256 && (
              <Detail label="SHA256">
                <span className="font-mono text-xs break-all">{m.sha256}</span>
              </Detail>
            )}
            {m.notes && (
              <Detail label="更新内容">
                <div className="max-h-32 overflow-auto rounded-md bg-muted p-2 text-xs whitespace-pre-wrap">{m.notes}</div>
              </Detail>
            )}
          </div>
        )}
        {manualAddress === address && (
          <div className="grid grid-cols-[80px_1fr] gap-x-2 text-sm">
            <Detail label="下载地址">
              <div className="flex items-start gap-2">
                <span data-testid="manual-download-address" className="min-w-0 flex-1 font-mono text-xs break-all select-all">
                  {manualAddress}
                </span>
                <Button variant="outline" size="xs" onClick={() => void copyToClipboard(manualAddress)}>
                  {COPY_LABEL}
                </Button>
              </div>
            </Detail>
          </div>
        )}
        <DialogFooter>
          <Button variant="ghost" onClick={dismiss}>
            <X className="size-4" />
            下次再说
          </Button>
          <Button variant="outline" onClick={() => skipVersion(result.latestVersion)}>
            跳过此版本
          </Button>
          <Button onClick={() => void download()}>
            <Download className="size-4" />
            立即下载
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
