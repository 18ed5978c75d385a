// Helpers of the page benchmarks that drive the program: git without its
// output, a process's CPU time, a pause.
import { execFileSync } from "node:child_process";
import fs from "node:fs";

export const git = (cwd, args) => execFileSync("git", args, { cwd, stdio: "ignore" });

// The CPU time a process has spent so far, user and system, in milliseconds.
export const cpuMs = (pid) => {
  const f = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return ((Number(f[11]) + Number(f[12])) * 1000) / 100; // utime + stime, at 100 ticks a second
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
