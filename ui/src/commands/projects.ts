// Projects: opening, creating, the project file and the recent list.
import type { QuarnConfig } from "../contract/records";
import { call } from "./call";

export const openProject = (path: string) => call("open_project", { path });
export const initProject = (path: string, name: string) => call("init_project", { path, name });
export const readQuarnConfig = (path: string) => call("read_quarn_config", { path });
export const writeQuarnConfig = (path: string, config: QuarnConfig) => call("write_quarn_config", { path, config });
export const readRecentProjects = () => call("read_recent_projects", {});
export const removeRecentProject = (path: string) => call("remove_recent_project", { path });
export const clearRecentProjects = () => call("clear_recent_projects", {});
