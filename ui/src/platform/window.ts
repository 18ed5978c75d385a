import { invokeRaw as invoke } from "./core";
import { listen, type UnlistenFn } from "./event";

export interface PhysicalSize {
  width: number;
  height: number;
}

// The one window "main"; every operation goes through the host's access list.
class AppWindow {
  readonly label = "main";
  private call<T>(op: string, args: Record<string, unknown> = {}) {
    return invoke<T>(`plugin:window|${op}`, { label: this.label, ...args });
  }
  minimize() { return this.call<void>("minimize"); }
  toggleMaximize() { return this.call<void>("toggle_maximize"); }
  close() { return this.call<void>("close"); }
  destroy() { return this.call<void>("destroy"); }
  isMaximized() { return this.call<boolean>("is_maximized"); }
  isAlwaysOnTop() { return this.call<boolean>("is_always_on_top"); }
  setAlwaysOnTop(value: boolean) { return this.call<void>("set_always_on_top", { value }); }
  isFullscreen() { return this.call<boolean>("is_fullscreen"); }
  setFullscreen(value: boolean) { return this.call<void>("set_fullscreen", { value }); }
  startDragging() { return this.call<void>("start_dragging"); }
  onResized(handler: (size: PhysicalSize) => void): Promise<UnlistenFn> {
    return listen("window://resized", (e) => handler(e.payload));
  }
}

const current = new AppWindow();
export function getCurrentWindow(): AppWindow {
  return current;
}
export type { AppWindow };
