import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Toaster } from "./components/Toaster";
import { ThemeProvider } from "./components/theme";
import * as platform from "./platform";
import { bridge, invokeRaw } from "./platform";
import { STORAGE_KEYS } from "./stores/storage";
import { AppShell } from "./views/workbench/AppShell";
import { installCloseFlow } from "./views/workbench/closeFlow";
import { ErrorBoundary } from "./views/workbench/ErrorBoundary";
import { exposeTestHooks } from "./views/workbench/testHooks";
import "./index.css";

// The shell's global object, as desktop shells expose one to their page.
(window as unknown as { __QUARN__: typeof platform }).__QUARN__ = platform;

// Before anything renders, and outside the error boundary: a view that fails
// can never make the window unclosable.
installCloseFlow();

// Only a host started with its test hooks answers this.
invokeRaw<boolean>("plugin:test|enabled").then(
  (on) => on && exposeTestHooks(),
  () => {},
);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ThemeProvider storageKey={STORAGE_KEYS.theme} defaultTheme="dark">
      <Toaster />
      <ErrorBoundary>
        <AppShell />
      </ErrorBoundary>
    </ThemeProvider>
  </StrictMode>,
);

// Headless mode has no web view to report the end of loading: the page does.
function reportLoaded() {
  if (!window.__QUARN_WINDOW_MODE__) bridge.send({ t: "loaded" }).catch(() => {});
}
if (document.readyState === "complete") reportLoaded();
else window.addEventListener("load", reportLoaded, { once: true });
