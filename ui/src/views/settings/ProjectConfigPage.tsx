// The open project's quarn.toml as a form: read when the page is shown (and
// when another project opens meanwhile), written back whole after a question.
// Keys the form does not show are passed back as they were read.
import { Loader2, Plus, Save, Trash2 } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { Button } from "../../components/button";
import { cn } from "../../components/cn";
import { Input } from "../../components/input";
import { readQuarnConfig, writeQuarnConfig } from "../../commands";
import { quarnConfigChanged } from "../../stores/projectConfig";
import type { QuarnBin, QuarnConfig } from "../../contract/records";
import { errorText } from "../../lib/errors";
import { appToast } from "../../lib/toast";
import { dialog } from "../../platform";
import { useProjectStore } from "../../stores/project";
import { SettingsPage } from "./blocks";
import { choiceFlag, flagChoice, splitAuthors, textOrAbsent, withKey, type Group } from "./rules";

const TITLE = "quarn.toml 配置";

function Section({ title, action, children }: { title: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section className="rounded-md border border-border bg-card p-4">
      <div className="mb-3 flex items-center justify-between">
        <h2 className="font-mono text-xs text-muted-foreground">{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}

function Field({ label, children, wide = false }: { label: string; children: ReactNode; wide?: boolean }) {
  return (
    <label className={cn("flex min-w-0 flex-col gap-1", wide && "col-span-2")}>
      <span className="text-[11px] text-muted-foreground">{label}</span>
      {children}
    </label>
  );
}

const selectClass = cn(
  "h-8 w-full rounded-md border border-input bg-background px-2 text-sm outline-none",
  "focus-visible:ring-2 focus-visible:ring-ring",
);

function FlagChoice({ value, onChange }: { value: unknown; onChange: (v: boolean | undefined) => void }) {
  return (
    <select className={selectClass} value={flagChoice(value)} onChange={(e) => onChange(choiceFlag(e.target.value))}>
      <option value="">（未设置）</option>
      <option value="true">true</option>
      <option value="false">false</option>
    </select>
  );
}

function ConfigForm({ config, onChange }: { config: QuarnConfig; onChange: (c: QuarnConfig) => void }) {
  const pkg = config.package;
  const tools = config.tools ?? { tex: null, bib: null };
  const build = (config.build ?? {}) as Partial<NonNullable<QuarnConfig["build"]>>;
  const bins = config.bin ?? [];
  const set = (group: Group, key: string, value: unknown) =>
    onChange(withKey(config, group, key, value));
  const setBins = (next: QuarnBin[]) => onChange({ ...config, bin: next });
  // A text field of one key; `optional`: an empty entry removes the key.
  const text = (group: Group, key: string, value: string | null | undefined, optional: boolean, placeholder?: string) => (
    <Input
      placeholder={placeholder}
      value={value ?? ""}
      onChange={(e) => set(group, key, optional ? textOrAbsent(e.target.value) : e.target.value)}
    />
  );

  return (
    <div className="flex flex-col gap-4">
      <Section title="[package]">
        <div className="grid grid-cols-2 gap-3">
          <Field label="name">{text("package", "name", pkg.name, false)}</Field>
          <Field label="version">{text("package", "version", pkg.version, false)}</Field>
          <Field label="main（入口名，无扩展名）">{text("package", "main", pkg.main, false)}</Field>
          <Field label="texlive_version">
            <Input
              type="number"
              value={pkg.texlive_version ?? ""}
              onChange={(e) =>
                set("package", "texlive_version", e.target.value === "" ? undefined : Number(e.target.value))
              }
            />
          </Field>
          <Field label="authors（逗号分隔）" wide>
            <Input
              value={(pkg.authors ?? []).join(", ")}
              onChange={(e) => set("package", "authors", splitAuthors(e.target.value))}
            />
          </Field>
        </div>
      </Section>
      <Section title="[tools]">
        <div className="grid grid-cols-2 gap-3">
          <Field label="tex">{text("tools", "tex", tools.tex, true, "xelatex")}</Field>
          <Field label="bib">{text("tools", "bib", tools.bib, true, "bibtex")}</Field>
        </div>
      </Section>
      <Section title="[build]">
        <div className="grid grid-cols-2 gap-3">
          <Field label="output_dir">{text("build", "output_dir", build.output_dir, true)}</Field>
          <Field label="profile">{text("build", "profile", build.profile, true)}</Field>
          <Field label="keep_intermediates">
            <FlagChoice value={build.keep_intermediates} onChange={(v) => set("build", "keep_intermediates", v)} />
          </Field>
          <Field label="synctex">
            <FlagChoice value={build.synctex} onChange={(v) => set("build", "synctex", v)} />
          </Field>
        </div>
      </Section>
      <Section
        title="[[bin]]"
        action={
          <Button variant="ghost" size="xs" onClick={() => setBins([...bins, { name: "", path: "" }])}>
            <Plus className="size-3.5" /> 添加
          </Button>
        }
      >
        {bins.length === 0 ? (
          <p className="text-xs text-muted-foreground">无编译目标</p>
        ) : (
          <div className="flex flex-col gap-2">
            {bins.map((b, i) => (
              <div key={i} data-testid="bin-target" className="flex items-center gap-2">
                <div className="w-32 shrink-0">
                  <Input
                    aria-label="name"
                    placeholder="name"
                    value={b.name}
                    onChange={(e) => setBins(bins.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)))}
                  />
                </div>
                <div className="min-w-0 flex-1">
                  <Input
                    aria-label="path"
                    placeholder="path"
                    value={b.path}
                    onChange={(e) => setBins(bins.map((x, j) => (j === i ? { ...x, path: e.target.value } : x)))}
                  />
                </div>
                <Button
                  variant="ghost"
                  size="icon-sm"
                  title="删除"
                  aria-label="删除"
                  className="text-destructive"
                  onClick={() => setBins(bins.filter((_, j) => j !== i))}
                >
                  <Trash2 className="size-4" />
                </Button>
              </div>
            ))}
          </div>
        )}
      </Section>
    </div>
  );
}

export function ProjectConfigPage() {
  const root = useProjectStore((s) => s.root);
  const [config, setConfig] = useState<QuarnConfig | null>(null);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!root) return;
    let current = true;
    setLoading(true);
    readQuarnConfig(root)
      .then(
        (c) => current && setConfig(c),
        (e) => current && appToast.error(`读取配置失败: ${errorText(e)}`),
      )
      .finally(() => current && setLoading(false));
    return () => {
      current = false;
    };
  }, [root]);

  const save = async () => {
    if (!root || !config) return;
    setSaving(true);
    try {
      const yes = await dialog
        .ask("保存将以结构化形式覆写 quarn.toml，文件中的注释将被丢弃。是否继续？", {
          title: "确认保存",
          kind: "warning",
          okLabel: "保存",
          cancelLabel: "取消",
        })
        .catch(() => false);
      if (!yes) return;
      await writeQuarnConfig(root, config);
      void quarnConfigChanged(root);
      appToast.success("已保存 quarn.toml");
    } catch (e) {
      appToast.error(`保存失败: ${errorText(e)}`);
    } finally {
      setSaving(false);
    }
  };

  if (loading)
    return (
      <SettingsPage title={TITLE}>
        <p className="flex items-center text-sm text-muted-foreground">
          <Loader2 className="size-4 animate-spin" /> 加载中…
        </p>
      </SettingsPage>
    );
  if (!root || !config)
    return (
      <SettingsPage title={TITLE}>
        <p className="text-sm text-muted-foreground">未加载到配置。</p>
      </SettingsPage>
    );
  return (
    <SettingsPage title={TITLE} description="工程级编译入口、工具链与构建参数。">
      <ConfigForm config={config} onChange={setConfig} />
      <div className="flex justify-end border-t border-border pt-4">
        <Button onClick={() => void save()} disabled={saving}>
          {saving ? <Loader2 className="size-4 animate-spin" /> : <Save className="size-4" />}
          保存
        </Button>
      </div>
    </SettingsPage>
  );
}
