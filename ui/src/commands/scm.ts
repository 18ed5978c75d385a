// Source control of the open project's repository.
import { call } from "./call";

export const scmIsRepo = (path: string) => call("scm_is_repo", { path });
export const scmInit = (path: string) => call("scm_init", { path });
export const scmStatus = (path: string) => call("scm_status", { path });
export const scmLog = (path: string, limit?: number) => call("scm_log", { path, limit });
export const scmBranches = (path: string) => call("scm_branches", { path });
// The file's text at HEAD (the back end answers its bytes in base64), decoded as UTF-8.
export async function scmShow(path: string, file: string): Promise<string> {
  const binary = atob(await call("scm_show", { path, file }));
  return new TextDecoder("utf-8").decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)));
}
export const scmStage = (path: string, files: string[]) => call("scm_stage", { path, files });
export const scmUnstage = (path: string, files: string[]) => call("scm_unstage", { path, files });
export const scmCommit = (path: string, message: string) => call("scm_commit", { path, message });
export const scmPush = (path: string, remote?: string, branch?: string) => call("scm_push", { path, remote, branch });
export const scmPull = (path: string, remote?: string, branch?: string) => call("scm_pull", { path, remote, branch });
export const scmFetch = (path: string, remote?: string) => call("scm_fetch", { path, remote });
