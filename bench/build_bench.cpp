// What the build pipeline adds to the engine runs it makes: each iteration
// builds a fixture project with build_project (three pdflatex steps, every
// line forwarded as a compile:output event and serialised once, as for a page)
// and runs the same three pdflatex commands directly, on the same document.
// The counters give the time the pipeline adds per engine step.

#include "quarn_app/dispatch.hpp"
#include "quarn_build/plan.hpp"
#include "quarn_common/process.hpp"
#include "quarn_manifest/manifest.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <future>

using namespace quarn::app;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Promised final : Responder {
    std::promise<CommandResult> p;
    void resolve(Json v) override { p.set_value(CommandResult(std::move(v))); }
    void reject(std::string m) override { p.set_value(std::unexpected(std::move(m))); }
};

// A page that listens to every compile event.
struct CountingView final : Webview {
    std::atomic<std::size_t> events{0};
    std::string label() const override { return "bench"; }
    bool has_listener(std::string_view e) const override { return e.starts_with("compile:"); }
    bool deliver(std::string_view, const std::shared_ptr<const std::string>&) override {
        ++events;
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

    // The engine commands exactly as the plan has them.
    auto manifest = quarn::manifest::load_manifest(root / "quarn.toml");
    if (!manifest) {
        state.SkipWithError("fixture manifest");
        return;
    }
    const auto plan = quarn::build::plan_build(*manifest, manifest->bin[0], "direct", root);
    fs::create_directories(plan.output_dir);

    double pipeline = 0, direct = 0;
    std::size_t steps = 0;
    for (auto _ : state) {
        auto r = std::make_shared<Promised>();
        auto answer = r->p.get_future();
        Call call;
        call.name = "build_project";
        call.args = Json{{"root", root.string()}, {"targetIndex", 0}, {"profile", "debug"}, {"autoInstall", false}};
        call.responder = r;
        auto t0 = Clock::now();
        dispatch_command(app, std::move(call));
        if (!answer.get()) state.SkipWithError("build failed");
        pipeline += seconds_since(t0);

        t0 = Clock::now();
        for (const auto& step : plan.steps) {
            quarn::proc::Command cmd;
            cmd.program = "pdflatex";
            cmd.args = step.args;
            cmd.cwd = step.cwd;
            for (const auto& [k, v] : step.env) cmd.env.emplace_back(k, v);
            auto res = quarn::proc::run_chunks(cmd, [](quarn::proc::Stream, std::string_view) {});
            benchmark::DoNotOptimize(res);
        }
        direct += seconds_since(t0);
        steps += plan.steps.size();
    }
    const double n = static_cast<double>(steps);
    state.counters["pipeline_ms_per_step"] = 1000 * pipeline / n;
    state.counters["direct_ms_per_step"] = 1000 * direct / n;
    state.counters["added_ms_per_step"] = 1000 * (pipeline - direct) / n;
    state.counters["events"] = static_cast<double>(view->events.load()) / static_cast<double>(state.iterations());
    fs::remove_all(root);
}

// A small article: the fixed cost per step.
void BM_BuildStepOverhead(benchmark::State& state) { run_pipeline_against_direct(state, "article"); }
BENCHMARK(BM_BuildStepOverhead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 12,000 terminal lines per engine run, each forwarded as an event.
void BM_BuildForwards12000Lines(benchmark::State& state) { run_pipeline_against_direct(state, "chatty"); }
BENCHMARK(BM_BuildForwards12000Lines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
