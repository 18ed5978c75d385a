// What the build pipeline costs next to running the engine directly: each
// iteration builds a fixture project from a clean output folder with
// build_project (as many engine passes as the document needs, every line
// forwarded as a compile:output event and serialised once, as for a page) and
// runs the engine once directly with the same command. The counters give the
// engine passes per build, both times, and the time the pipeline adds per pass.

#include "quarn_app/dispatch.hpp"
#include "quarn_test/invoke.hpp"
#include "quarn_build/font.hpp"
#include "quarn_build/plan.hpp"
#include "quarn_common/process.hpp"
#include "quarn_manifest/manifest.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

using namespace quarn::app;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A page that listens to every compile event and counts the engine passes.
struct CountingView final : Webview {
    std::atomic<std::size_t> events{0};
    std::atomic<std::size_t> engine_passes{0};
    std::string label() const override { return "bench"; }
    bool has_listener(std::string_view e) const override { return e.starts_with("compile:"); }
    bool deliver(std::string_view event, const std::shared_ptr<const std::string>& payload) override {
        ++events;
        if (event == "compile:step-start" && payload->find("\"kind\":\"tex\"") != std::string::npos) ++engine_passes;
        return true;
    }
};

fs::path copy_fixture(const std::string& name) {
    const fs::path dst = fs::temp_directory_path() / ("quarn-build-bench-" + name);
    fs::remove_all(dst);
    fs::copy(fs::path(QUARN_BUILD_FIXTURES) / name, dst, fs::copy_options::recursive);
    return dst;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void run_pipeline_against_direct(benchmark::State& state, const std::string& fixture) {
    const fs::path root = copy_fixture(fixture);
    App app;
    auto view = std::make_shared<CountingView>();
    app.events().add_webview(view);

    // The engine command exactly as the plan has it, in an output folder of its own.
    auto manifest = quarn::manifest::load_manifest(root / "quarn.toml");
    if (!manifest) {
        state.SkipWithError("fixture manifest");
        return;
    }
    const auto plan = quarn::build::plan_build(*manifest, manifest->bin[0], "direct", root);

    double pipeline = 0, direct = 0;
    for (auto _ : state) {
        fs::remove_all(root / "build");
        fs::create_directories(plan.output_dir);
        Json args{{"root", root.string()}, {"targetIndex", 0}, {"profile", "debug"}, {"autoInstall", false}};
        auto t0 = Clock::now();
        if (!quarn::test_support::invoke_async(app, "build_project", std::move(args)).get())
            state.SkipWithError("build failed");
        pipeline += seconds_since(t0);

        t0 = Clock::now();
        quarn::proc::Command cmd;
        cmd.program = plan.engine.engine;
        cmd.args = plan.engine.args;
        cmd.cwd = plan.engine.cwd;
        for (const auto& [k, v] : plan.engine.env) cmd.env.emplace_back(k, v);
        auto res = quarn::proc::run_chunks(cmd, [](quarn::proc::Stream, std::string_view) {});
        benchmark::DoNotOptimize(res);
        direct += seconds_since(t0);
    }
    const double builds = static_cast<double>(state.iterations());
    const double passes = static_cast<double>(view->engine_passes.load()) / builds;
    state.counters["passes"] = passes;
    state.counters["build_ms"] = 1000 * pipeline / builds;
    state.counters["engine_direct_ms"] = 1000 * direct / builds;
    state.counters["added_ms_per_pass"] = passes > 0 ? 1000 * (pipeline / builds - passes * direct / builds) / passes : 0;
    state.counters["events"] = static_cast<double>(view->events.load()) / builds;
    fs::remove_all(root);
}

// A small article: one engine pass when nothing needs a rerun.
void BM_SmallArticle(benchmark::State& state) { run_pipeline_against_direct(state, "article"); }
BENCHMARK(BM_SmallArticle)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 12,000 terminal lines per engine pass, each forwarded as an event.
void BM_Forwards12000Lines(benchmark::State& state) { run_pipeline_against_direct(state, "chatty"); }
BENCHMARK(BM_Forwards12000Lines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The font names of a book of 40 chapters, each input from the main file
// and naming a font of its own: the check a failed build runs for missing fonts.
void BM_FontNamesOf40Chapters(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / "quarn-build-bench-fonts";
    fs::remove_all(root);
    fs::create_directories(root / "ch");
    std::ofstream main(root / "main.tex");
    main << "\\documentclass{ctexbook}\n\\setmainfont{Latin Modern Roman}\n\\begin{document}\n";
    for (int i = 0; i < 40; ++i) {
        main << "\\input{ch/c" << i << "}\n";
        std::ofstream chapter(root / "ch" / ("c" + std::to_string(i) + ".tex"));
        chapter << "\\chapter{第" << i << "章}\n\\newfontfamily\\f" << i << "[Scale=0.9]{Font " << i << "}\n";
        for (int line = 0; line < 200; ++line) chapter << "正文 text of the chapter, line " << line << ". % 注释\n";
    }
    main << "\\end{document}\n";
    main.close();
    std::size_t names = 0;
    for (auto _ : state) names = quarn::build::collect_font_names(root / "main.tex").size();
    state.counters["names"] = static_cast<double>(names);
    fs::remove_all(root);
}
BENCHMARK(BM_FontNamesOf40Chapters)->Unit(benchmark::kMillisecond);

}  // namespace
