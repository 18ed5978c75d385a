// Used when the program is built without the desktop host.

#include "run_desktop.hpp"

#include <cstdio>

namespace quarn::app {

int run_desktop(int, char**) {
    std::fprintf(stderr, "quarn-studio was built without the desktop host; use --invoke\n");
    return 1;
}

}  // namespace quarn::app
