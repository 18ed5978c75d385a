/*
 * Starts the program in one of three ways: run one command and exit, print the version, or hand
 * the arguments to the desktop shell.
 */
#include "quarn_app/invoke.hpp"
#include "quarn_app/shell.hpp"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: quarn-studio [--headless] [--port N]\n"
                 "       quarn-studio --invoke NAME ['JSON arguments']\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    using namespace quarn::app;

    if (argc >= 2 && std::strcmp(argv[1], "--invoke") == 0) {
        // The command name is required and the JSON arguments are optional, so argc is 3 or 4
        // here.
        if (argc < 3 || argc > 4) return usage();
        auto dirs = resolve_app_dirs();
        App app(dirs ? *dirs : AppDirs{});
        configure_logging(app, /*to_stderr=*/true);
        if (!app.manage(std::make_shared<DiffStreamState>())) return 101;
        setup_app_state(app);
        int code = invoke_once(app, argv[2], argc == 4 ? argv[3] : "{}");
        // _Exit does not flush stdio buffers, so stdout is flushed first.
        std::fflush(stdout);
        // Detached tasks may still hold the runtime; leave without unwinding it.
        std::_Exit(code);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quarn-studio %s\n", std::string(kVersion).c_str());
        return 0;
    }
    return run_desktop(argc, argv);
}
