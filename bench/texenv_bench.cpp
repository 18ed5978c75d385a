// detect_tex_environment on this machine: no TinyTeX install,
// Debian's xelatex, pdflatex and lualatex on PATH, each asked for its
// version. Once as the detection itself, once as the whole command through
// the dispatcher and the runtime, as the page calls it. Budget: 100 ms.

#include "commands/texenv.hpp"
#include "quarn_app/dispatch.hpp"
#include "quarn_test/invoke.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>

using namespace quarn::app;
namespace fs = std::filesystem;

namespace {


// An empty tool home and working folder, and only the system's programs on PATH.
struct Setting {
    fs::path dir;
    Setting() {
        dir = fs::temp_directory_path() / "quarn-texenv-bench";
        fs::remove_all(dir);
        fs::create_directories(dir / "work");
        ::setenv("QUARN_HOME", (dir / "home").c_str(), 1);
        ::setenv("PATH", "/usr/bin:/bin", 1);
        fs::current_path(dir / "work");
    }
};

// Three engines, each with a version.
bool three_engines(const CommandResult& r) {
    if (!r || r->at("engines").size() != 3) return false;
    for (const auto& e : r->at("engines"))
        if (!e.at("version").is_string()) return false;
    return true;
}

// The time column is the figure; the budget stands beside it.
void report(benchmark::State& state) { state.counters["budget_ms"] = 100; }

void BM_DetectDebianEngines(benchmark::State& state) {
    static Setting setting;
    if (!three_engines(commands::detect_tex_environment_now())) {
        state.SkipWithError("Debian's xelatex, pdflatex and lualatex were not all found with a version");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(commands::detect_tex_environment_now());
    report(state);
}
BENCHMARK(BM_DetectDebianEngines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectCommandThroughDispatch(benchmark::State& state) {
    static Setting setting;
    App app;
    auto call = [&app] { return quarn::test_support::invoke_async(app, "detect_tex_environment").get(); };
    if (!three_engines(call())) {
        state.SkipWithError("Debian's xelatex, pdflatex and lualatex were not all found with a version");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(call());
    report(state);
}
BENCHMARK(BM_DetectCommandThroughDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
