// The reports of a failed build: the packages it misses (install them and
// build again) and the fonts it misses (import a file, copy a system font).
import { Loader2 } from "lucide-react";
import { useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { Button } from "../../components/button";
import { errorText } from "../../lib/errors";
import { FONT_EXTENSIONS } from "../../lib/fonts";
import { appToast } from "../../lib/toast";
import { open } from "../../platform/dialog";
import { useCompileStore } from "../../stores/compile";
import { useProjectStore } from "../../stores/project";
import { useUiStore } from "../../stores/ui";
import { missingPackageNames } from "../../lib/packageInstall";

export function MissingPackagesReport() {
  const root = useProjectStore((s) => s.root);
  const { items, packageInstallPhase, packageInstallMessage, packageInstallError } = useCompileStore(
    useShallow((s) => ({
      items: s.missingPackages,
      packageInstallPhase: s.packageInstallPhase,
      packageInstallMessage: s.packageInstallMessage,
      packageInstallError: s.packageInstallError,
    })),
  );
  const installing = packageInstallPhase === "installing";
  const packages = missingPackageNames(items);
  const unknown = items.some((i) => !i.package);
  const installAndRebuild = async () => {
    if (!root) return;
    const store = useCompileStore.getState();
    try {
      await store.installMissingPackages(packages);
    } catch {
      return; // the store has shown it
    }
    await store.retryBuildWithAutoInstall(root);
  };
  return (
    <section data-testid="missing-packages" className="max-h-[35%] shrink-0 overflow-auto border-t border-border bg-[#ca8a04]/5 px-3 py-2 text-xs">
      <div className="mb-1 font-semibold">缺失宏包（{items.length}）— 编译日志中检测到以下缺失文件</div>
      <ul className="mb-1.5 space-y-0.5 font-mono">
        {items.map((item, i) => (
          <li key={`${item.file}-${i}`} data-testid="missing-package">
            {item.file} → {item.package ? item.package : <span className="text-muted-foreground">（未知包名）</span>}
          </li>
        ))}
      </ul>
      {packageInstallError && (
        <div data-testid="package-install-error" role="alert" className="mb-1.5">
          <div className="font-semibold break-words text-destructive">{packageInstallError.headline}</div>
          <pre className="mt-0.5 max-h-[6rem] overflow-y-auto font-mono text-[11px] leading-4 break-all whitespace-pre-wrap text-muted-foreground">
            {packageInstallError.detail}
          </pre>
        </div>
      )}
      {unknown && <div className="mb-1 text-muted-foreground">部分文件无法解析到 TeX Live 包名，请手动安装对应宏包。</div>}
      <div className="flex flex-wrap items-center gap-2">
        <Button size="xs" disabled={installing || packages.length === 0 || !root} onClick={() => void installAndRebuild()}>
          {installing && <Loader2 className="size-3.5 animate-spin" />}
          {installing ? "正在安装…" : "安装并重新编译"}
        </Button>
        <Button variant="outline" size="xs" disabled={installing} onClick={() => useCompileStore.getState().clearMissingPackages()}>
          忽略
        </Button>
        {installing && (
          <span className="flex items-center gap-1 text-muted-foreground">
            <Loader2 className="size-3.5 animate-spin" />
            {packageInstallMessage}
          </span>
        )}
      </div>
    </section>
  );
}

export function MissingFontsReport({ fonts }: { fonts: string[] }) {
  return (
    <section data-testid="missing-fonts" className="max-h-[35%] shrink-0 overflow-auto border-t border-border bg-destructive/5 px-3 py-2 text-xs">
      <div className="mb-1 font-semibold">缺失字体（{fonts.length}）— 这些字体未在 ~/.quarn/fonts/ 中找到</div>
      <ul className="space-y-1">
        {fonts.map((name) => (
          <FontRow key={name} name={name} />
        ))}
      </ul>
    </section>
  );
}

// The fonts could not be checked: said as an error, not as "none missing".
export function FontCheckErrorReport({ error }: { error: string }) {
  return (
    <section
      data-testid="font-check-error"
      role="alert"
      className="max-h-[35%] shrink-0 overflow-auto border-t border-border bg-destructive/5 px-3 py-2 text-xs"
    >
      <div className="mb-0.5 font-semibold text-destructive">字体检查失败</div>
      <div className="font-mono break-words whitespace-pre-wrap text-muted-foreground">{error}</div>
    </section>
  );
}

function FontRow({ name }: { name: string }) {
  const root = useProjectStore((s) => s.root);
  const [busy, setBusy] = useState(false);
  const run = async (work: (root: string) => Promise<void>) => {
    if (!root) return;
    setBusy(true);
    try {
      await work(root);
    } finally {
      setBusy(false);
    }
  };
  const importFile = () =>
    run(async (root) => {
      let picked: string | string[] | null;
      try {
        picked = await open({ title: `导入字体 ${name}`, filters: [{ name: "字体", extensions: FONT_EXTENSIONS }] });
      } catch (e) {
        appToast.error(`导入字体失败：${errorText(e)}`);
        return;
      }
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      await useCompileStore.getState().importMissingFont(root, name, path);
    });
  const copyFromSystem = () => run((root) => useCompileStore.getState().copyMissingFontFromSystem(root, name));
  return (
    <li data-testid="missing-font" data-font={name} className="flex items-center gap-2">
      <span className="min-w-0 flex-1 truncate font-mono">{name}</span>
      <Button size="xs" variant="outline" title="从本地文件导入该字体" disabled={busy} onClick={() => void importFile()}>
        {busy && <Loader2 className="size-3.5 animate-spin" />}
        导入
      </Button>
      <Button size="xs" variant="outline" title="尝试从操作系统字体目录复制" disabled={busy} onClick={() => void copyFromSystem()}>
        从系统复制
      </Button>
      <Button size="xs" variant="ghost" title="查看推荐下载源与帮助" onClick={() => useUiStore.getState().openSettings("fonts")}>
        帮助
      </Button>
    </li>
  );
}
