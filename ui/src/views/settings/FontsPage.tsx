// 字体管理: the global fonts that builds can use (the tool home's fonts
// folder and its registry): import a font file, copy an installed system font
// by name, remove one, and the recommended downloads.
import { FolderOpen, Loader2, RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Button } from "../../components/button";
import { Input } from "../../components/input";
import { fontCopyFromSystem, fontImport, fontList, fontRecommend, fontRemove, openFontDir } from "../../commands";
import type { FontEntry, FontRecommendation } from "../../contract/records";
import { errorText } from "../../lib/errors";
import { FONT_EXTENSIONS } from "../../lib/fonts";
import { appToast } from "../../lib/toast";
import { dialog, opener } from "../../platform";
import { SettingRow, SettingsBox, SettingsPage } from "./blocks";
import { isOpenableLink } from "./toolchainRules";

export function FontsPage() {
  const [fonts, setFonts] = useState<FontEntry[]>([]);
  const [recommendations, setRecommendations] = useState<FontRecommendation[]>([]);
  const [loading, setLoading] = useState(false);
  const [busy, setBusy] = useState(false);
  const [copyName, setCopyName] = useState("");

  const load = useCallback(async (withReason: boolean) => {
    setLoading(true);
    try {
      const [list, recommended] = await Promise.all([fontList(), fontRecommend()]);
      setFonts(list);
      setRecommendations(recommended);
    } catch (e) {
      appToast.error(withReason ? `加载字体列表失败：${errorText(e)}` : "加载字体列表失败");
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load(false);
  }, [load]);

  // One import, copy or removal at a time; busy is cleared in every case.
  const busyWhile = async (work: () => Promise<void>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };

  const importFont = async () => {
    let picked: string | string[] | null;
    try {
      picked = await dialog.open({ multiple: false, filters: [{ name: "字体", extensions: FONT_EXTENSIONS }] });
    } catch (e) {
      appToast.error(`导入字体失败：${errorText(e)}`);
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    await busyWhile(async () => {
      try {
        const entry = await fontImport(path);
        appToast.success(`已导入字体 ${entry.name}`);
        await load(true);
      } catch (e) {
        appToast.error(`导入字体失败：${errorText(e)}`);
      }
    });
  };

  const copyFromSystem = async () => {
    const name = copyName.trim();
    if (name === "") {
      appToast.error("请输入要从系统复制的字体名称");
      return;
    }
    await busyWhile(async () => {
      try {
        const entry = await fontCopyFromSystem(name);
        appToast.success(`已从系统复制字体 ${entry.name}`);
        setCopyName("");
        await load(true);
      } catch (e) {
        appToast.error(`从系统复制字体失败：${errorText(e)}`);
      }
    });
  };

  const remove = (name: string) =>
    busyWhile(async () => {
      try {
        await fontRemove(name);
        appToast.success(`已删除字体 ${name}`);
        await load(true);
      } catch (e) {
        appToast.error(`删除字体失败：${errorText(e)}`);
      }
    });

  const openDir = async () => {
    try {
      await openFontDir();
    } catch (e) {
      appToast.error(`打开字体目录失败：${errorText(e)}`);
    }
  };

  return (
    <SettingsPage title="字体管理" description="管理全局字体（~/.quarn/fonts/）。构建时这些字体对 fontspec 可见。">
      <SettingRow label="字体目录" description="所有导入/复制的字体都存放在此目录">
        <div className="flex gap-1.5">
          <Button variant="outline" size="icon-sm" title="获取字体目录路径" aria-label="获取字体目录路径" onClick={() => void openDir()}>
            <FolderOpen className="size-4" />
          </Button>
          <Button
            variant="outline"
            size="icon-sm"
            title="刷新"
            aria-label="刷新"
            disabled={loading}
            onClick={() => void load(true)}
          >
            {loading ? <Loader2 className="size-4 animate-spin" /> : <RefreshCw className="size-4" />}
          </Button>
        </div>
      </SettingRow>

      <SettingsBox
        testId="managed-fonts"
        title="已管理字体"
        actions={
          <Button variant="outline" size="xs" disabled={busy} onClick={() => void importFont()}>
            导入字体
          </Button>
        }
      >
        {fonts.length === 0 ? (
          <p className="text-xs text-muted-foreground">暂无字体。可导入字体文件、从系统复制，或参考下方推荐下载。</p>
        ) : (
          <ul className="flex flex-col divide-y divide-border">
            {fonts.map((f) => (
              <li key={f.name} data-testid="font-entry" className="flex items-center gap-2 py-1.5">
                <div className="min-w-0 flex-1">
                  <div className="truncate font-medium">{f.name}</div>
                  <div className="truncate text-xs text-muted-foreground">
                    {f.files.join(", ")} · {f.source}
                  </div>
                </div>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  title="删除"
                  aria-label="删除"
                  disabled={busy}
                  onClick={() => void remove(f.name)}
                >
                  <Trash2 className="size-4" />
                </Button>
              </li>
            ))}
          </ul>
        )}
      </SettingsBox>

      <SettingRow label="从系统复制" description="按字体名从操作系统字体目录复制（如 SimHei、KaiTi）">
        <div className="flex gap-1.5">
          <Input
            aria-label="字体名"
            placeholder="字体名"
            value={copyName}
            className="w-44"
            onChange={(e) => setCopyName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !busy) void copyFromSystem();
            }}
          />
          <Button variant="outline" disabled={busy} onClick={() => void copyFromSystem()}>
            复制
          </Button>
        </div>
      </SettingRow>

      <SettingsBox testId="font-recommendations" title="推荐下载">
        <ul className="flex flex-col gap-2">
          {recommendations.map((r) => (
            <li key={`${r.name}:${r.url}`}>
              <RecommendationLink recommendation={r} />
              <div className="text-xs text-muted-foreground">{r.description}</div>
              <div className="truncate text-[11px] text-muted-foreground/80">{r.url}</div>
            </li>
          ))}
        </ul>
      </SettingsBox>
    </SettingsPage>
  );
}

// A link that opens in the system browser through the opener, and only for
// https addresses; the page itself never navigates.
function RecommendationLink({ recommendation: r }: { recommendation: FontRecommendation }) {
  const openable = isOpenableLink(r.url);
  const open = async () => {
    try {
      await opener.openUrl(r.url);
    } catch (e) {
      appToast.error(`打开链接失败：${errorText(e)}`);
    }
  };
  return openable ? (
    <button type="button" className="text-sm font-medium text-primary hover:underline" onClick={() => void open()}>
      {r.name}
    </button>
  ) : (
    <span className="text-sm font-medium">{r.name}</span>
  );
}
