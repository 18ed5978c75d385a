// The embedded templates: assembling the largest sample deck (the fourteen-
// slide simpleplus lecture: includes, parse, template resolution and the
// written project, without the TeX engine), and extracting the whole embedded
// set into an empty tool home and into one that is already up to date.

#include "quarn_beamer/assemble.hpp"
#include "quarn_bslide/deck.hpp"
#include "quarn_bslide/include.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_templates/embedded.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;
using namespace quarn;

namespace {

// A temporary folder for the whole run, removed at exit.
struct TempRoot {
    fs::path path;
    TempRoot() {
        // mkdtemp replaces the six X characters inside the string itself, so the template has to
        // be a writable buffer; path then takes the completed name.
        std::string tmpl = (fs::temp_directory_path() / "quarn-templates-bench-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        path = tmpl;
    }
    ~TempRoot() {
        // Removal with an error code does not report a file system failure by throwing, which
        // would end the process if it left a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The folder is made on the first call and shared by the benchmarks in this file, so each one
// works under a subfolder name of its own.
fs::path temp_root() {
    static const TempRoot root;
    return root.path;
}

// Points the tool home at a fresh folder below the bench's temporary root.
fs::path fresh_home(const std::string& name) {
    const fs::path home = temp_root() / name;
    // A missing folder is no error here. The home is only removed, not created again, and the
    // variables hold for the whole process, so the latest call decides which home is in force.
    fs::remove_all(home);
    ::setenv("QUARN_HOME", home.c_str(), 1);
    ::unsetenv("QUARN_REPO_TEMPLATES");
    ::unsetenv("QUARN_DEV_SOURCE_DIR");
    return home;
}

// Takes the first path component of each embedded file, so "a/x.tex" and "a/y.tex" both give "a"
// and the set keeps it once. A path without a slash counts whole, because find then returns npos.
std::set<std::string> embedded_names() {
    std::set<std::string> names;
    for (const auto& f : templates::embedded_template_files()) names.emplace(f.path.substr(0, f.path.find('/')));
    return names;
}

void BM_AssembleLargestSampleDeck(benchmark::State& state) {
    fresh_home("home-assemble");
    const fs::path project = temp_root() / "project";
    fs::create_directories(project / "slides");
    const fs::path deck_path = project / "slides/deck.bslide";
    // The library may run this function several times while settling the iteration count, so the
    // copy must accept a deck left by an earlier run.
    fs::copy_file(fs::path(QUARN_TEMPLATES_DIR) / "beamer-simpleplus/example/deck.bslide", deck_path,
                  fs::copy_options::overwrite_existing);
    const auto read = read_regular_file(deck_path, std::size_t{64} << 20);
    if (!read) {
        state.SkipWithError(read.error().c_str());
        return;
    }
    const std::string& text = *read;
    const fs::path out = project / "build/_bslide/deck";
    std::size_t slides = 0;
    for (auto _ : state) {
        // Each iteration writes into an empty output folder; clearing it is kept out of the
        // measured time.
        state.PauseTiming();
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
        bslide::IncludeStack stack;
        auto expanded = bslide::expand_includes(deck_path, text, stack, project);
        // A failed step hands an error on instead of a value, so no later step dereferences an
        // empty result, and the single check below covers includes, parse and template.
        auto deck = expanded ? bslide::parse_deck(*expanded) : std::unexpected(expanded.error());
        auto tpl = deck ? templates::resolve_template(deck->template_) : std::unexpected(templates::TemplateError::not_found("deck"));
        if (!deck || !tpl) {
            state.SkipWithError("the sample deck does not resolve");
            return;
        }
        auto main = beamer::assemble_deck(*deck, *tpl, deck_path.parent_path(), out);
        if (!main) {
            state.SkipWithError(main.error().text().c_str());
            return;
        }
        slides = deck->slides.size();
        benchmark::DoNotOptimize(main);
    }
    state.counters["slides"] = static_cast<double>(slides);
}
BENCHMARK(BM_AssembleLargestSampleDeck)->Unit(benchmark::kMillisecond);

void BM_ExtractEmbeddedSetIntoEmptyHome(benchmark::State& state) {
    const auto names = embedded_names();
    std::size_t bytes = 0;
    for (const auto& f : templates::embedded_template_files()) bytes += f.bytes.size();
    for (auto _ : state) {
        state.PauseTiming();
        // Without a new home in each iteration, every pass after the first would find the files
        // already extracted.
        fresh_home("home-empty");
        state.ResumeTiming();
        for (const auto& name : names) {
            auto t = templates::extract_embedded_template(name);
            if (!t) {
                state.SkipWithError(t.error().text().c_str());
                return;
            }
            benchmark::DoNotOptimize(t);
        }
    }
    state.counters["templates"] = static_cast<double>(names.size());
    // The rate counts the embedded bytes of the whole set once per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ExtractEmbeddedSetIntoEmptyHome)->Unit(benchmark::kMillisecond);

// The common case of every later deck build: each file compared, none written.
void BM_ExtractEmbeddedSetUpToDate(benchmark::State& state) {
    const auto names = embedded_names();
    fresh_home("home-warm");
    // This untimed pass fills the home, so the loop below starts with the files in place.
    for (const auto& name : names) (void)templates::extract_embedded_template(name);
    for (auto _ : state) {
        for (const auto& name : names) {
            auto t = templates::extract_embedded_template(name);
            benchmark::DoNotOptimize(t);
        }
    }
}
BENCHMARK(BM_ExtractEmbeddedSetUpToDate)->Unit(benchmark::kMillisecond);

}  // namespace
