// Every back-end command and event the page uses, one module per area.
export * from "./projects";
export * from "./scm";
export * from "./compile";
export * from "./fonts";
export * from "./texenv";
export * from "./dependencies";
export * from "./diff";
export * from "./app";
export { EventJob } from "./job";
export type { UnlistenFn } from "./call";
