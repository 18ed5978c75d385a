// The settings view: the navigation of its pages at the left, the chosen
// page at the right under a header with 返回.
import { ArrowLeft, FileCog, FileText, Info, Palette, Settings, Type, Wrench, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../../components/button";
import { cn } from "../../components/cn";
import { ScrollArea } from "../../components/scroll-area";
import { useUiStore } from "../../stores/ui";
import { AboutPage } from "./AboutPage";
import { FontsPage } from "./FontsPage";
import { AppearancePage, EditorPage, GeneralPage } from "./preferencePages";
import { ProjectConfigPage } from "./ProjectConfigPage";
import { TexEnvPage } from "./TexEnvPage";

interface Entry {
  key: string;
  label: string;
  icon: LucideIcon;
  page: () => ReactNode;
}

export const SETTINGS_NAV: { title: string; entries: Entry[] }[] = [
  {
    title: "应用",
    entries: [
      { key: "general", label: "通用", icon: Settings, page: () => <GeneralPage /> },
      { key: "appearance", label: "外观", icon: Palette, page: () => <AppearancePage /> },
      { key: "editor", label: "编辑器", icon: FileText, page: () => <EditorPage /> },
    ],
  },
  {
    title: "工程",
    entries: [
      { key: "project", label: "quarn.toml 配置", icon: FileCog, page: () => <ProjectConfigPage /> },
      { key: "texenv", label: "TeX 工具链", icon: Wrench, page: () => <TexEnvPage /> },
      { key: "fonts", label: "字体管理", icon: Type, page: () => <FontsPage /> },
    ],
  },
  {
    title: "其它",
    entries: [{ key: "about", label: "关于 Quarn", icon: Info, page: () => <AboutPage /> }],
  },
];

function Navigation({ section }: { section: string }) {
  const setSection = useUiStore((s) => s.setSettingsSection);
  return (
    <nav
      aria-label="设置"
      className="w-[220px] shrink-0 overflow-y-auto border-r border-border bg-side-bar py-2 text-side-bar-foreground"
    >
      {SETTINGS_NAV.map((group) => (
        <div key={group.title} className="mb-2">
          <div className="px-4 pt-2 pb-1 text-[11px] font-semibold tracking-wider text-muted-foreground uppercase">
            {group.title}
          </div>
          {group.entries.map(({ key, label, icon: Icon }) => {
            const current = key === section;
            return (
              <button
                key={key}
                type="button"
                aria-current={current ? "page" : undefined}
                onClick={() => setSection(key)}
                className={cn(
                  "relative flex h-[30px] w-full items-center gap-2 px-4 text-left text-[13px] outline-none",
                  "focus-visible:ring-1 focus-visible:ring-ring focus-visible:ring-inset",
                  current ? "bg-list-active" : "hover:bg-list-hover",
                )}
              >
                {current && <span className="absolute inset-y-0 left-0 w-0.5 bg-focus-border" />}
                <Icon className="size-4 shrink-0 text-muted-foreground" />
                <span className="truncate">{label}</span>
              </button>
            );
          })}
        </div>
      ))}
    </nav>
  );
}

export function SettingsView() {
  const section = useUiStore((s) => s.settingsSection);
  const closeSettings = useUiStore((s) => s.closeSettings);
  const entry = SETTINGS_NAV.flatMap((g) => g.entries).find((e) => e.key === section);
  return (
    <div data-testid="settings-view" data-section={section} className="flex size-full">
      <Navigation section={section} />
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="flex h-[35px] shrink-0 items-center gap-2 border-b border-border px-2">
          <Button variant="ghost" size="xs" title="返回编辑器" onClick={closeSettings}>
            <ArrowLeft className="size-3.5" /> 返回
          </Button>
          <span className="text-[13px] font-medium">设置</span>
        </header>
        <ScrollArea className="min-h-0 flex-1">
          <div key={section}>{entry?.page()}</div>
        </ScrollArea>
      </div>
    </div>
  );
}
