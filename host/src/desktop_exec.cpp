// The desktop (window or headless page) of the light program: `quarn-studio`
// itself links no GTK, WebKit or libsoup, so that `--invoke` starts in a few
// milliseconds. For the desktop it replaces itself (same process, same
// arguments and environment) with `quarn-studio-desktop`, built from the same
// sources with the host, which stands next to it.

#include "run_desktop.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace quarn::app {

int run_desktop(int, char** argv) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        std::fprintf(stderr, "quarn-studio: cannot find its own program file: %s\n", ec.message().c_str());
        return 1;
    }
    const std::string desktop = (self.parent_path() / "quarn-studio-desktop").string();
    ::execv(desktop.c_str(), argv);
    std::fprintf(stderr, "quarn-studio: cannot start %s: %s\n", desktop.c_str(), std::strerror(errno));
    return 1;
}

}  // namespace quarn::app
