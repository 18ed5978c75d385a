// What the build pipeline costs next to running the engine directly: each
// iteration builds a fixture project from a clean output folder with
// build_project (as many engine passes as the document needs, every line
// forwarded as a compile:output event and serialised once, as for a page) and
// runs the engine once directly with the same command. The counters give the
// engine passes per build, both times, and the time the pipeline adds per pass.
//
// BM_ManyFoldersAgainstLatexmk sets a first build of a generated thesis with
// many folders (the main file in the root, as in the Cambridge thesis
// template) beside latexmk's first build of the same copy, and prints both,
// in time and in the processor time of all the programs each ran; also with
// a README (a name the distribution holds) in each folder, which keeps every
// folder before the distribution on the search path.

#include "quarn_app/dispatch.hpp"
#include "quarn_test/invoke.hpp"
#include "quarn_build/font.hpp"
#include "quarn_build/plan.hpp"
#include "../libs/quarn-build/src/search_order.hpp"
#include "quarn_common/process.hpp"
#include "quarn_manifest/manifest.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <optional>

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

// The processor time (user and system) of this process and of every program
// it or they started that has ended, in seconds.
double processor_seconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        ::getrusage(who, &u);
        for (const timeval& t : {u.ru_utime, u.ru_stime}) total += static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    }
    return total;
}

// The plan of the first target of the project in `root` for `profile`, or
// none (the benchmark skipped) when its manifest cannot be read.
std::optional<quarn::build::BuildPlan> first_target_plan(benchmark::State& state, const fs::path& root,
                                                         std::string_view profile) {
    auto manifest = quarn::manifest::load_manifest(root / "quarn.toml");
    if (!manifest) {
        state.SkipWithError("project manifest");
        return std::nullopt;
    }
    return quarn::build::plan_build(*manifest, manifest->bin[0], profile, root);
}

void run_pipeline_against_direct(benchmark::State& state, const std::string& fixture) {
    const fs::path root = copy_fixture(fixture);
    App app;
    auto view = std::make_shared<CountingView>();
    app.events().add_webview(view);

    // The engine command exactly as the plan has it, in an output folder of its own.
    const auto planned = first_target_plan(state, root, "direct");
    if (!planned) return;
    const auto& plan = *planned;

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

// A thesis laid out as the Cambridge template lays it out: the main file in
// the root, a preamble folder, and per chapter a folder with figure folders
// (each holding one figure file, not included), each chapter \include'd: 5 folders a chapter and 3
// more (5 chapters: 28 folders; 14: 73). With `readme`, each folder holds a README too.
fs::path many_folder_thesis(int chapters, bool readme) {
    const fs::path root = fs::temp_directory_path() / "quarn-build-bench-many-folders";
    fs::remove_all(root);
    auto write = [&](const fs::path& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    };
    write("quarn.toml",
          "[package]\nname = \"thesis\"\nversion = \"0.1.0\"\ntexlive_version = 2022\n\n"
          "[[bin]]\nname = \"thesis\"\npath = \"thesis.tex\"\n");
    write("Preamble/preamble.tex",
          "\\usepackage{amsmath,amssymb,graphicx,booktabs,xcolor,tikz}\n\\usepackage[a4paper]{geometry}\n"
          "\\usepackage{hyperref}\n");
    std::string main =
        "\\documentclass[12pt]{book}\n\\input{Preamble/preamble}\n\\begin{document}\n\\tableofcontents\n";
    for (int c = 1; c <= chapters; ++c) {
        const std::string dir = "Chapter" + std::to_string(c);
        std::string text = "\\chapter{Chapter " + std::to_string(c) + "}\\label{ch:" + std::to_string(c) + "}\n";
        for (int s = 1; s <= 4; ++s) {
            text += "\\section{Section " + std::to_string(s) + "}\nSee chapter~\\ref{ch:" +
                    std::to_string(chapters + 1 - c) + "} and $\\sum_{i=1}^{n} i^2 = \\frac{n(n+1)(2n+1)}{6}$.\n";
            text += "\\begin{tikzpicture}\\draw (0,0) circle (1);\\end{tikzpicture}\n";
        }
        write(dir + "/chapter" + std::to_string(c) + ".tex", text);
        // A figure file in each figure folder, as a thesis has them (none is
        // included: the folders are what the search walks).
        for (const char* figs : {"Figs/Raster/plot.png", "Figs/PDF/diagram.pdf", "Figs/Vector/sketch.eps"})
            write(dir + "/" + figs, "figure\n");
        main += "\\include{" + dir + "/chapter" + std::to_string(c) + "}\n";
    }
    write("References/references.bib", "% references\n");
    write("thesis.tex", main + "\\end{document}\n");
    if (readme) {
        std::vector<fs::path> folders{root};
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_directory()) folders.push_back(entry.path());
        for (const auto& folder : folders) std::ofstream(folder / "README") << "About this folder.\n";
    }
    return root;
}

void BM_ManyFoldersAgainstLatexmk(benchmark::State& state) {
    const fs::path root = many_folder_thesis(static_cast<int>(state.range(0)), state.range(1) != 0);
    App app;
    auto view = std::make_shared<CountingView>();
    app.events().add_webview(view);
    const auto planned = first_target_plan(state, root, "debug");
    if (!planned) return;
    const auto& plan = *planned;
    const fs::path latexmk_out = root.parent_path() / "quarn-build-bench-many-folders-latexmk";
    double ours = 0, latexmk = 0, ours_cpu = 0, latexmk_cpu = 0;
    std::size_t latexmk_passes = 0;
    for (auto _ : state) {
        fs::remove_all(root / "build");
        Json args{{"root", root.string()}, {"targetIndex", 0}, {"profile", "debug"}, {"autoInstall", false}};
        auto t0 = Clock::now();
        double c0 = processor_seconds();
        if (!quarn::test_support::invoke_async(app, "build_project", std::move(args)).get())
            state.SkipWithError("build failed");
        ours += seconds_since(t0);
        ours_cpu += processor_seconds() - c0;

        // latexmk as its users run it, in the main folder; the chapters'
        // output folders made first, which it would otherwise make after a
        // failed pass.
        fs::remove_all(latexmk_out);
        for (const auto& dir : plan.include_dirs) fs::create_directories(latexmk_out / dir);
        quarn::proc::Command cmd;
        cmd.program = "latexmk";
        cmd.args = {"-pdf", "-interaction=nonstopmode", "-outdir=" + latexmk_out.string(), "thesis.tex"};
        cmd.cwd = root;
        t0 = Clock::now();
        c0 = processor_seconds();
        std::string said;
        auto res = quarn::proc::run_chunks(cmd, [&](quarn::proc::Stream, std::string_view text) { said += text; });
        latexmk += seconds_since(t0);
        latexmk_cpu += processor_seconds() - c0;
        for (auto at = said.find("Running 'pdflatex"); at != std::string::npos; at = said.find("Running 'pdflatex", at + 1))
            ++latexmk_passes;
        if (!res || !res->success()) state.SkipWithError("latexmk failed");
    }
    // One engine pass as the plan has it, the same pass with the
    // distribution's folders the last build read searched first (as the
    // build runs its passes), and without the build's search path
    // (TEXINPUTS): what searching the source tree costs.
    std::string recorder;
    if (std::ifstream fls{plan.output_dir / "thesis.fls"}) recorder.assign(std::istreambuf_iterator<char>(fls), std::istreambuf_iterator<char>());
    const auto early = plan.early_folders ? plan.early_folders->choose(recorder, plan.output_dir)
                                          : quarn::build::detail::EarlyFolders::Choice{};
    auto one_pass = [&](bool with_search_path, bool early_first = false) {
        quarn::proc::Command pass;
        pass.program = plan.engine.engine;
        pass.args = plan.engine.args;
        pass.cwd = plan.engine.cwd;
        for (const auto& [k, v] : plan.engine.env)
            if (k != "TEXINPUTS")
                pass.env.emplace_back(k, v);
            else if (with_search_path)
                pass.env.emplace_back(k, early_first ? quarn::build::detail::with_early_folders(early, v) : v);
        const auto t = Clock::now();
        benchmark::DoNotOptimize(quarn::proc::run_chunks(pass, [](quarn::proc::Stream, std::string_view) {}));
        return seconds_since(t);
    };
    const double pass = one_pass(true);
    const double pass_early = one_pass(true, true);
    const double pass_without_search = one_pass(false);
    const double builds = static_cast<double>(state.iterations());
    const double passes = static_cast<double>(view->engine_passes.load()) / builds;
    const double latexmk_runs = static_cast<double>(latexmk_passes) / builds;
    state.counters["pass_ms"] = 1000 * pass;
    state.counters["pass_early_folders_ms"] = 1000 * pass_early;
    state.counters["pass_without_search_path_ms"] = 1000 * pass_without_search;
    state.counters["passes"] = passes;
    state.counters["latexmk_passes"] = latexmk_runs;
    state.counters["build_ms"] = 1000 * ours / builds;
    state.counters["latexmk_ms"] = 1000 * latexmk / builds;
    state.counters["build_per_latexmk"] = latexmk > 0 ? ours / latexmk : 0;
    state.counters["cpu_ms"] = 1000 * ours_cpu / builds;
    state.counters["latexmk_cpu_ms"] = 1000 * latexmk_cpu / builds;
    state.counters["cpu_per_latexmk"] = latexmk_cpu > 0 ? ours_cpu / latexmk_cpu : 0;
    std::printf("%d chapters%s, first build: quarn %.0f ms, latexmk %.0f ms (%.2fx); processor time: quarn %.0f ms in "
                "%.1f passes (%.0f a pass), latexmk %.0f ms in %.1f passes (%.0f a pass) (%.2fx); one pass %.0f ms, "
                "%.0f ms with %zu folders of the distribution first, %.0f ms without the search path\n",
                static_cast<int>(state.range(0)), state.range(1) ? " with a README in each folder" : "",
                1000 * ours / builds, 1000 * latexmk / builds, latexmk > 0 ? ours / latexmk : 0.0,
                1000 * ours_cpu / builds, passes, passes > 0 ? 1000 * ours_cpu / builds / passes : 0.0,
                1000 * latexmk_cpu / builds, latexmk_runs, latexmk_runs > 0 ? 1000 * latexmk_cpu / builds / latexmk_runs : 0.0,
                latexmk_cpu > 0 ? ours_cpu / latexmk_cpu : 0.0, 1000 * pass, 1000 * pass_early, early.folders.size(),
                1000 * pass_without_search);
    fs::remove_all(root);
    fs::remove_all(latexmk_out);
}
BENCHMARK(BM_ManyFoldersAgainstLatexmk)->Args({5, 0})->Args({14, 0})->Args({14, 1})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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
