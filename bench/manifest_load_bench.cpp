// Loading a manifest of about 300 lines: targets, dependencies of every form,
// profiles, fonts and toolchains.

#include "quarn_manifest/manifest.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Assembles a TOML manifest in memory, writes it to a temporary folder and times load_manifest
// reading it back from disk. Folder set-up and clean-up stay outside the timed loop. The order of
// the pieces matters: a plain key belongs to the last table header above it, so the pkg entries
// must come before the ctan sub-tables open.
std::string manifest_text() {
    std::string t =
        "[package]\nname = \"bench\"\nversion = \"1.0.0\"\nauthors = [\"A\", \"B\"]\nmain = \"main\"\n"
        "texlive_version = 2026\n\n";
    for (int i = 0; i < 20; ++i)
        t += fmt::format("[[bin]]\nname = \"t{0}\"\npath = \"src/t{0}.tex\"\ntoolchain = \"full\"\nsource = \"tex\"\n\n", i);
    t += "[dependencies]\n";
    for (int i = 0; i < 9; ++i) t += fmt::format("pkg{} = \">=1.{}\"\n", i, i);
    for (int i = 0; i < 10; ++i)
        t += fmt::format("\n[dependencies.ctan{0}]\nversion = \"2\"\nfeatures = [\"a\", \"b\"]\n\n"
                         "[dependencies.ctan{0}.source.ctan]\nname = \"c{0}\"\n",
                         i);
    t += "\n[tools]\ntex = \"xelatex\"\n\n[build]\noutput_dir = \"out\"\nsynctex = true\n";
    for (int i = 0; i < 10; ++i)
        t += fmt::format("\n[build.p{}]\nkeep_intermediates = false\ninteraction = \"batchmode\"\ndraft = true\n", i);
    t += "\n[fonts]\nrequire = [\"SimSun\", \"KaiTi\"]\nallow_fallback = true\n\n[fonts.aliases]\n";
    for (int i = 0; i < 10; ++i) t += fmt::format("a{} = \"Font {}\"\n", i, i);
    for (int i = 0; i < 5; ++i) t += fmt::format("\n[[toolchains]]\nname = \"tc{}\"\nsteps = [\"tex\", \"bib\", \"tex\"]\n", i);
    return t;
}

void BM_LoadManifest300Lines(benchmark::State& state) {
    const std::string text = manifest_text();
    std::string dir_tmpl = (std::filesystem::temp_directory_path() / "quarn-manifest-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so from here on dir_tmpl holds the real folder's name.
    if (!::mkdtemp(dir_tmpl.data())) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    const std::filesystem::path path = std::filesystem::path(dir_tmpl) / "quarn.toml";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the first load.
    std::ofstream(path, std::ios::binary) << text;
    std::size_t lines = 0;
    // Every line ends in a newline: 7 + 120 (bins) + 80 (dependencies) + 7 + 50 (profiles) + 16
    // (fonts) + 20 (toolchains) = 300.
    for (char c : text) lines += c == '\n';
    for (auto _ : state) {
        auto m = quarn::manifest::load_manifest(path);
        if (!m) {
            state.SkipWithError(m.error().text().c_str());
            // Leaves the loop rather than the function, so the folder is still removed below.
            break;
        }
        benchmark::DoNotOptimize(m);
    }
    state.counters["lines"] = static_cast<double>(lines);
    std::filesystem::remove_all(dir_tmpl);
}
BENCHMARK(BM_LoadManifest300Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
