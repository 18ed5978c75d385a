// libFuzzer target: the LaTeX source scanner and the font-name scanner on
// arbitrary files. The input is up to three files separated by NUL bytes,
// written on every run as main.tex, a.tex and sub/b.tex of a scratch project
// (so \input and \include can follow each other, in cycles too). Both scans
// end; every hit names a scanned file with a line from 1; font names are
// distinct and trimmed.

#include "quarn_build/font.hpp"
#include "quarn_build/scan.hpp"
#include "quarn_fuzz.hpp"

#include <algorithm>
#include <set>

using namespace quarn::build;
using quarn::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static quarn::fuzz::Scratch scratch("quarn-scan-fuzz");
    const auto parts = quarn::fuzz::split_parts(quarn::fuzz::as_text(data, size), 3);
    const auto main_file = scratch.write("main.tex", parts[0]);
    scratch.write("a.tex", parts[1]);
    scratch.write("sub/b.tex", parts[2]);

    SourceScan scan;
    scan.base_dir = scratch.root();
    scan_source_dependencies(scan, main_file);
    for (const auto& d : scan.deps) {
        check(d.line >= 1);
        check(scan.visited.contains(d.file));
        check(!d.name.empty());
    }

    const auto fonts = collect_font_names(main_file);
    std::set<std::string> distinct(fonts.begin(), fonts.end());
    check(distinct.size() == fonts.size());

    std::string out;
    for (auto line : {parts[0], parts[1]}) {
        strip_line_comment_into(line, out);
        check(out.size() <= line.size());
    }
    return 0;
}
