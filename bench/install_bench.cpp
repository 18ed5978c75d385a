// The TeX distribution installer at full size.
//
// Timed with Google Benchmark, on a generated database in the shape of a full
// TeX Live one (about 4,500 packages with binary companions for eight
// platforms, collections, schemes; generate_scheme_tlpdb): reading the
// database and resolving scheme-full (target 150 ms), resolving alone, and
// writing the filtered local database (target 50 ms; on /dev/shm where it
// exists, so that the disk's flush of the atomic replacement is not counted).
//
// Printed once, before the timed runs: unpacking a generated archive of about
// 200 MB (a TeX tree of ~1,500 files, half incompressible like fonts and PDF
// files, half text) with our unpacker against `tar -xJf` (target: at least
// 80 % of tar's speed), and the peak memory of the whole path download ->
// verify -> unpack of that archive from a loopback server (target: at most the
// archive's size plus 64 MB; the body streams to a file and is never held in
// memory). Both run in child processes (this binary with --unpack or
// --install) so that their peak memory is their own. The archive is made once
// and kept in $TMPDIR/quarn-install-bench (about 15 s the first time).

#include "kelvath_install/postinstall.hpp"
#include "kelvath_install/tlpdb_install.hpp"
#include "kelvath_install/unpack.hpp"
#include "quarn_common/process.hpp"
#include "quarn_http/client.hpp"
#include "tlnet_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace kelvath::install;

namespace {

std::string g_self;

const std::string& scheme_text() {
    static const std::string t = quarn::fixture::generate_scheme_tlpdb();
    return t;
}

fs::path bench_dir() {
    const char* t = std::getenv("TMPDIR");
    return fs::path(t && *t ? t : "/tmp") / "quarn-install-bench";
}

// The peak resident memory of this process image in KiB (VmHWM: unlike
// ru_maxrss it does not carry over the parent's peak through a vfork-style
// spawn and exec).
long max_rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}

// ~1,500 files of 4 KiB to 600 KiB; even ones random bytes, odd ones text.
void make_archive(const fs::path& file) {
    std::mt19937_64 rng(7);
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_xz(a);
    archive_write_set_filter_option(a, "xz", "compression-level", "1");
    fs::create_directories(file.parent_path());
    const fs::path tmp = file.string() + ".part";
    archive_write_open_filename(a, tmp.c_str());
    std::string data;
    std::uint64_t total = 0;
    static const char* words[] = {"\\def", "\\relax", "font", "glyph", "kern", "{", "}", "%", "pattern", "1.25pt"};
    for (int i = 0; total < 330ull * 1000 * 1000; ++i) {
        const std::size_t size = 4096 + rng() % (600 * 1024);
        data.resize(size);
        if (i % 2 == 0) {
            for (std::size_t k = 0; k + 8 <= size; k += 8) {
                const std::uint64_t v = rng();
                std::memcpy(&data[k], &v, 8);
            }
        } else {
            std::size_t k = 0;
            while (k < size) {
                const char* w = words[rng() % 10];
                for (const char* p = w; *p && k < size; ++p) data[k++] = *p;
                if (k < size) data[k++] = rng() % 9 == 0 ? '\n' : ' ';
            }
        }
        total += size;
        struct archive_entry* e = archive_entry_new();
        const std::string name = "texmf-dist/fonts/type1/public/pkg" + std::to_string(i / 40) + "/file" + std::to_string(i) +
                                 (i % 2 == 0 ? ".pfb" : ".tex");
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, static_cast<la_int64_t>(size));
        archive_write_header(a, e);
        archive_write_data(a, data.data(), data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    fs::rename(tmp, file);
}

fs::path archive_path() {
    const fs::path p = bench_dir() / "tree-200mb.tar.xz";
    if (!fs::exists(p)) {
        std::printf("making %s ...\n", p.c_str());
        std::fflush(stdout);
        make_archive(p);
    }
    return p;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Runs a child and answers its wall time and standard output.
std::pair<double, std::string> timed(const fs::path& program, std::vector<std::string> args) {
    quarn::proc::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    const auto t = std::chrono::steady_clock::now();
    auto r = quarn::proc::run_captured(cmd);
    const double s = seconds_since(t);
    if (!r || !r->status.success()) {
        std::fprintf(stderr, "%s failed: %s\n", program.c_str(), r ? r->err.c_str() : r.error().message.c_str());
        return {-1, {}};
    }
    return {s, r->out};
}

void fresh(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
}

void report_unpacking() {
    const fs::path archive = archive_path();
    const auto archive_size = fs::file_size(archive);
    std::uint64_t unpacked = 0;
    const fs::path dest = bench_dir() / "dest";
    double best_ours = 1e9, best_tar = 1e9;
    long ours_rss = 0;
    for (int round = 0; round < 2; ++round) {
        fresh(dest);
        auto tar = timed("/usr/bin/tar", {"-xJf", archive.string(), "-C", dest.string()});
        best_tar = std::min(best_tar, tar.first);
        fresh(dest);
        auto ours = timed(g_self, {"--unpack", archive.string(), dest.string()});
        best_ours = std::min(best_ours, ours.first);
        ours_rss = std::max(ours_rss, std::atol(ours.second.c_str()));
    }
    for (const auto& e : fs::recursive_directory_iterator(dest))
        if (e.is_regular_file()) unpacked += e.file_size();
    std::printf("unpacking %.1f MB (%.1f MB unpacked): ours %.2f s, tar -xJf %.2f s: %.0f %% of tar's speed "
                "(target >= 80 %%); peak memory %.1f MB\n",
                archive_size / 1e6, unpacked / 1e6, best_ours, best_tar, 100.0 * best_tar / best_ours, ours_rss / 1e3);

    // Download -> verify -> unpack from a loopback server, in a child.
    std::ifstream in(archive, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string sum = quarn::fixture::sha512_hex(bytes);
    quarn::fixture::LoopbackHttpServer server(archive.parent_path());
    fresh(dest);
    auto inst = timed(g_self, {"--install", server.origin() + "/" + archive.filename().string(),
                               std::to_string(archive_size), sum, dest.string()});
    const long rss = std::atol(inst.second.c_str());
    std::printf("download + verify + unpack over loopback: %.2f s, peak memory %.1f MB (target <= %.1f MB)\n",
                inst.first, rss / 1e3, archive_size / 1e6 + 64 * 1.048576);
    fs::remove_all(dest);
    std::fflush(stdout);
}

int child_unpack(const char* archive, const char* dest) {
    auto ok = unpack_tar_xz(archive, dest);
    if (!ok) {
        std::fprintf(stderr, "%s\n", ok.error().text().c_str());
        return 1;
    }
    std::printf("%ld\n", max_rss_kb());
    return 0;
}

int child_install(const char* url, const char* size, const char* sum, const char* dest) {
    auto client = quarn::http::Client::create({});
    const fs::path file = fs::path(dest) / "archive.tar.xz";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    RetrySchedule retry;
    retry.tries = 1;
    auto got = download_verified(*client, url, fd, std::strtoull(size, nullptr, 10), sum, retry, std::chrono::minutes(5));
    ::close(fd);
    if (!got) {
        std::fprintf(stderr, "%s\n", got.error().text().c_str());
        return 1;
    }
    fs::create_directories(fs::path(dest) / "tree");
    auto ok = unpack_tar_xz(file, fs::path(dest) / "tree");
    if (!ok) {
        std::fprintf(stderr, "%s\n", ok.error().text().c_str());
        return 1;
    }
    std::printf("%ld\n", max_rss_kb());
    return 0;
}

void BM_ReadAndResolveSchemeFull(benchmark::State& state) {
    const std::string& text = scheme_text();
    std::size_t n = 0;
    for (auto _ : state) {
        const TlpdbRecords records = read_tlpdb_records(text);
        auto list = resolve_scheme(records, "scheme-full");
        n = list->size();
        benchmark::DoNotOptimize(list);
    }
    state.counters["packages"] = static_cast<double>(n);
}
BENCHMARK(BM_ReadAndResolveSchemeFull)->Unit(benchmark::kMillisecond);

void BM_ResolveSchemeFull(benchmark::State& state) {
    const TlpdbRecords records = read_tlpdb_records(scheme_text());
    for (auto _ : state) benchmark::DoNotOptimize(resolve_scheme(records, "scheme-full"));
}
BENCHMARK(BM_ResolveSchemeFull)->Unit(benchmark::kMillisecond);

void BM_WriteFilteredTlpdb(benchmark::State& state) {
    const TlpdbRecords records = read_tlpdb_records(scheme_text());
    const auto list = *resolve_scheme(records, "scheme-full");
    // On a memory file system where there is one: the figure is our work, not
    // the disk's flush of the atomic replacement.
    const fs::path install = fs::is_directory("/dev/shm") ? fs::path("/dev/shm/quarn-install-bench-filtered")
                                                           : bench_dir() / "filtered";
    fs::create_directories(install / "tlpkg");
    const Output quiet{[](std::string_view) {}, {}};
    for (auto _ : state) {
        auto ok = write_filtered_tlpdb(install, records, list, quiet);
        if (!ok) state.SkipWithError(ok.error().text().c_str());
    }
    state.counters["bytes"] = static_cast<double>(fs::file_size(install / "tlpkg/texlive.tlpdb"));
    fs::remove_all(install);
}
BENCHMARK(BM_WriteFilteredTlpdb)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (argc == 4 && std::strcmp(argv[1], "--unpack") == 0) return child_unpack(argv[2], argv[3]);
    if (argc == 6 && std::strcmp(argv[1], "--install") == 0) return child_install(argv[2], argv[3], argv[4], argv[5]);
    g_self = fs::canonical("/proc/self/exe").string();
    std::printf("database: %.1f MB\n", static_cast<double>(scheme_text().size()) / 1e6);
    report_unpacking();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
