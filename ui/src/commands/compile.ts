// Builds: starting and stopping one, the packages it misses, and its events.
import type { EventMap } from "../contract/events";
import { call, subscribe } from "./call";

export const buildProject = (root: string, targetIndex: number, profile: string, autoInstall = false) =>
  call("build_project", { root, targetIndex, profile, autoInstall });
export const stopBuild = () => call("stop_build", {});
export const installPackages = (packages: string[], version?: string) =>
  call("install_packages", { packages, version });

type Handler<E extends keyof EventMap> = (payload: EventMap[E]) => void;
export const onCompilePlan = (h: Handler<"compile:plan">) => subscribe("compile:plan", h);
export const onCompileStepStart = (h: Handler<"compile:step-start">) => subscribe("compile:step-start", h);
export const onCompileOutput = (h: Handler<"compile:output">) => subscribe("compile:output", h);
export const onCompileStepDone = (h: Handler<"compile:step-done">) => subscribe("compile:step-done", h);
export const onCompileMissingPackages = (h: Handler<"compile:missing-packages">) =>
  subscribe("compile:missing-packages", h);
// The final event of a build.
export const onCompileDone = (h: Handler<"compile:done">) => subscribe("compile:done", h);
