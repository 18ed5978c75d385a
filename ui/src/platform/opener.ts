import { invokeRaw as invoke } from "./core";

// Opens a mailto:, tel:, http: or https: address with the desktop's default handler.
export const openUrl = (url: string) => invoke<void>("plugin:opener|open_url", { url });
// Shows a file or folder in the desktop's file manager.
export const revealItemInDir = (path: string) => invoke<void>("plugin:opener|reveal_item_in_dir", { path });
