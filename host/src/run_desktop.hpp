#pragma once

namespace quarn::app {

// Opens the desktop (window or headless) and runs until it ends; answers the
// process exit code. The host provides it; a build without the host has a
// stand-in that says so.
int run_desktop(int argc, char** argv);

}  // namespace quarn::app
