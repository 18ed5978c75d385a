import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import App from "./App";
import * as platform from "./platform";
import { bridge } from "./platform/bridge";
import "./index.css";

// The shell's global object, as desktop shells expose one to their page.
(window as unknown as { __QUARN__: typeof platform }).__QUARN__ = platform;

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// Headless mode has no web view to report the end of loading: the page does.
function reportLoaded() {
  if (!window.__QUARN_WINDOW_MODE__) bridge.send({ t: "loaded" }).catch(() => {});
}
if (document.readyState === "complete") reportLoaded();
else window.addEventListener("load", reportLoaded, { once: true });
