// The pages of the user's preferences: 通用, 外观, 编辑器. Every change goes
// straight into the settings store, which keeps it.
import { cn } from "../../components/cn";
import { useTheme, type Theme } from "../../components/theme";
import { useSettingsStore, type EditorSettings } from "../../stores/settings";
import { NumberField, SettingRow, SettingsPage, SwitchRow } from "./blocks";
import { splitLines } from "./rules";

export function GeneralPage() {
  const general = useSettingsStore((s) => s.general);
  const setGeneral = useSettingsStore((s) => s.setGeneral);
  return (
    <SettingsPage title="通用" description="文件树、删除确认与排除目录等基础行为。">
      <SwitchRow
        label="自动刷新文件树"
        description="外部修改工程文件时自动刷新目录树。"
        checked={general.autoRefreshTree}
        onChange={(autoRefreshTree) => setGeneral({ autoRefreshTree })}
      />
      <SwitchRow
        label="删除前确认"
        description="删除文件/文件夹时弹出确认对话框。"
        checked={general.confirmDelete}
        onChange={(confirmDelete) => setGeneral({ confirmDelete })}
      />
      <SwitchRow
        label="自动安装缺失宏包"
        description="编译失败且检测到缺失宏包时，自动调用 tlmgr 安装并重试一次。"
        checked={general.autoInstallMissingPackages}
        onChange={(autoInstallMissingPackages) => setGeneral({ autoInstallMissingPackages })}
      />
      <SettingRow label="排除目录" description="这些目录名将从文件树与搜索中隐藏（每行一个）。" wide>
        <textarea
          aria-label="排除目录"
          spellCheck={false}
          value={general.excludePatterns.join("\n")}
          onChange={(e) => setGeneral({ excludePatterns: splitLines(e.target.value) })}
          className={cn(
            "h-32 w-full resize-none rounded-md border border-input bg-transparent px-2.5 py-1.5 font-mono text-xs",
            "outline-none focus-visible:ring-2 focus-visible:ring-ring",
          )}
        />
      </SettingRow>
    </SettingsPage>
  );
}

const THEMES: [Theme, string][] = [
  ["light", "亮色"],
  ["dark", "暗色"],
  ["system", "跟随系统"],
];

export function AppearancePage() {
  const { theme, setTheme } = useTheme();
  const fontSize = useSettingsStore((s) => s.appearance.fontSize);
  const setAppearance = useSettingsStore((s) => s.setAppearance);
  return (
    <SettingsPage title="外观" description="颜色主题与界面字号。">
      <SettingRow label="颜色主题" description="选择亮色、暗色或跟随系统。暗色为默认。">
        <div role="radiogroup" aria-label="颜色主题" className="flex w-[320px] overflow-hidden rounded-md border border-border">
          {THEMES.map(([value, label]) => (
            <button
              key={value}
              type="button"
              role="radio"
              aria-checked={theme === value}
              onClick={() => setTheme(value)}
              className={cn(
                "h-8 flex-1 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-inset",
                theme === value ? "bg-accent text-accent-foreground" : "text-muted-foreground hover:bg-list-hover",
              )}
            >
              {label}
            </button>
          ))}
        </div>
      </SettingRow>
      <SettingRow label="界面字号" description="影响侧边栏、菜单等界面文字（不含编辑器）。">
        <NumberField label="界面字号" min={9} max={24} value={fontSize} onChange={(v) => setAppearance({ fontSize: v })} />
      </SettingRow>
    </SettingsPage>
  );
}

type EditorRow =
  | { label: string; description: string; number: [min: number, max: number]; field: "fontSize" | "tabSize" }
  | { label: string; description: string; field: Exclude<keyof EditorSettings, "fontSize" | "tabSize"> };

const EDITOR_ROWS: EditorRow[] = [
  { label: "字号", description: "编辑器中的代码字号。", number: [8, 32], field: "fontSize" },
  { label: "缩进宽度", description: "Tab 对应的空格数。", number: [1, 8], field: "tabSize" },
  { label: "显示小地图", description: "在编辑器右侧显示代码缩略图。", field: "minimap" },
  { label: "自动换行", description: "超长行自动折行显示。", field: "wordWrap" },
  { label: "显示行号", description: "在编辑器左侧显示行号。", field: "lineNumbers" },
  { label: "渲染空白字符", description: "用点/箭头显示空格、Tab 等空白字符。", field: "renderWhitespace" },
  { label: "显示控制字符", description: "显示不可见的控制字符。", field: "renderControlCharacters" },
  { label: "失焦自动保存", description: "编辑器失去焦点时自动保存当前文件。", field: "autoSave" },
];

export function EditorPage() {
  const editor = useSettingsStore((s) => s.editor);
  const setEditor = useSettingsStore((s) => s.setEditor);
  return (
    <SettingsPage title="编辑器" description="代码编辑器（Monaco）的显示与保存行为。">
      {EDITOR_ROWS.map((row) => {
        if ("number" in row) {
          const [min, max] = row.number;
          return (
            <SettingRow key={row.field} label={row.label} description={row.description}>
              <NumberField
                label={row.label}
                min={min}
                max={max}
                value={editor[row.field]}
                onChange={(v) => setEditor({ [row.field]: v })}
              />
            </SettingRow>
          );
        }
        if (row.field === "renderWhitespace")
          return (
            <SwitchRow
              key={row.field}
              label={row.label}
              description={row.description}
              checked={editor.renderWhitespace === "all"}
              onChange={(on) => setEditor({ renderWhitespace: on ? "all" : "none" })}
            />
          );
        const field = row.field;
        return (
          <SwitchRow
            key={field}
            label={row.label}
            description={row.description}
            checked={editor[field]}
            onChange={(v) => setEditor({ [field]: v })}
          />
        );
      })}
    </SettingsPage>
  );
}
