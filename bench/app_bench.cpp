// Dispatch, gates and events: the costs every command and every build line pays.

#include "concurrency.hpp"
#include "quarn_app/dispatch.hpp"

#include <asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include <clocale>
#include <set>

using namespace quarn::app;

namespace {

void BM_FindRegisteredNames(benchmark::State& state) {
    std::vector<std::string> names;
    for (const auto& c : command_table()) names.emplace_back(c.name);
    for (auto _ : state) {
        for (const auto& n : names) benchmark::DoNotOptimize(find_command(n));
    }
    // One item is one lookup, so the reported rate doesn't depend on how many commands are
    // registered.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_FindRegisteredNames);

void BM_FindNearMisses(benchmark::State& state) {
    std::vector<std::string> names;
    for (const auto& c : command_table()) {
        std::string n(c.name);
        // Flipping the lowest bit turns a final 'o' into 'n', for example, so this miss keeps the
        // length and all earlier characters of a registered name. The variant with an "x" behind
        // it has the whole name as its prefix instead.
        n.back() = static_cast<char>(n.back() ^ 1);
        names.push_back(n);
        names.push_back(std::string(c.name) + "x");
    }
    names.push_back("Cmd_Get_App_Info");
    for (auto _ : state) {
        for (const auto& n : names) benchmark::DoNotOptimize(find_command(n));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_FindNearMisses);

void BM_PermitAcquireRelease(benchmark::State& state) {
    JobGate gate(1);
    asio::io_context io;
    for (auto _ : state) {
        // The handler resets its permit at once; a permit held longer would keep the gate's single
        // place occupied for later rounds.
        gate.async_acquire([](std::error_code, JobGate::Permit p) { p.reset(); });
    }
}
BENCHMARK(BM_PermitAcquireRelease);

struct CountingView final : Webview {
    std::size_t bytes = 0;
    std::string label() const override { return "bench"; }
    bool has_listener(std::string_view e) const override { return e == "compile:output"; }
    bool deliver(std::string_view, const std::shared_ptr<const std::string>& p) override {
        bytes += p->size();
        return true;
    }
};

// The payload is moved into the call, so each round has to build a new one and the measured time
// includes building the JSON. The three views listen to the event sent here and add up the payload
// sizes.
void BM_EventToThreeListeners(benchmark::State& state) {
    App app;
    for (int i = 0; i < 3; ++i) app.events().add_webview(std::make_shared<CountingView>());
    for (auto _ : state) {
        Json p = Json::object();
        p["line"] = "(/usr/share/texlive/texmf-dist/tex/latex/base/article.cls";
        p["stream"] = "stdout";
        benchmark::DoNotOptimize(emit_json_event(app, "compile:output", std::move(p)));
    }
}
BENCHMARK(BM_EventToThreeListeners);

}  // namespace
