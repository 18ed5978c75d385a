// The comparison beside Debian's latexdiff, whole process each, printed (not
// asserted). Documents of 100 KB to 2 MB in English and in Chinese are built
// from TeX Live's own documentation on this machine (one manual cut to size,
// or several manuals' bodies joined up to it), and revised as the book
// benchmark does: new sentences made of the document's own words inserted at
// seeded places, about one per 10 KB. Each pair is compared by
// `quarn-studio --invoke diff_compare_files` (the median of three runs) and by
// `latexdiff old.tex new.tex` (one run), and the ratio of their wall times is
// printed with how many of the inserted sentences came back unmarked in our
// answer, each printed (one inside a command whose definition lives in a file
// the joined manuals leave out is noted, not marked). Targets: at least 10x on every English document over 100 KB, at
// least 3x on the Chinese ones.
//   quarn_latexdiff_bench path/to/quarn-studio [sizes in KB ...]

#include "book_revision.hpp"

#include "quarn_common/process.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using quarn::fixture::read_gzip_text;

namespace {

constexpr std::size_t kKB = 1024;

const fs::path kDocs = "/usr/share/doc/texlive-doc";

// English and Chinese manuals of TeX Live's documentation, the largest first.
const std::vector<const char*> kEnglish = {
    "latex/biblatex/biblatex.tex.gz", "latex/biblatex-chicago/biblatex-chicago.tex.gz",
    "latex/biblatex-ms/biblatex-ms.tex.gz", "latex/bibarts/bibarts.tex.gz", "generic/tex4ht/TeX4ht-doc.tex.gz"};
const std::vector<const char*> kChinese = {
    "texlive/texlive-zh-cn/texlive-zh-cn.tex.gz",
    "support/asymptote-manual-zh-cn/src/main.tex.gz",
    "latex/biblatex-gb7714-2015/biblatex-gb7714-2015.tex.gz",
    "plain/impatient-cn/concepts.tex.gz",
    "plain/impatient-cn/genops.tex.gz",
    "plain/impatient-cn/paras.tex.gz",
    "plain/impatient-cn/math.tex.gz",
    "plain/impatient-cn/capsule.tex.gz",
    "latex/ctex-faq/src/ctex-faq.tex.gz",
};

// The part of a LaTeX file between \begin{document} and \end{document}; the
// whole file when it has no such lines (plain TeX chapters).
std::string_view body_of(std::string_view text) {
    const auto b = text.find("\\begin{document}");
    if (b == std::string_view::npos) return text;
    const auto start = b + std::string_view("\\begin{document}").size();
    const auto e = text.rfind("\\end{document}");
    return text.substr(start, (e == std::string_view::npos || e < start ? text.size() : e) - start);
}

// A document of about `bytes`: the first manual's preamble, then the bodies of
// the manuals in turn (again from the first when all are used), cut at a blank
// line at or after `bytes`. Empty when no manual is on this machine.
std::string build_document(const std::vector<const char*>& names, std::size_t bytes) {
    std::vector<std::string> texts;
    for (const auto* name : names) {
        if (auto t = read_gzip_text(kDocs / name)) texts.push_back(std::move(*t));
    }
    if (texts.empty()) return {};
    const auto& first = texts.front();
    const auto begin = first.find("\\begin{document}");
    std::string doc = begin == std::string::npos ? std::string("\\documentclass{article}\n\\begin{document}\n")
                                                 : first.substr(0, begin + std::string_view("\\begin{document}").size());
    const std::size_t head = doc.size();
    for (std::size_t i = 0; doc.size() < head + bytes; i = (i + 1) % texts.size()) doc += body_of(texts[i]);
    // The cut falls on a blank line outside every environment, so that both
    // documents stay well formed.
    // (A sectioning command starts a line outside them too, where counting
    // \begin and \end is thrown off by their use in definitions.)
    long depth = 0;
    std::size_t cut = doc.size();
    for (std::size_t p = head; p < doc.size(); ++p) {
        if (doc.compare(p, 7, "\\begin{") == 0) ++depth;
        if (doc.compare(p, 5, "\\end{") == 0) --depth;
        if (p < head + bytes) continue;
        if ((depth == 0 && doc.compare(p, 2, "\n\n") == 0) || doc.compare(p, 10, "\n\\section{") == 0 ||
            doc.compare(p, 13, "\n\\subsection{") == 0) {
            cut = p;
            break;
        }
    }
    doc.resize(cut);
    return doc + "\n\n\\end{document}\n";
}

// A Chinese revision: `count` new sentences of 12 to 24 of the document's own
// ideographs, each behind a "。" at brace depth 0 of a prose line of the body
// (not in a comment, inline mathematics or a verbatim-like environment).
quarn::fixture::BookRevision revise_chinese(const std::string& doc, std::uint32_t seed, std::size_t count) {
    static constexpr std::string_view kFullStop = "\xE3\x80\x82";  // 。
    static constexpr std::string_view kVerbatim[] = {"verbatim", "lstlisting", "alltt", "Verbatim", "minted", "comment"};
    std::vector<std::size_t> places;
    std::vector<std::string> ideographs;
    std::string verbatim;
    const auto body = doc.find("\\begin{document}");
    for (std::size_t pos = body == std::string::npos ? 0 : body; pos < doc.size();) {
        auto nl = doc.find('\n', pos);
        if (nl == std::string::npos) nl = doc.size();
        const std::string_view line(doc.data() + pos, nl - pos);
        const auto start = pos;
        pos = nl + 1;
        if (!verbatim.empty()) {
            if (line.find("\\end{" + verbatim + "}") != std::string_view::npos) verbatim.clear();
            continue;
        }
        for (const auto name : kVerbatim) {
            if (line.find("\\begin{" + std::string(name) + "}") != std::string_view::npos) verbatim = name;
        }
        if (!verbatim.empty() || line.empty() || line.front() == '\\' || line.front() == '%') continue;
        long depth = 0;
        bool math = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '%') break;
            if (c == '\\') {
                ++i;
                continue;
            }
            depth += c == '{' ? 1 : c == '}' ? -1 : 0;
            if (c == '$') math = !math;
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0xE4 && u <= 0xE9 && i + 2 < line.size()) ideographs.emplace_back(line.substr(i, 3));
            if (depth == 0 && !math && line.compare(i, kFullStop.size(), kFullStop) == 0)
                places.push_back(start + i + kFullStop.size());
        }
    }
    quarn::fixture::BookRevision out;
    out.old_text = doc;
    if (places.empty() || ideographs.size() < 50) {
        out.new_text = doc;
        return out;
    }
    std::mt19937 rng(seed);
    std::set<std::size_t> chosen;
    while (chosen.size() < std::min(count, places.size())) chosen.insert(places[rng() % places.size()]);
    std::size_t cursor = 0;
    for (const auto at : chosen) {
        std::string sentence;
        for (std::size_t n = 12 + rng() % 13; n > 0; --n) sentence += ideographs[rng() % ideographs.size()];
        sentence += kFullStop;
        out.new_text.append(doc, cursor, at - cursor);
        out.new_text += sentence;
        out.inserted.push_back(std::move(sentence));
        cursor = at;
    }
    out.new_text.append(doc, cursor);
    return out;
}

bool write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return static_cast<bool>(out);
}

using Clock = std::chrono::steady_clock;

struct Run {
    double seconds = 0;
    bool ok = false;
    std::string out;
};

Run timed(const quarn::proc::Command& cmd) {
    const auto t0 = Clock::now();
    auto r = quarn::proc::run_captured(cmd);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    run.ok = r && r->status.success();
    if (r) run.out = std::move(r->out);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    if (argc < 2) {
        std::fprintf(stderr, "usage: quarn_latexdiff_bench path/to/quarn-studio [sizes in KB ...]\n");
        return 2;
    }
    const fs::path studio = fs::absolute(argv[1]);
    std::vector<std::size_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10) * kKB);
    if (sizes.empty()) sizes = {100 * kKB, 250 * kKB, 500 * kKB, 1024 * kKB, 2048 * kKB};

    const char* path_env = std::getenv("PATH");
    const auto latexdiff = quarn::proc::find_program("latexdiff", path_env ? path_env : "");
    if (!latexdiff) {
        std::printf("latexdiff beside the engine: skipped (latexdiff is not installed: apt-get install latexdiff)\n");
        return 0;
    }

    char tmpl[] = "/tmp/quarn-latexdiff-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path tmp = tmpl;
    const std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", (tmp / "home").string()},        {"XDG_DATA_HOME", (tmp / "data").string()},
        {"XDG_STATE_HOME", (tmp / "state").string()}, {"XDG_CACHE_HOME", (tmp / "cache").string()},
        {"QUARN_HOME", (tmp / "quarn").string()}};

    int status = 0;
    for (const auto& [language, names, target] :
         {std::tuple{"English", &kEnglish, 10.0}, std::tuple{"Chinese", &kChinese, 3.0}}) {
        // QUARN_BENCH_ONLY=English (or Chinese) runs one language.
        if (const char* only = std::getenv("QUARN_BENCH_ONLY"); only && std::string_view(only) != language) continue;
        for (const auto bytes : sizes) {
            const auto doc = build_document(*names, bytes);
            if (doc.empty()) {
                std::printf("%s: skipped (no manual of TeX Live's documentation on this machine)\n", language);
                break;
            }
            const auto count = std::max<std::size_t>(8, bytes / (10 * kKB));
            const auto rev = std::string_view(language) == "English" ? quarn::fixture::revise_book(doc, 7, count) : revise_chinese(doc, 7, count);
            const auto old_path = tmp / "old.tex", new_path = tmp / "new.tex";
            if (!write_file(old_path, rev.old_text) || !write_file(new_path, rev.new_text)) return 1;

            quarn::proc::Command ours;
            ours.program = studio;
            ours.args = {"--invoke", "diff_compare_files"};
            ours.args.push_back(nlohmann::json{{"oldPath", old_path.string()}, {"newPath", new_path.string()}}.dump());
            for (const auto& [k, v] : env) ours.env.emplace_back(k, v);
            std::vector<Run> runs;
            for (int i = 0; i < 3; ++i) runs.push_back(timed(ours));
            std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
            const Run& engine = runs[1];
            if (!engine.ok) std::printf("  quarn-studio failed: %.300s\n", engine.out.c_str());
            std::size_t unmarked = rev.inserted.size();
            bool answered = false;
            if (engine.ok) {
                try {
                    const auto answer = nlohmann::json::parse(engine.out);
                    answered = answer.at("success").get<bool>();
                    if (!answered) std::printf("  the comparison failed: %s\n", answer.at("error").dump().c_str());
                    if (answered) {
                        const auto marked = answer.at("output").get<std::string>();
                        const auto left = quarn::fixture::unmarked_sentences(quarn::fixture::strip_marks(marked), rev.inserted);
                        unmarked = left.size();
                        for (const auto& s : left) std::printf("  unmarked: %.200s\n", s.c_str());
                    }
                } catch (const std::exception& e) {
                    std::printf("  the answer cannot be read: %s\n", e.what());
                    answered = false;
                }
            }

            quarn::proc::Command theirs;
            theirs.program = *latexdiff;
            theirs.args = {old_path.string(), new_path.string()};
            const Run ld = timed(theirs);
            // latexdiff answers the whole marked document on standard output.
            const bool ld_answered = ld.ok && ld.out.size() >= rev.new_text.size() / 2;
            const double ratio = ld.seconds / engine.seconds;
            std::printf("%s, %4zu KB (%zu sentences inserted): quarn-studio --invoke %.3f s%s (%zu unmarked), "
                        "latexdiff %.3f s%s: %.1fx faster (target %.0fx)\n",
                        language, rev.new_text.size() / kKB, rev.inserted.size(), engine.seconds,
                        answered ? "" : " FAILED", unmarked, ld.seconds, ld_answered ? "" : " FAILED", ratio, target);
            std::fflush(stdout);
            if (!answered) status = 1;
        }
    }
    // QUARN_BENCH_KEEP=1 keeps the last pair of documents, for a look at them.
    if (std::getenv("QUARN_BENCH_KEEP")) {
        std::printf("the last documents: %s\n", tmp.c_str());
    } else {
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }
    return status;
}
