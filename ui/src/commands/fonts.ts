// The font registry of the tool home and the font check of a project.
import { call } from "./call";

export const fontList = () => call("font_list", {});
export const fontImport = (path: string, name?: string) => call("font_import", { path, name });
export const fontCopyFromSystem = (name: string) => call("font_copy_from_system", { name });
export const fontRecommend = () => call("font_recommend", {});
export const fontRemove = (name: string) => call("font_remove", { name });
export const fontCheck = (projectRoot: string) => call("font_check", { projectRoot });
export const openFontDir = () => call("open_font_dir", {});
