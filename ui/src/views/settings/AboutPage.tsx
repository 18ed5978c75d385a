// 关于 Quarn: the application's identity, the open project, and the update
// check run again on request.
import { Loader2, RefreshCw } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { Button } from "../../components/button";
import { cmdGetAppInfo } from "../../commands";
import type { AppIdentity } from "../../contract/records";
import { useProjectStore } from "../../stores/project";
import { useUpdateStore } from "../../stores/update";
import { checkStatusText } from "./rules";
import { SettingsPage } from "./blocks";

const FALLBACK: AppIdentity = { name: "Quarn", version: "0.1.0", description: "" };

function Line({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="grid grid-cols-[100px_1fr] gap-2 text-sm">
      <span className="text-muted-foreground">{label}</span>
      <div className="min-w-0">{children}</div>
    </div>
  );
}

export function AboutPage() {
  const [info, setInfo] = useState<AppIdentity | null>(null);
  const projectName = useProjectStore((s) => s.name);
  const root = useProjectStore((s) => s.root);
  const checking = useUpdateStore((s) => s.checking);
  const result = useUpdateStore((s) => s.result);

  useEffect(() => {
    let current = true;
    cmdGetAppInfo().then(
      (i) => current && setInfo(i),
      () => current && setInfo(FALLBACK),
    );
    return () => {
      current = false;
    };
  }, []);

  const name = info?.name || FALLBACK.name;
  const version = info?.version || FALLBACK.version;
  const status = checkStatusText(checking, result, version);
  return (
    <SettingsPage title="关于 Quarn">
      {info && (
        <div data-testid="about-lines" className="flex flex-col gap-2">
          <Line label="应用">{name}</Line>
          <Line label="版本">{version}</Line>
          {info.description && <Line label="说明">{info.description}</Line>}
          <Line label="当前工程">{root !== null ? projectName : "（未打开）"}</Line>
          {root !== null && (
            <Line label="工程路径">
              <span className="font-mono text-xs break-all">{root}</span>
            </Line>
          )}
        </div>
      )}
      <div className="flex items-center gap-3">
        <Button variant="outline" size="sm" disabled={checking} onClick={() => void useUpdateStore.getState().recheck()}>
          {checking ? <Loader2 className="size-3.5 animate-spin" /> : <RefreshCw className="size-3.5" />}
          检查更新
        </Button>
        {status && (
          <span data-testid="update-status" className="min-w-0 text-xs wrap-anywhere text-muted-foreground">
            {status}
          </span>
        )}
      </div>
    </SettingsPage>
  );
}
