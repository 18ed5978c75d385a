// The TeX toolchain: engines found, the private TinyTeX installations, and the
// events of an installation.
import type { EventMap } from "../contract/events";
import type { TinytexBundle } from "../contract/records";
import { call, subscribe } from "./call";

export const detectTexEnvironment = () => call("detect_tex_environment", {});
export const installTinytex = (bundle: TinytexBundle = "1") => call("install_tinytex", { bundle });
// With `folder`, that unfinished folder under the TinyTeX root is removed instead of the bundle's.
export const uninstallTinytex = (bundle: TinytexBundle = "1", folder?: string) =>
  call("uninstall_tinytex", folder === undefined ? { bundle } : { bundle, folder });
export const openQuarnHome = () => call("open_quarn_home", {});

export const onTexInstallProgress = (h: (p: EventMap["env:install:progress"]) => void) =>
  subscribe("env:install:progress", h);
export const onTexInstallWarning = (h: (p: EventMap["env:install:warning"]) => void) =>
  subscribe("env:install:warning", h);
// The final event of an installation.
export const onTexInstallDone = (h: (p: EventMap["env:install:done"]) => void) => subscribe("env:install:done", h);
