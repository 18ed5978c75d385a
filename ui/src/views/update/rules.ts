// Display rules of the update dialog and the about page.
import type { AppUpdateManifest, UpdateCheckResult } from "../../contract/records";

// Where "立即下载" goes when the manifest names no address.
export const FALLBACK_DOWNLOAD_URL = "https://releases.quarn.dev/vornelle/quarn-studio-latest.exe";

// 1023 B, 1.5 KB, 1.00 MB.
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}

export function downloadAddress(manifest: AppUpdateManifest | null): string {
  return manifest?.downloadUrl ?? FALLBACK_DOWNLOAD_URL;
}

// Only an https: address is handed to the system's browser.
export function isHttpsAddress(address: string): boolean {
  try {
    return new URL(address).protocol === "https:";
  } catch {
    return false;
  }
}

export function updateDialogOpen(s: {
  result: UpdateCheckResult | null;
  dismissedThisSession: boolean;
  skippedVersion: string | null;
}): boolean {
  return !!s.result?.hasUpdate && !s.dismissedThisSession && s.result.latestVersion !== s.skippedVersion;
}
