// scm_status on a repository of 10,000 files, clean and after every file's time
// stamp was touched, beside `git status --porcelain` on the same repository in
// the same run. Prints the ratio of the two for each case.

#include "commands/scm_repo.hpp"
#include "quarn_app/dispatch.hpp"
#include "quarn_common/process.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <git2.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>

using namespace quarn::app;
namespace fs = std::filesystem;

namespace {

// Builds a git repository of small files in a temporary folder, times the scm_status command and a
// git child process on that same working tree, and divides the two times. Commands go through the
// dispatcher, and a promise turns their answer into a blocking return value. The benchmarks reach
// the repository and the App through globals, so main must run setup and set g_app before starting
// them. The reporter keeps the measured times until main prints the ratios.
constexpr int kFiles = 10000;
fs::path g_root;
fs::path g_repo;
App* g_app = nullptr;

struct Waiter final : Responder {
    // Takes one answer only: a second resolve or reject would throw std::future_error.
    std::promise<CommandResult> promise;
    void resolve(Json v) override { promise.set_value(CommandResult(std::move(v))); }
    void reject(std::string m) override { promise.set_value(std::unexpected(std::move(m))); }
};

CommandResult invoke(const std::string& name, Json args) {
    auto waiter = std::make_shared<Waiter>();
    auto future = waiter->promise.get_future();
    Call call;
    call.name = name;
    call.args = std::move(args);
    call.responder = waiter;
    dispatch_command(*g_app, std::move(call));
    // Blocks until the command answers. The local waiter keeps the promise alive, so a command
    // that never answered would hang here instead of raising a broken promise.
    return future.get();
}

bool run_git(const std::vector<std::string>& args) {
    quarn::proc::Command cmd;
    cmd.program = "git";
    cmd.args = args;
    cmd.cwd = g_repo;
    auto r = quarn::proc::run_captured(cmd);
    // Git's output is captured and dropped; only a started process with a successful exit counts.
    return r && r->status.success();
}

void touch_all() {
    const auto now = fs::file_time_type::clock::now();
    // Grows with each call, so the offset added to the clock differs from one round to the next.
    // Contents are not changed, which is why the status is still expected to be empty.
    static int bump = 0;
    ++bump;
    for (int i = 0; i < kFiles; ++i)
        fs::last_write_time(g_repo / fmt::format("d{:02}", i % 100) / fmt::format("f{}.tex", i),
                            now + std::chrono::seconds(bump));
}

void setup() {
    std::random_device rd;
    g_root = fs::temp_directory_path() / fmt::format("quarn-scm-bench-{}", rd());
    fs::create_directories(g_root / "home");
    fs::create_directories(g_root / "nosystem");
    ::setenv("HOME", (g_root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_root / "home" / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@example.org", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@example.org", 1);
    // The library has to be initialised before its options are set. The search paths then point at
    // folders under g_root, so this machine's own git configuration does not affect the timings.
    scm::ensure_git_library();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, (g_root / "home").c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, (g_root / "home" / ".config" / "git").c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, (g_root / "nosystem").c_str());
    g_repo = g_root / "repo";
    for (int i = 0; i < kFiles; ++i) {
        // Spreads the files over 100 folders of 100 each: file 1234 becomes d34/f1234.tex.
        // touch_all builds the same paths, so change both together.
        const auto dir = g_repo / fmt::format("d{:02}", i % 100);
        fs::create_directories(dir);
        std::ofstream(dir / fmt::format("f{}.tex", i)) << "\\section{" << i << "}\nSome text of file " << i << ".\n";
    }
    if (!run_git({"init", "-q", "-b", "main"}) || !run_git({"add", "."}) || !run_git({"commit", "-q", "-m", "all"})) {
        fmt::print(stderr, "could not build the fixture repository\n");
        std::exit(1);
    }
}

void BM_ScmStatusClean(benchmark::State& state) {
    for (auto _ : state) {
        auto r = invoke("scm_status", Json{{"path", g_repo.string()}});
        // A reported change counts as an error, so a wrong answer is not timed as a good one.
        if (!r || !(*r)["changes"].empty()) state.SkipWithError("unexpected status");
    }
}
BENCHMARK(BM_ScmStatusClean)->Unit(benchmark::kMillisecond);

void BM_GitStatusClean(benchmark::State& state) {
    for (auto _ : state) {
        // The time includes starting the git process, while scm_status runs inside this one.
        if (!run_git({"status", "--porcelain"})) state.SkipWithError("git status failed");
    }
}
BENCHMARK(BM_GitStatusClean)->Unit(benchmark::kMillisecond);

// Every iteration starts from freshly touched time stamps: git would otherwise
// refresh its index on the first run and be clean afterwards.
void BM_ScmStatusTouched(benchmark::State& state) {
    for (auto _ : state) {
        // Rewriting 10,000 time stamps is kept out of the measured time.
        state.PauseTiming();
        touch_all();
        state.ResumeTiming();
        auto r = invoke("scm_status", Json{{"path", g_repo.string()}});
        if (!r || !(*r)["changes"].empty()) state.SkipWithError("unexpected status");
    }
}
BENCHMARK(BM_ScmStatusTouched)->Unit(benchmark::kMillisecond);

void BM_GitStatusTouched(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        touch_all();
        state.ResumeTiming();
        if (!run_git({"status", "--porcelain"})) state.SkipWithError("git status failed");
    }
}
BENCHMARK(BM_GitStatusTouched)->Unit(benchmark::kMillisecond);

// Keeps the real time per iteration of each run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Aggregate rows such as means are left out, and a repeated run overwrites the earlier
        // one. The key is the full benchmark name, which gains a suffix when arguments are added,
        // and main looks it up by exact text.
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    benchmark::Initialize(&argc, argv);
    setup();
    App app;
    g_app = &app;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* c : {"Clean", "Touched"}) {
        auto ours = reporter.times.find(fmt::format("BM_ScmStatus{}", c));
        auto git = reporter.times.find(fmt::format("BM_GitStatus{}", c));
        // A benchmark filtered out on the command line has no entry, so its ratio is not printed.
        // With 30 ms against 20 ms the result is 1.50; above 1 means scm_status is slower.
        if (ours != reporter.times.end() && git != reporter.times.end() && git->second > 0)
            fmt::print("scm_status / git status --porcelain ({}, {} files): {:.2f}\n", c, kFiles,
                       ours->second / git->second);
    }
    std::error_code ec;
    fs::remove_all(g_root, ec);
    benchmark::Shutdown();
}
