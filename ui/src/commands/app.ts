// The application itself: its identity and the update check.
import { call, subscribe } from "./call";

export const checkForAppUpdate = () => call("check_for_app_update", {});
export const cmdGetAppInfo = () => call("cmd_get_app_info", {});

// The user asked to close the window (title bar, 退出, the system).
export const onCloseRequested = (h: () => void) => subscribe("close-requested", () => h());
