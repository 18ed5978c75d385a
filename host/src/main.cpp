#include "quarn_app/invoke.hpp"
#include "quarn_app/shell.hpp"
#include "run_desktop.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// In --invoke mode a request to end the program (SIGTERM, SIGINT, SIGHUP)
// stops a running build's engine before the program ends: the handler only
// wakes a thread that does so (whichever thread the signal interrupts).
int end_signal_pipe[2] = {-1, -1};

void on_end_signal(int sig) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = ::write(end_signal_pipe[1], &byte, 1);
}

void stop_builds_on_end_signals(quarn::app::App& app) {
    if (::pipe2(end_signal_pipe, O_CLOEXEC) != 0) return;
    std::thread([&app] {
        unsigned char sig = 0;
        while (::read(end_signal_pipe[0], &sig, 1) < 0 && errno == EINTR) {
        }
        quarn::app::commands::stop_builds_for_exit(app);
        std::_Exit(128 + sig);
    }).detach();
    struct sigaction action {};
    action.sa_handler = &on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

// The heap is set up for the comparison engine's bursts of work: one arena
// for all threads, grown in large steps and kept (up to 128 MiB free) for the
// next run, its first 64 MiB in transparent huge pages where the system
// offers them on request. Each fresh 4 KiB page costs a fault, and on virtual
// machines a fault is dear: a comparison of two 2 MB documents took about
// 10,000 of them, two thirds of its time; with huge pages it takes a few
// hundred. Must run before any thread allocates.
void prepare_heap() {
    constexpr std::size_t kMiB = 1024 * 1024;
    constexpr std::uintptr_t kHugePage = 2 * kMiB;
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 32 * kMiB);
    ::mallopt(M_TRIM_THRESHOLD, 128 * kMiB);
    ::mallopt(M_TOP_PAD, 64 * kMiB);
    // A block too large for the heap's free top makes it grow by the padding
    // now; the grown part is not touched yet, so advice given to it holds
    // for every page later written there.
    void* probe = std::malloc(512 * 1024);
    if (!probe) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(probe) + kHugePage - 1) & ~(kHugePage - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(kHugePage - 1);
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    std::free(probe);
}

int usage() {
    std::fprintf(stderr,
                 "usage: quarn-studio [--headless] [--port N]\n"
                 "       quarn-studio --version\n"
                 "       quarn-studio [--test-hooks] --invoke NAME ['JSON arguments']\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    prepare_heap();
    using namespace quarn::app;

    // "--test-hooks --invoke ...": one command with the test hooks (tests only).
    const bool test_hooks = argc >= 3 && std::strcmp(argv[1], "--test-hooks") == 0 &&
                            std::strcmp(argv[2], "--invoke") == 0;
    if (test_hooks) {
        --argc;
        ++argv;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--invoke") == 0) {
        if (argc < 3 || argc > 4) return usage();
        auto dirs = resolve_app_dirs();
        App app(dirs ? *dirs : AppDirs{});
        stop_builds_on_end_signals(app);
        configure_logging(app, /*to_stderr=*/true);
        setup_app_state(app);
        if (test_hooks) enable_test_hooks(app);
        int code = invoke_once(app, argv[2], argc == 4 ? argv[3] : "{}");
        std::fflush(stdout);
        // Detached tasks may still hold the runtime; leave without unwinding it.
        std::_Exit(code);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(version_text(generate_app_configuration().package).c_str(), stdout);
        return 0;
    }
    return run_desktop(argc, argv);
}
