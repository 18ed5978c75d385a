// The packages a project uses, and their installation with tlmgr.
import type { EventMap } from "../contract/events";
import { call, subscribe } from "./call";

export const scanDependencies = (root: string) => call("scan_dependencies", { root });
export const getMissingPackages = (root: string) => call("get_missing_packages", { root });
export const installPackagesStreaming = (packages: string[]) => call("install_packages_streaming", { packages });
export const getTlmgrRepository = () => call("get_tlmgr_repository", {});
export const setTlmgrRepository = (url: string) => call("set_tlmgr_repository", { url });

export const onDepInstallLine = (h: (p: EventMap["dep:install:line"]) => void) => subscribe("dep:install:line", h);
// The final event of an installation.
export const onDepInstallDone = (h: (p: EventMap["dep:install:done"]) => void) => subscribe("dep:install:done", h);
