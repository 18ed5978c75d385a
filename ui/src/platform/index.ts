// The page's only way to the host.
export { invoke, invokeRaw, Channel, UploadedText, uploadText, isUploadGone } from "./core";
export { listen, once } from "./event";
export type { Event, UnlistenFn } from "./event";
export * as window from "./window";
export * as webview from "./webview";
export * as dialog from "./dialog";
export * as fs from "./fs";
export * as opener from "./opener";
export * as path from "./path";
export { bridge } from "./bridge";
