// Marked documents of realistic revisions, built with the real TeX engines of
// this machine (Debian's TeX Live): an article with figures, tables,
// equations, lists, verbatim text and a bibliography with pdflatex, and a
// Chinese document with xelatex. These and documents cut from real ones whose
// changes need more than the text form (CV lists, beamer frames, tikz-cd,
// fancyvrb and short verbatim, floats, headings in running heads and behind
// class wrappers) are marked where expected, give back the new document when
// the marks are taken out, and print what the new document prints: its
// pages, words, fonts and places (print_oracle.hpp).

#include "print_oracle.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_test/files.hpp"
#include "quarn_test/temp_dir.hpp"
#include "quarn_worddiff/engine.hpp"
#include "quarn_worddiff/marker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quarn::worddiff;
using namespace quarn::tex_model;

namespace {

const fs::path kFixtures = QUARN_DIFF_FIXTURES;

// The marked document without the engine's marks: what the new document
// says, with its body trimmed at both ends as the engine writes it.
std::string without_marks(std::string_view marked, std::string_view new_text) {
    static constexpr std::string_view kUnskip = "\\unskip";
    std::string s(marked);
    auto erase_first = [&](std::string_view what) {
        if (const auto p = s.find(what); p != std::string::npos) s.erase(p, what.size());
    };
    if (new_text.find("\\usepackage{xcolor}") == std::string_view::npos) erase_first("\\usepackage{xcolor}\n");
    erase_first(kHeadingColourDefinition);
    erase_first(kSkipKeepingDefinition);
    erase_first(kCjkGlueKeepingDefinition);
    // The group that a command looking ahead takes for punctuation.
    for (const auto open : {kTextMarkOpen, kGroupMarkOpen, kSkipHold}) {
        const auto guarded = "{}" + std::string(open);
        for (auto p = s.find(guarded); p != std::string::npos; p = s.find(guarded, p)) s.erase(p, 2);
    }
    for (const auto command : {kSkipHold, kSkipPut}) {
        for (auto p = s.find(command); p != std::string::npos; p = s.find(command, p)) s.erase(p, command.size());
    }
    for (const auto open : {kTextMarkOpen, kHeadingMarkOpen}) {
        for (auto p = s.find(open); p != std::string::npos; p = s.find(open, p)) {
            std::size_t depth = 1, q = p + open.size();
            for (; q < s.size(); ++q) {
                if (s[q] == '\\') {
                    ++q;
                } else if (s[q] == '{') {
                    ++depth;
                } else if (s[q] == '}' && --depth == 0) {
                    break;
                }
            }
            if (q >= s.size()) return "unclosed mark at " + std::to_string(p);
            s.erase(q, 1);
            // (the glue TeX drops behind a Chinese character, taken by the mark)
            if (std::string_view(s).substr(0, q).ends_with(kUnskip)) s.erase(q - kUnskip.size(), kUnskip.size());
            s.erase(p, open.size());
        }
    }
    for (auto p = s.find(kGroupMarkOpen); p != std::string::npos; p = s.find(kGroupMarkOpen, p)) {
        // (the empty group that keeps a blank behind a Chinese character)
        auto q = p;
        while (q > 0 && (s[q - 1] == ' ' || s[q - 1] == '\n')) --q;
        if (q < p && q >= 3 && s.compare(q - 2, 2, kBlankKeeper) == 0 && static_cast<unsigned char>(s[q - 3]) >= 0x80) {
            s.erase(q - 2, 2);
            p -= 2;
        }
        s.erase(p, kGroupMarkOpen.size());
        // A float gets its colour again behind its begin and placement.
        const auto again = s.find("\\color{red}", p);
        if (s.compare(p, 7, "\\begin{") == 0 && again != std::string::npos && again < s.find('\n', p)) {
            s.erase(again, 11);
        }
    }
    for (auto p = s.find(kGroupMarkClose); p != std::string::npos; p = s.find(kGroupMarkClose, p)) {
        s.erase(p, kGroupMarkClose.size());
        if (std::string_view(s).substr(0, p).ends_with(kUnskip)) {
            p -= kUnskip.size();
            s.erase(p, kUnskip.size());
        }
        if (s.compare(p, 2, "{}") == 0) s.erase(p, 2);
        // (behind a verbatim environment's end the close stands on a line of its own)
        if (p > 0 && s[p - 1] == '\n') {
            const auto before = std::string_view(s).substr(0, p - 1);
            const auto line = before.substr(before.rfind('\n') + 1);
            if (line.starts_with("\\end{") && line.ends_with('}')) s.erase(p - 1, 1);
        }
    }
    return s;
}

std::string trimmed_body(std::string_view doc) {
    const auto b = doc.find("\\begin{document}");
    const auto e = doc.rfind("\\end{document}");
    if (b == std::string_view::npos || e == std::string_view::npos || e < b) return std::string(doc);
    auto body = doc.substr(b + 16, e - b - 16);
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.front()))) body.remove_prefix(1);
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.remove_suffix(1);
    auto tail = doc.substr(e + 14);
    while (!tail.empty() && (tail.front() == '\n' || tail.front() == '\r')) tail.remove_prefix(1);
    return std::string(doc.substr(0, b)) + "\\begin{document}\n" + std::string(body) + "\n\\end{document}\n" +
           std::string(tail);
}

struct MarkFixture {
    const char* name;
    const char* engine;
    std::vector<std::string> marks;  // pieces the marked document must hold
};

class CompileMarks : public ::testing::TestWithParam<MarkFixture> {};

std::string case_name(const MarkFixture& f) {
    std::string n = std::string(f.name) + "_" + f.engine;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
}

// Fixtures whose answers do not yet print the new document (none now).
// A note over several lines (one statement's old form) shows a line
// inserted into that statement; without the note the change shows nowhere.
TEST(Oracle, ANoteOverSeveralLinesShowsALineInsertedIntoItsStatement) {
    const std::string old_text = "A.\n\\st{x\ny\n}\nB.\n";
    const std::string new_text = "A.\n\\st{x\nz\ny\n}\nB.\n";
    const std::string noted = "A.\n%DIFDELCMD < \\st{x\n%DIFDELCMD < y\n%DIFDELCMD < }\n\\st{x\nz\ny\n}\nB.\n";
    EXPECT_TRUE(oracle::change_shows(noted, old_text, new_text));
    EXPECT_FALSE(oracle::change_shows(new_text, old_text, new_text));
}

const oracle::StillFailing kStillFailing = {};

TEST_P(CompileMarks, MarkedWhereExpectedAndBuildsLikeTheNewDocument) {
    const auto& f = GetParam();
    const std::string name = f.name;
    const auto old_text = quarn::test_support::read_file(kFixtures / (name + "-old.tex"));
    const auto new_text = quarn::test_support::read_file(kFixtures / (name + "-new.tex"));
    ASSERT_TRUE(old_text && new_text);
    auto marked = run_word_diff(true, false, *old_text, *new_text, {});
    ASSERT_TRUE(marked) << marked.error().text();
    for (const auto& m : f.marks) EXPECT_NE(marked->find(m), std::string::npos) << m << "\n" << *marked;
    EXPECT_EQ(without_marks(*marked, *new_text), trimmed_body(*new_text));

    // What the reader sees: the new document's pages, words, fonts and places.
    const quarn::test_support::TempDir dir("quarn-diff-compile");
    const auto verdict = oracle::check_answer(f.engine, dir.path(), *new_text, *marked);
    ASSERT_TRUE(verdict.new_builds) << "the new document itself does not build with " << f.engine;
    oracle::expect_faults(verdict.faults, oracle::listed(kStillFailing, case_name(f)), *marked);
}

std::string ref(std::string_view s) { return std::string(s); }

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CompileMarks,
    ::testing::Values(
        // The changed table cells of the article are marked inside the float.
        MarkFixture{"article", "pdflatex", {"    \\textcolor{red}{gamma} & \\textcolor{red}{3} \\\\"}},
        // Entries begun by the document's own commands: their changed words
        // are marked inside the commands' text arguments, the other entries
        // stay as they are.
        MarkFixture{"cv-list", "pdflatex",
                    {"  \\itemEntry{Research \\textcolor{red}{Associate}}{\\textcolor{red}{2019--2022}}\n"
                     "  \\itemEntry{Teaching Assistant}{2017--2019}\n",
                     "  \\cventry{PhD in Physics}{University of Somewhere}{2021}\n"
                     "  \\cventry{MSc in Physics}{Elsewhere \\textcolor{red}{Institute of Technology}}{2017}\n"}},
        MarkFixture{"beamer-frames", "pdflatex", {"\\begingroup\\color{red}\\begin{frame}{Method}"}},
        MarkFixture{"tikzcd", "pdflatex",
                    {"\\begingroup\\color{red}\\[\n\\begin{tikzcd}", "\\begingroup\\color{red}\\begin{equation}"}},
        MarkFixture{"verbatim-like", "pdflatex",
                    {"\\begingroup\\color{red}|tlmgr update --all $HOME|\\color{black}\\endgroup",
                     "\\end{Verbatim}\n\\DIFholdskip\\color{black}\\endgroup\\DIFputskip",
                     "\\end{BVerbatim}\n\\color{black}\\endgroup",
                     "\\end{LVerbatim}\n\\DIFholdskip\\color{black}\\endgroup\\DIFputskip",
                     "\\DIFholdskip\\begingroup\\color{red}\\DIFputskip\\begin{alltt}",
                     "\\end{alltt}\n\\DIFholdskip\\color{black}\\endgroup\\DIFputskip"}},
        MarkFixture{"float-body", "pdflatex",
                    {"Ours & \\textcolor{red}{87.5} & \\textcolor{red}{$0.86$}", "\\textbf{\\textcolor{red}{0.81}}",
                     "\\multicolumn{2}{l}{\\textcolor{red}{Mean}}", "\\caption{Scores on the \\textcolor{red}{held-out} test",
                     "\\begingroup\\color{red}\\begin{figure}[htbp]\\color{red}"}},
        MarkFixture{"heading-book", "pdflatex",
                    {ref(kHeadingColourDefinition), "\\chapter{\\textcolor{255000000}{Measuring Things Carefully}}",
                     "\\section{\\textcolor{255000000}{First Careful Steps}}"}},
        MarkFixture{"heading-book", "xelatex", {"\\chapter{\\textcolor{255000000}{Measuring Things Carefully}}"}},
        MarkFixture{"heading-wrapper", "pdflatex",
                    {"\\section{\\textcolor{255000000}{Installing the basic tools}}",
                     "\\section*{\\textcolor{255000000}{Further notes}}"}},
        MarkFixture{"heading-wrapper", "xelatex", {"\\section{\\textcolor{255000000}{Installing the basic tools}}"}},
        MarkFixture{"heading-ctex", "pdflatex", {"\\section{\\textcolor{255000000}{研究方法与数据}}"}},
        MarkFixture{"heading-ctex", "xelatex", {"\\section{\\textcolor{255000000}{研究方法与数据}}"}},
        // A Chinese revision with a display, a list and a table.
        MarkFixture{"chinese", "xelatex", {"\\textcolor{red}{"}}),
    [](const auto& param_info) { return case_name(param_info.param); });

}  // namespace
