// The package database at its real size: a generated texlive.tlpdb of about
// 16 MB (4,500 packages, 200,000+ run-file lines, long descriptions,
// catalogue keys, checksums). Timed: parsing the text, and building the file
// index of a parsed database (and, apart, parsing with freeing the result). Printed once: the database's shape and the heap
// memory the parsed database and its index hold.
// Targets on one core: parsing under 100 ms, the index under 50 ms.

#include "quarn_tlpdb/lookup.hpp"
#include "quarn_tlpdb/tlpdb.hpp"
#include "tlnet_fixture.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <clocale>
#include <cstdio>

using namespace quarn::tlpdb;

namespace {

const std::string& text() {
    static const std::string t = quarn::fixture::generate_large_tlpdb();
    return t;
}

std::size_t heap_in_use() {
    struct mallinfo2 mi = mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

void describe() {
    const std::string& t = text();
    std::size_t run_lines = 0;
    const auto before = heap_in_use();
    auto* db = new Tlpdb(parse_tlpdb(t));
    const auto parsed = heap_in_use();
    db->build_file_index();
    const auto indexed = heap_in_use();
    for (const auto& p : db->packages()) run_lines += p.runfiles.size();
    std::printf("database: %.1f MB, %zu packages, %zu run-file words, %zu distinct file names\n",
                static_cast<double>(t.size()) / 1e6, db->size(), run_lines, db->file_index_size());
    std::printf("memory: parsed database %.1f MB, file index %.1f MB\n", static_cast<double>(parsed - before) / 1e6,
                static_cast<double>(indexed - parsed) / 1e6);
    delete db;
}

// Parsing alone: the database is freed outside the timed region.
void BM_ParseTlpdb(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        auto db = std::make_unique<Tlpdb>(parse_tlpdb(t));
        benchmark::DoNotOptimize(db);
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}
BENCHMARK(BM_ParseTlpdb)->Unit(benchmark::kMillisecond);

// Parsing and freeing, as one lookup pays them.
void BM_ParseAndFreeTlpdb(benchmark::State& state) {
    const std::string& t = text();
    for (auto _ : state) {
        Tlpdb db = parse_tlpdb(t);
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_ParseAndFreeTlpdb)->Unit(benchmark::kMillisecond);

void BM_BuildFileIndex(benchmark::State& state) {
    Tlpdb db = parse_tlpdb(text());
    for (auto _ : state) {
        db.build_file_index();
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_BuildFileIndex)->Unit(benchmark::kMillisecond);

// The lookup's work once the database is in memory: index, then one choice per file.
void BM_IndexAndChoose100(benchmark::State& state) {
    Tlpdb db = parse_tlpdb(text());
    std::vector<std::string> files;
    db.build_file_index();
    for (std::size_t i = 0; i < db.size() && files.size() < 100; i += 45)
        if (!db.packages()[i].runfiles.empty()) files.push_back(db.packages()[i].runfiles.back());
    for (auto _ : state) {
        db.build_file_index();
        for (const auto& f : files) benchmark::DoNotOptimize(choose_package(db, f));
    }
}
BENCHMARK(BM_IndexAndChoose100)->Unit(benchmark::kMillisecond);

void BM_WriteCacheText(benchmark::State& state) {
    const Tlpdb db = parse_tlpdb(text());
    for (auto _ : state) benchmark::DoNotOptimize(write_tlpdb_cache_text(db));
}
BENCHMARK(BM_WriteCacheText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    describe();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
