// TeX 工具链: the tool home, the private TinyTeX-1 with its installation,
// reinstallation and removal, and the TeX engines that can be found.
import { FolderOpen, Loader2, TriangleAlert } from "lucide-react";
import { useEffect } from "react";
import { Button } from "../../components/button";
import { openQuarnHome } from "../../commands";
import type { TexEngine } from "../../contract/records";
import { useTexEnvStore } from "../../stores/texenv";
import { Code, SettingRow, SettingsBox, SettingsPage } from "./blocks";
import { engineSourceBadge, installPhaseText, removeUnfinishedQuestion, UNINSTALL_QUESTION } from "./toolchainRules";

export function TexEnvPage() {
  const s = useTexEnvStore();

  useEffect(() => {
    void useTexEnvStore.getState().detect();
  }, []);

  // Installed means finished (its ".tinytex" marker); every other folder under
  // the TinyTeX root is unfinished: never used, removable without running it.
  const installed = s.result?.tinytexInstalled ?? false;
  const unfinished = s.result?.tinytexUnfinished ?? [];
  const installing = s.installPhase !== null;

  // The web view's own confirmation dialog asks first.
  const uninstall = () => {
    if (window.confirm(UNINSTALL_QUESTION)) void s.uninstall("1");
  };
  const removeUnfinished = (folder: string) => {
    if (window.confirm(removeUnfinishedQuestion(folder))) void s.uninstall("1", folder);
  };

  return (
    <SettingsPage
      title="TeX 工具链"
      description="检测已安装的 TeX 引擎，或一键安装 TinyTeX-1（国内 CTAN 镜像，无需访问 GitHub）。"
    >
      <SettingRow label="QUARN_HOME" description="TinyTeX 安装与缓存的根目录">
        <div className="flex min-w-0 items-center gap-1.5">
          <Code title={s.result?.quarnHome} className="min-w-0">
            {s.result ? s.result.quarnHome : "（检测中…）"}
          </Code>
          <Button
            variant="ghost"
            size="icon-sm"
            title="在文件管理器中打开"
            aria-label="在文件管理器中打开"
            onClick={() => void openQuarnHome().catch(() => undefined)}
          >
            <FolderOpen className="size-4" />
          </Button>
        </div>
      </SettingRow>

      <SettingsBox
        testId="tinytex-box"
        title="TinyTeX"
        status={
          <span data-testid="tinytex-status" className="text-xs">
            {s.detecting ? (
              <span className="text-muted-foreground">检测中…</span>
            ) : installed ? (
              <span className="text-green-600 dark:text-green-400">✓ 已安装 {s.result?.tinytexVersions.join(", ")}</span>
            ) : unfinished.length > 0 ? (
              <span className="text-amber-700 dark:text-amber-400">安装未完成</span>
            ) : (
              <span className="text-muted-foreground">未安装</span>
            )}
          </span>
        }
        actions={
          <>
            <Button variant="outline" size="xs" disabled={s.detecting || installing} onClick={() => void s.detect()}>
              重新检测
            </Button>
            {installed && (
              <Button variant="destructive" size="xs" disabled={installing || s.uninstalling} onClick={uninstall}>
                {s.uninstalling ? (
                  <>
                    <Loader2 className="size-3 animate-spin" />
                    正在卸载…
                  </>
                ) : (
                  "卸载"
                )}
              </Button>
            )}
          </>
        }
      >
        {unfinished.length > 0 && (
          <ul data-testid="unfinished-installs" className="space-y-1.5">
            {unfinished.map((folder) => (
              <li key={folder} className="flex min-w-0 items-center justify-between gap-2 text-xs">
                <span className="min-w-0 break-all text-amber-700 dark:text-amber-400">
                  安装未完成（{folder}，不会被使用）
                </span>
                <Button
                  variant="destructive"
                  size="xs"
                  className="shrink-0"
                  disabled={installing || s.uninstalling}
                  onClick={() => removeUnfinished(folder)}
                >
                  删除未完成的安装
                </Button>
              </li>
            ))}
          </ul>
        )}
        {s.installPhase !== null ? (
          <div data-testid="install-phase" className="flex items-center gap-2">
            <Loader2 className="size-4 animate-spin text-primary" />
            <span>{installPhaseText(s.installPhase, s.installIndex, s.installTotal)}</span>
          </div>
        ) : (
          <div>
            <Button size="sm" disabled={s.detecting} onClick={() => void s.install("1")}>
              {installed ? "重新安装 TinyTeX-1" : "一键安装 TinyTeX-1"}
            </Button>
          </div>
        )}
        {installing && s.installMirror && (
          <div className="flex min-w-0 items-center gap-1 text-xs">
            <span className="shrink-0">镜像：</span>
            <Code title={s.installMirror} className="min-w-0">
              {s.installMirror}
            </Code>
          </div>
        )}
        {s.installWarnings.length > 0 && (
          <ul data-testid="install-warnings" className="space-y-1 text-xs">
            {s.installWarnings.map((w, i) => (
              <li key={i} className="flex min-w-0 items-start gap-1 text-amber-700 dark:text-amber-400">
                <TriangleAlert className="mt-0.5 size-3.5 shrink-0" />
                <span className="min-w-0 break-words whitespace-pre-wrap">警告：{w}</span>
              </li>
            ))}
          </ul>
        )}
        {s.installError && (
          <p className="text-xs break-words whitespace-pre-wrap text-destructive">安装失败：{s.installError}</p>
        )}
        {s.uninstallError && (
          <p className="text-xs break-words whitespace-pre-wrap text-destructive">卸载失败：{s.uninstallError}</p>
        )}
        <p className="text-xs leading-5 text-muted-foreground">
          TinyTeX-1（scheme-basic，约 200MB）含 pdftex/xelatex/lualatex， 可直接编译。安装从国内 CTAN 镜像拉取，无需访问
          GitHub。 编译时缺少的宏包请用 <Code>quarn add &lt;pkg&gt;</Code> 按需补装。
        </p>
      </SettingsBox>

      <SettingRow label="已发现引擎" description="扫描已完成的 TinyTeX 安装与系统 PATH 中的绝对路径" wide>
        <EngineList />
      </SettingRow>
    </SettingsPage>
  );
}

const NO_ENGINES: TexEngine[] = [];

function EngineList() {
  const detecting = useTexEnvStore((s) => s.detecting);
  const engines = useTexEnvStore((s) => s.result?.engines ?? NO_ENGINES);
  if (engines.length === 0)
    return <p className="w-full text-xs text-muted-foreground">{detecting ? "检测中…" : "未发现 TeX 引擎"}</p>;
  return (
    <ul data-testid="engine-list" className="flex w-full flex-col gap-1.5">
      {engines.map((e) => (
        <li key={`${e.source}:${e.path}`} data-testid="engine" className="rounded-md border border-border px-3 py-2">
          <div className="flex min-w-0 items-center gap-2">
            <span className="font-semibold">{e.name}</span>
            <span className="rounded bg-muted px-1.5 text-[10px] leading-4 text-muted-foreground">
              {engineSourceBadge(e.source)}
            </span>
            <span title={e.path} className="min-w-0 truncate font-mono text-xs text-muted-foreground">
              {e.path}
            </span>
          </div>
          {e.version && <div className="mt-0.5 truncate text-xs text-muted-foreground">{e.version}</div>}
        </li>
      ))}
    </ul>
  );
}
