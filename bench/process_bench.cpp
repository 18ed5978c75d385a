// The child-process runner draining 50 MB across both pipes.
//
// The child is this binary itself started with "--emit BYTES": it writes
// BYTES/2 to standard output and BYTES/2 to standard error in 100-byte lines,
// alternating 64 KiB blocks between the two, so both pipes fill at once.
// Reported: the rate, and how much the peak resident memory grew during the
// runs (streamed runs keep nothing, captured runs keep the whole output).

#include "quarn_common/process.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <string>

namespace {

constexpr std::int64_t kTotal = 50 * 1000 * 1000;
std::string g_self;

int emit(std::int64_t total) {
    std::string line(99, 'x');
    line.push_back('\n');
    std::string block;
    while (block.size() + line.size() <= 64 * 1024) block += line;
    std::int64_t left[2] = {total / 2, total - total / 2};
    int fds[2] = {1, 2};
    while (left[0] > 0 || left[1] > 0) {
        for (int i = 0; i < 2; ++i) {
            if (left[i] <= 0) continue;
            auto n = static_cast<std::size_t>(std::min<std::int64_t>(left[i], static_cast<std::int64_t>(block.size())));
            const char* p = block.data();
            while (n > 0) {
                auto w = ::write(fds[i], p, n);
                if (w <= 0) return 1;
                p += w;
                n -= static_cast<std::size_t>(w);
                left[i] -= w;
            }
        }
    }
    return 0;
}

long peak_rss_kib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

quarn::proc::Command emitter() {
    quarn::proc::Command c;
    c.program = g_self;
    c.args = {"--emit", std::to_string(kTotal)};
    return c;
}

void BM_StreamLines50MB(benchmark::State& state) {
    const long before = peak_rss_kib();
    std::int64_t lines = 0, bytes = 0;
    for (auto _ : state) {
        auto r = quarn::proc::run_lines(emitter(), [&](quarn::proc::Stream, std::string_view l) {
            ++lines;
            bytes += static_cast<std::int64_t>(l.size()) + 1;
        });
        if (!r || !r->success()) state.SkipWithError("child failed");
    }
    state.SetBytesProcessed(bytes);
    state.counters["lines"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}
BENCHMARK(BM_StreamLines50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Capture50MB(benchmark::State& state) {
    const long before = peak_rss_kib();
    std::int64_t bytes = 0;
    for (auto _ : state) {
        auto r = quarn::proc::run_captured(emitter());
        if (!r || !r->status.success()) state.SkipWithError("child failed");
        else bytes += static_cast<std::int64_t>(r->out.size() + r->err.size());
    }
    state.SetBytesProcessed(bytes);
    state.counters["retained_MiB"] = static_cast<double>(kTotal) / (1024.0 * 1024.0);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}
BENCHMARK(BM_Capture50MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (argc == 3 && std::strcmp(argv[1], "--emit") == 0) return emit(std::stoll(argv[2]));
    char buf[4096];
    auto n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return 1;
    g_self.assign(buf, static_cast<std::size_t>(n));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
