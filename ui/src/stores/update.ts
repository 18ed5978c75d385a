// The update check: one check per start (and on request from the about
// page); the version the user skipped is kept, everything else starts afresh.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { checkForAppUpdate } from "../commands";
import { errorText } from "../lib/errors";
import type { UpdateCheckResult } from "../contract/records";
import { STORAGE_KEYS, storeStorage } from "./storage";

// What the store keeps when the call itself failed (the back end answers a
// failure of the check as "no update" with its `error`); its `error` says so
// with the call's error text.
export const FAILED_CHECK: UpdateCheckResult = { hasUpdate: false, currentVersion: "", latestVersion: "", manifest: null };

// What the about page says when the call failed, the call's error after it.
export const callFailedText = (error: string): string => `未能发出更新检查，请稍后重试或重新启动 Quarn（详情: ${error}）`;

export interface UpdateState {
  result: UpdateCheckResult | null;
  checking: boolean;
  dismissedThisSession: boolean;
  skippedVersion: string | null;
  // Nothing while a check runs or once a result is known.
  check: () => Promise<void>;
  recheck: () => Promise<void>;
  dismiss: () => void;
  skipVersion: (version: string) => void;
}

export const useUpdateStore = create<UpdateState>()(
  persist(
    (set, get) => ({
      result: null,
      checking: false,
      dismissedThisSession: false,
      skippedVersion: null,
      check: async () => {
        if (get().checking || get().result !== null) return;
        set({ checking: true });
        try {
          set({ result: await checkForAppUpdate() });
        } catch (e) {
          console.warn("check_for_app_update failed:", e);
          set({ result: { ...FAILED_CHECK, error: callFailedText(errorText(e)) } });
        } finally {
          set({ checking: false });
        }
      },
      recheck: () => {
        set({ result: null, dismissedThisSession: false });
        return get().check();
      },
      dismiss: () => set({ dismissedThisSession: true }),
      skipVersion: (version) => set({ skippedVersion: version, dismissedThisSession: true }),
    }),
    {
      name: STORAGE_KEYS.update,
      version: 1,
      storage: storeStorage,
      partialize: (s) => ({ skippedVersion: s.skippedVersion }),
      merge: (stored, current) => {
        const v = (stored as { skippedVersion?: unknown } | undefined)?.skippedVersion;
        return { ...current, skippedVersion: typeof v === "string" ? v : null };
      },
    },
  ),
);
