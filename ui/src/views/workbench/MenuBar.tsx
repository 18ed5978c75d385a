// The title bar's menus: 文件, 工具, 查看.
import { Clock, FileText, FolderOpen, FolderPlus, GitCompare, Trash2, Wrench, X } from "lucide-react";
import type { ReactNode } from "react";
import {
  DropdownMenu,
  DropdownMenuCheckboxItem,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuShortcut,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
  DropdownMenuTrigger,
} from "../../components/dropdown-menu";
import { appToast } from "../../lib/toast";
import { extOf } from "../../lib/tree";
import { dialog, path as shellPath, window as shellWindow } from "../../platform";
import { useActivityStore } from "../../stores/activity";
import { useEditorStore } from "../../stores/editor";
import { useProjectStore } from "../../stores/project";
import { useSettingsStore } from "../../stores/settings";
import { useUiStore } from "../../stores/ui";
import { useWindowStore } from "../../stores/windowState";
import { createOrFocusDiffWorkflowTab } from "../diff";
import { baseName } from "./rules";

function Menu({ label, children }: { label: string; children: ReactNode }) {
  return (
    <DropdownMenu modal={false}>
      <DropdownMenuTrigger asChild>
        <button
          type="button"
          className="h-[30px] px-2 text-[13px] outline-none hover:bg-list-hover data-[state=open]:bg-list-hover"
        >
          {label}
        </button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" className="min-w-[14rem]">
        {children}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

async function openAnyFile() {
  const picked = await dialog.open({ multiple: false }).catch(() => null);
  if (typeof picked !== "string") return;
  const name = await shellPath.basename(picked).catch(() => baseName(picked));
  await useEditorStore.getState().openFile({ path: picked, name, isDir: false, ext: extOf(name) });
}

// A check item that leaves the menu open.
function Check({
  checked,
  onToggle,
  children,
  hint,
}: {
  checked: boolean;
  onToggle: () => void;
  children: ReactNode;
  hint?: string;
}) {
  return (
    <DropdownMenuCheckboxItem
      checked={checked}
      onSelect={(e) => {
        e.preventDefault();
        onToggle();
      }}
    >
      {children}
      {hint && <DropdownMenuShortcut>{hint}</DropdownMenuShortcut>}
    </DropdownMenuCheckboxItem>
  );
}

async function clearRecentList() {
  if (await useProjectStore.getState().clearRecentProjects()) appToast.success("已清空最近打开列表");
}

function FileMenu() {
  const recent = useProjectStore((s) => s.recent);
  const { pickAndOpenProject, pickAndCreateProject, openProjectAtPath } = useProjectStore.getState();
  return (
    <Menu label="文件">
      <DropdownMenuItem onSelect={() => void openAnyFile()}>
        <FileText /> 打开文件…
      </DropdownMenuItem>
      <DropdownMenuItem onSelect={() => void pickAndOpenProject()}>
        <FolderOpen /> 打开文件夹…
      </DropdownMenuItem>
      <DropdownMenuItem onSelect={() => void pickAndCreateProject()}>
        <FolderPlus /> 新建工程…
      </DropdownMenuItem>
      <DropdownMenuSeparator />
      <DropdownMenuSub>
        <DropdownMenuSubTrigger>
          <Clock /> 打开最近
        </DropdownMenuSubTrigger>
        <DropdownMenuSubContent className="min-w-[16rem]">
          {recent.length === 0 ? (
            <DropdownMenuItem disabled>（无）</DropdownMenuItem>
          ) : (
            <>
              {recent.map((r) => (
                <DropdownMenuItem key={r.root} onSelect={() => void openProjectAtPath(r.root)}>
                  <div className="flex min-w-0 flex-col">
                    <span className="text-xs font-medium">{r.name}</span>
                    <span className="max-w-[14rem] truncate text-[10px] text-muted-foreground">{r.root}</span>
                  </div>
                </DropdownMenuItem>
              ))}
              <DropdownMenuSeparator />
              <DropdownMenuItem onSelect={() => void clearRecentList()}>
                <Trash2 /> 清空最近打开
              </DropdownMenuItem>
            </>
          )}
        </DropdownMenuSubContent>
      </DropdownMenuSub>
      <DropdownMenuSeparator />
      <DropdownMenuItem onSelect={() => shellWindow.getCurrentWindow().close().catch(() => {})}>
        <X /> 退出
      </DropdownMenuItem>
    </Menu>
  );
}

function ToolsMenu() {
  const hasProject = useProjectStore((s) => s.root !== null);
  return (
    <Menu label="工具">
      <DropdownMenuItem onSelect={() => useUiStore.getState().openSettings("texenv")}>
        <Wrench /> TeX 工具链…
      </DropdownMenuItem>
      {hasProject && (
        <>
          <DropdownMenuSeparator />
          <DropdownMenuItem onSelect={createOrFocusDiffWorkflowTab}>
            <GitCompare /> 文档对比…
          </DropdownMenuItem>
        </>
      )}
    </Menu>
  );
}

function ViewMenu() {
  const editor = useSettingsStore((s) => s.editor);
  const setEditor = useSettingsStore((s) => s.setEditor);
  const collapsed = useActivityStore((s) => s.collapsed);
  const { showActivityBar, showStatusBar, setShowActivityBar, setShowStatusBar } = useUiStore();
  const { fullscreen, toggleFullscreen, resetZoom } = useWindowStore();
  return (
    <Menu label="查看">
      <DropdownMenuLabel>编辑器</DropdownMenuLabel>
      <Check checked={editor.wordWrap} onToggle={() => setEditor({ wordWrap: !editor.wordWrap })} hint="Alt+Z">
        自动换行
      </Check>
      <Check checked={editor.minimap} onToggle={() => setEditor({ minimap: !editor.minimap })}>
        小地图
      </Check>
      <Check checked={editor.lineNumbers} onToggle={() => setEditor({ lineNumbers: !editor.lineNumbers })}>
        行号
      </Check>
      <Check
        checked={editor.renderWhitespace === "all"}
        onToggle={() => setEditor({ renderWhitespace: editor.renderWhitespace === "all" ? "none" : "all" })}
      >
        渲染空白
      </Check>
      <Check
        checked={editor.renderControlCharacters}
        onToggle={() => setEditor({ renderControlCharacters: !editor.renderControlCharacters })}
      >
        显示控制字符
      </Check>
      <DropdownMenuSeparator />
      <DropdownMenuLabel>界面</DropdownMenuLabel>
      <Check checked={!collapsed} onToggle={() => useActivityStore.getState().setCollapsed(!collapsed)} hint="Ctrl+B">
        侧边栏
      </Check>
      <Check checked={showActivityBar} onToggle={() => setShowActivityBar(!showActivityBar)}>
        活动栏
      </Check>
      <Check checked={showStatusBar} onToggle={() => setShowStatusBar(!showStatusBar)}>
        状态栏
      </Check>
      <DropdownMenuSeparator />
      <DropdownMenuLabel>窗口</DropdownMenuLabel>
      <Check checked={fullscreen} onToggle={() => void toggleFullscreen()} hint="F11">
        切换全屏
      </Check>
      <DropdownMenuItem className="pr-8" onSelect={() => void resetZoom()}>
        重置缩放
        <DropdownMenuShortcut>Ctrl+0</DropdownMenuShortcut>
      </DropdownMenuItem>
    </Menu>
  );
}

export function MenuBar() {
  return (
    <nav className="flex h-full items-center">
      <FileMenu />
      <ToolsMenu />
      <ViewMenu />
    </nav>
  );
}
