// The back end's command table, dumped by a small program of the C++ build
// (build/app/quarn_command_table, or $QUARN_COMMAND_TABLE): the commands with
// their arguments and answers, the events with their payloads' keys, and the
// answers the page falls back to.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";

export interface BackEndTable {
  commands: {
    name: string;
    args: { key: string; kind: string }[];
    answer: { shape: string; keys: string[] | null };
  }[];
  events: { name: string; keys: string[] | null }[];
  defaults: { get_diff_config: unknown };
}

let cached: BackEndTable | null = null;

export function backEndTable(): BackEndTable {
  if (cached) return cached;
  const bin = process.env.QUARN_COMMAND_TABLE ?? resolve(__dirname, "../../build/app/quarn_command_table");
  if (!existsSync(bin)) throw new Error(`no command table program at ${bin}: build the C++ tree first`);
  cached = JSON.parse(execFileSync(bin).toString()) as BackEndTable;
  return cached;
}
