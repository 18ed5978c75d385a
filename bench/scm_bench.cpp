// The source-control reads beside git on the same repository in the same run:
// scm_status on a repository of 10,000 files beside `git status --porcelain`:
// clean, on the first call after every file's time stamp was touched, and on
// the calls after that (the steady state of a polling page); scm_show of a 5 MiB
// file beside `git cat-file`, once answered as text (as the bridge and
// --invoke send it) and once read back into a value (a responder that only
// takes values). Prints the ratio to git for each.

#include "quarn_git/repository.hpp"
#include "quarn_app/dispatch.hpp"
#include "quarn_test/invoke.hpp"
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

constexpr int kFiles = 10000;
fs::path g_root;
fs::path g_repo;
App* g_app = nullptr;

constexpr std::size_t kShowBytes = 5 * 1024 * 1024;

// Takes a text answer, with or without building one frame around it as the
// bridge does.
struct TextWaiter final : Responder {
    explicit TextWaiter(bool with_frame) : frame(with_frame) {}
    bool frame;
    std::promise<std::size_t> promise;  // the text's or frame's size, 0 for anything else
    void resolve(Json) override { promise.set_value(0); }
    void reject(std::string) override { promise.set_value(0); }
    void resolve_text(std::string text) override {
        if (frame) {
            text.insert(0, R"({"t":"reply","id":1,"ok":true,"value":)");
            text.push_back('}');
        }
        promise.set_value(text.size());
    }
};

void dispatch(const std::string& name, Json args, std::shared_ptr<Responder> responder) {
    Call call;
    call.name = name;
    call.args = std::move(args);
    call.responder = std::move(responder);
    dispatch_command(*g_app, std::move(call));
}

CommandResult invoke(const std::string& name, Json args) {
    return quarn::test_support::invoke_async(*g_app, name, std::move(args)).get();
}

bool run_git(const std::vector<std::string>& args) {
    quarn::proc::Command cmd;
    cmd.program = "git";
    cmd.args = args;
    cmd.cwd = g_repo;
    auto r = quarn::proc::run_captured(cmd);
    return r && r->status.success();
}

// New time stamps, all in the past: a stamp not older than the index would
// leave git comparing the content on every run as well.
void touch_all() {
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    static int bump = 0;
    ++bump;
    for (int i = 0; i < kFiles; ++i)
        fs::last_write_time(g_repo / fmt::format("d{:02}", i % 100) / fmt::format("f{}.tex", i),
                            start + std::chrono::seconds(bump));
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
    quarn::git::ensure_git_library();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, (g_root / "home").c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, (g_root / "home" / ".config" / "git").c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, (g_root / "nosystem").c_str());
    g_repo = g_root / "repo";
    for (int i = 0; i < kFiles; ++i) {
        const auto dir = g_repo / fmt::format("d{:02}", i % 100);
        fs::create_directories(dir);
        std::ofstream(dir / fmt::format("f{}.tex", i)) << "\\section{" << i << "}\nSome text of file " << i << ".\n";
    }
    // The file shown: bytes of every value, so the text holds numbers of one to three digits.
    {
        std::mt19937 random(42);
        std::string bytes(kShowBytes, '\0');
        for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
        std::ofstream(g_repo / "big.bin", std::ios::binary) << bytes;
    }
    if (!run_git({"init", "-q", "-b", "main"}) || !run_git({"add", "."}) || !run_git({"commit", "-q", "-m", "all"})) {
        fmt::print(stderr, "could not build the fixture repository\n");
        std::exit(1);
    }
}

bool scm_status_clean() {
    auto r = invoke("scm_status", Json{{"path", g_repo.string()}});
    return r && (*r)["changes"].empty();
}

bool git_status_clean() { return run_git({"status", "--porcelain"}); }

void BM_ScmStatusClean(benchmark::State& state) {
    for (auto _ : state) {
        if (!scm_status_clean()) state.SkipWithError("unexpected status");
    }
}
BENCHMARK(BM_ScmStatusClean)->Unit(benchmark::kMillisecond);

void BM_GitStatusClean(benchmark::State& state) {
    for (auto _ : state) {
        if (!git_status_clean()) state.SkipWithError("git status failed");
    }
}
BENCHMARK(BM_GitStatusClean)->Unit(benchmark::kMillisecond);

// Argument 0: the first call after every time stamp was touched (each
// iteration touches them afresh). Argument 1: the calls after such a first
// one, as a polling page makes them.
template <bool (*Status)()>
void touched(benchmark::State& state) {
    const bool steady = state.range(0) != 0;
    if (steady) {
        touch_all();
        if (!Status()) state.SkipWithError("unexpected status");
    }
    for (auto _ : state) {
        if (!steady) {
            state.PauseTiming();
            touch_all();
            state.ResumeTiming();
        }
        if (!Status()) state.SkipWithError("unexpected status");
    }
}

void BM_ScmStatusTouched(benchmark::State& state) { touched<scm_status_clean>(state); }
BENCHMARK(BM_ScmStatusTouched)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GitStatusTouched(benchmark::State& state) { touched<git_status_clean>(state); }
BENCHMARK(BM_GitStatusTouched)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Argument 1: the text is put into a reply frame as well.
void BM_ScmShowAsText(benchmark::State& state) {
    for (auto _ : state) {
        auto waiter = std::make_shared<TextWaiter>(state.range(0) != 0);
        auto frame = waiter->promise.get_future();
        dispatch("scm_show", Json{{"path", g_repo.string()}, {"file", "big.bin"}}, waiter);
        if (frame.get() < kShowBytes * 2) state.SkipWithError("unexpected answer");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kShowBytes));
}
BENCHMARK(BM_ScmShowAsText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScmShowAsValue(benchmark::State& state) {
    for (auto _ : state) {
        auto r = invoke("scm_show", Json{{"path", g_repo.string()}, {"file", "big.bin"}});
        if (!r || r->size() != kShowBytes) state.SkipWithError("unexpected answer");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kShowBytes));
}
BENCHMARK(BM_ScmShowAsValue)->Unit(benchmark::kMillisecond);

void BM_GitCatFile(benchmark::State& state) {
    for (auto _ : state) {
        if (!run_git({"cat-file", "blob", "HEAD:big.bin"})) state.SkipWithError("git cat-file failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kShowBytes));
}
BENCHMARK(BM_GitCatFile)->Unit(benchmark::kMillisecond);

// Keeps the real time per iteration of each run for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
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
    auto ratio = [&](const std::string& ours, const std::string& theirs, const std::string& label) {
        auto a = reporter.times.find(ours);
        auto b = reporter.times.find(theirs);
        if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0)
            fmt::print("{}: {:.2f}\n", label, a->second / b->second);
    };
    const std::pair<const char*, const char*> states[] = {
        {"Clean", "clean"}, {"Touched/0", "touched, first call"}, {"Touched/1", "touched, steady state"}};
    for (const auto& [name, label] : states)
        ratio(fmt::format("BM_ScmStatus{}", name), fmt::format("BM_GitStatus{}", name),
              fmt::format("scm_status / git status --porcelain ({}, {} files)", label, kFiles));
    ratio("BM_ScmShowAsText/0", "BM_GitCatFile", "scm_show as text / git cat-file (5 MiB)");
    ratio("BM_ScmShowAsText/1", "BM_GitCatFile", "scm_show as text in a reply frame / git cat-file (5 MiB)");
    ratio("BM_ScmShowAsValue", "BM_GitCatFile", "scm_show read back as a value / git cat-file (5 MiB)");
    std::error_code ec;
    fs::remove_all(g_root, ec);
    benchmark::Shutdown();
}
