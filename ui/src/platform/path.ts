import { invokeRaw as invoke } from "./core";

export const join = (...paths: string[]) => invoke<string>("plugin:path|join", { paths });
export const dirname = (path: string) => invoke<string>("plugin:path|dirname", { path });
export const basename = (path: string, ext?: string) => invoke<string>("plugin:path|basename", { path, ext });
