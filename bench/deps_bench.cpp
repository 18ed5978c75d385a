// The dependency scan, figures printed:
//  - the source scanner over a generated project of one million lines (file
//    reading, comment stripping and the patterns), in MB/s; budget 100 MB/s;
//  - a 50,000-line thesis; budget 50 ms;
//  - scan_dependencies_blocking over 100 package hits (10 packages, 10 hits
//    each) against a tlmgr that takes 0.5 s per start: the real time with the
//    per-scan memo, and the time the same scan costs when every hit asks
//    tlmgr (the run count times the measured cost of one start).

#include "commands/dependencies.hpp"
#include "quarn_build/scan.hpp"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// `lines` lines: prose, comments, braces with percent signs, and now and then
// a package, a library or an input of a chapter.
void write_project(const fs::path& dir, std::size_t lines, std::size_t files) {
    fs::create_directories(dir / "chapters");
    std::ofstream main(dir / "main.tex");
    main << "\\documentclass{ctexbook}\n\\usepackage{amsmath,amssymb}\n";
    const std::size_t per_file = lines / files;
    for (std::size_t f = 0; f < files; ++f) {
        main << "\\input{chapters/c" << f << "}\n";
        std::ofstream ch(dir / "chapters" / ("c" + std::to_string(f) + ".tex"));
        for (std::size_t i = 0; i < per_file; ++i) {
            switch (i % 10) {
            case 0: ch << "% a comment line with \\usepackage{hidden} in it\n"; break;
            case 1: ch << "Some prose with an \\emph{emphasis} and 50\\% of the text, % trailing comment\n"; break;
            case 2: ch << "\\url{http://example.org/a%20b} and \\cite{key2020}\n"; break;
            case 3: ch << (i % 1000 == 3 ? "\\usepackage{booktabs}\n" : "\\begin{equation} a^2 + b^2 = c^2 \\end{equation}\n"); break;
            case 4: ch << (i % 1000 == 4 ? "\\usetikzlibrary{calc, positioning}\n" : "\\section{A section title}\n"); break;
            default: ch << "Plain text of a paragraph that goes on for a while without any command at all.\n";
            }
        }
    }
}

std::uintmax_t tree_bytes(const fs::path& dir) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) total += e.file_size();
    return total;
}

// Wall time of one scan; its processor time goes to `cpu_ms` (the figure
// that stays honest on a loaded machine).
double scan_ms(const fs::path& dir, std::size_t* hits, double* cpu_ms = nullptr) {
    const std::clock_t cpu = std::clock();
    const auto start = Clock::now();
    quarn::build::SourceScan scan;
    scan.base_dir = dir;
    quarn::build::scan_source_dependencies(scan, dir / "main.tex");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (cpu_ms) *cpu_ms = 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
    *hits = scan.deps.size();
    return ms;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / "quarn-deps-bench";
    fs::remove_all(dir);

    write_project(dir / "big", 1'000'000, 20);
    std::size_t hits = 0;
    scan_ms(dir / "big", &hits);  // warm the page cache
    double cpu = 0;
    const double big_ms = scan_ms(dir / "big", &hits, &cpu);
    const double mb = static_cast<double>(tree_bytes(dir / "big")) / 1e6;
    std::printf("scan of 1,000,000 lines (%.1f MB, %zu hits): %.1f ms, %.0f MB/s; processor time %.1f ms, %.0f MB/s "
                "(budget >= 100 MB/s)\n",
                mb, hits, big_ms, mb / (big_ms / 1000.0), cpu, mb / (cpu / 1000.0));

    write_project(dir / "thesis", 50'000, 8);
    scan_ms(dir / "thesis", &hits);
    const double thesis_ms = scan_ms(dir / "thesis", &hits, &cpu);
    std::printf("scan of a 50,000-line thesis (%zu hits): %.2f ms, processor time %.2f ms (budget <= 50 ms)\n", hits,
                thesis_ms, cpu);

    // 100 hits of 10 installed packages, and a tlmgr that is slow to start.
    const fs::path home = dir / "home";
    const fs::path bin = home / "tinytex/tinytex-basic/bin/x86_64-linux";
    fs::create_directories(bin);
    std::ofstream(home / "tinytex/tinytex-basic/.tinytex");
    {
        std::ofstream tlmgr(bin / "tlmgr");
        tlmgr << "#!/bin/sh\nsleep 0.5\nexec " << QUARN_FAKE_PROGRAMS << "/tlmgr \"$@\"\n";
    }
    fs::permissions(bin / "tlmgr", fs::perms(0755));
    std::ofstream installed(dir / "installed"), versions(dir / "versions"), main(dir / "p.tex");
    for (int p = 0; p < 10; ++p) {
        installed << "pkg" << p << "\n";
        versions << "pkg" << p << " 1." << p << " data\n";
    }
    installed.close();
    versions.close();
    for (int h = 0; h < 100; ++h) main << "\\usepackage{pkg" << h % 10 << "}\n";
    main.close();
    ::setenv("QUARN_HOME", home.c_str(), 1);
    ::setenv("FAKE_TLMGR_INSTALLED", (dir / "installed").c_str(), 1);
    ::setenv("FAKE_TLMGR_VERSIONS", (dir / "versions").c_str(), 1);
    ::setenv("FAKE_TLMGR_LOG", (dir / "log").c_str(), 1);
    fs::current_path(dir);
    const auto start = Clock::now();
    auto answer = quarn::app::commands::scan_dependencies_blocking({dir / "p.tex", dir, "pdflatex"});
    const double memo_s = std::chrono::duration<double>(Clock::now() - start).count();
    std::ifstream log(dir / "log");
    std::size_t runs = 0;
    for (std::string line; std::getline(log, line);) runs += line == "ARGS";
    const double per_run = memo_s / static_cast<double>(runs);
    // Without the memo: the listing plus one version query per hit.
    const std::size_t unmemoised_runs = 1 + 100;
    std::printf("scan with 100 package hits, tlmgr 0.5 s per start: %.2f s with the memo (%zu tlmgr runs, %zu records); "
                "%.2f s without it (%zu runs at the measured %.2f s each)\n",
                memo_s, runs, answer ? answer->size() : 0, per_run * static_cast<double>(unmemoised_runs),
                unmemoised_runs, per_run);
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return answer ? 0 : 1;
}
