// Marked documents of realistic revisions build without errors with the real
// TeX engines of this machine (Debian's TeX Live): an article with figures,
// tables, equations, lists, verbatim text and a bibliography with pdflatex,
// and a Chinese document with xelatex. Documents cut from real ones whose
// changes need more than the text form (CV lists, beamer frames, tikz-cd,
// fancyvrb and short verbatim, floats, headings in running heads and behind
// class wrappers) are marked where expected, give back the new document when
// the marks are taken out, and build to as many pages as the new document.

#include "quarn_common/fs.hpp"
#include "quarn_test/files.hpp"
#include "quarn_worddiff/engine.hpp"
#include "quarn_worddiff/marker.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace quarn::worddiff;
using namespace quarn::tex_model;

namespace {

const fs::path kFixtures = QUARN_DIFF_FIXTURES;

// Runs a program with its arguments (no shell), output to a log file; the exit status.
int run(const std::vector<std::string>& args, const fs::path& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class Param>
class TexDir : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/quarn-diff-compile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // TeX writes its caches under HOME; keep them inside the test folder.
        setenv("HOME", dir_.c_str(), 1);
        setenv("TEXMFVAR", (dir_ / "texmf-var").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

using CompileMarked = TexDir<std::pair<std::string, std::string>>;

TEST_P(CompileMarked, BuildsWithoutErrors) {
    const auto& [name, engine] = GetParam();
    const auto old_text = quarn::test_support::read_file(kFixtures / (name + "-old.tex"));
    const auto new_text = quarn::test_support::read_file(kFixtures / (name + "-new.tex"));
    ASSERT_TRUE(old_text && new_text);
    auto marked = run_word_diff(true, false, *old_text, *new_text, {});
    ASSERT_TRUE(marked) << marked.error().text();
    EXPECT_NE(marked->find("\\textcolor{red}{"), std::string::npos);
    const auto tex = dir_ / (name + "-marked.tex");
    ASSERT_TRUE(quarn::write_file_atomic(tex, *marked));
    const auto log = dir_ / "run.log";
    const int rc = run({engine, "-interaction=nonstopmode", "-halt-on-error", "-no-shell-escape",
                        "-output-directory=" + dir_.string(), tex.string()},
                       log);
    EXPECT_EQ(rc, 0) << "see " << (dir_ / (name + "-marked.log")) << "\n" << *marked;
    EXPECT_TRUE(fs::exists(dir_ / (name + "-marked.pdf")));
}

// The marked document without the engine's marks: what the new document
// says, with its body trimmed at both ends as the engine writes it.
std::string without_marks(std::string_view marked, std::string_view new_text) {
    std::string s(marked);
    auto erase_first = [&](std::string_view what) {
        if (const auto p = s.find(what); p != std::string::npos) s.erase(p, what.size());
    };
    if (new_text.find("\\usepackage{xcolor}") == std::string_view::npos) erase_first("\\usepackage{xcolor}\n");
    erase_first(kHeadingColourDefinition);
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
            s.erase(p, open.size());
        }
    }
    for (auto p = s.find(kGroupMarkOpen); p != std::string::npos; p = s.find(kGroupMarkOpen, p)) {
        s.erase(p, kGroupMarkOpen.size());
        // A float gets its colour again behind its begin and placement.
        const auto again = s.find("\\color{red}", p);
        if (s.compare(p, 7, "\\begin{") == 0 && again != std::string::npos && again < s.find('\n', p)) {
            s.erase(again, 11);
        }
    }
    for (auto p = s.find(kGroupMarkClose); p != std::string::npos; p = s.find(kGroupMarkClose, p)) {
        s.erase(p, kGroupMarkClose.size());
        if (s.compare(p, 2, "{}") == 0) s.erase(p, 2);
        if (p > 0 && s[p - 1] == '\n' && std::string_view(s).substr(0, p - 1).ends_with("Verbatim}")) s.erase(p - 1, 1);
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

class CompileMarks : public TexDir<MarkFixture> {
protected:
    // Builds a document (twice when it has a table of contents or bookmarks);
    // the exit status and the number of pages.
    std::pair<int, int> build(const std::string& engine, const fs::path& tex) {
        const auto stem = dir_ / tex.stem();
        int rc = -1;
        for (int pass = 0; pass < 2; ++pass) {
            rc = run({engine, "-interaction=nonstopmode", "-halt-on-error", "-no-shell-escape",
                      "-output-directory=" + dir_.string(), tex.string()},
                     dir_ / "run.log");
            if (rc != 0 || !(fs::exists(stem.string() + ".toc") || fs::exists(stem.string() + ".out"))) break;
        }
        auto log = quarn::test_support::read_file(stem.string() + ".log").value_or("");
        std::erase(log, '\n');  // the log breaks long lines
        const auto at = log.find("Output written on ");
        const auto paren = log.find('(', at);
        return {rc, at == std::string::npos || paren == std::string::npos ? 0 : std::atoi(log.c_str() + paren + 1)};
    }
};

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

    const auto new_tex = dir_ / (name + "-new.tex");
    const auto marked_tex = dir_ / (name + "-marked.tex");
    ASSERT_TRUE(quarn::write_file_atomic(new_tex, *new_text) && quarn::write_file_atomic(marked_tex, *marked));
    const auto [new_rc, new_pages] = build(f.engine, new_tex);
    ASSERT_EQ(new_rc, 0) << "the new document itself does not build with " << f.engine;
    const auto [rc, pages] = build(f.engine, marked_tex);
    EXPECT_EQ(rc, 0) << "see " << (dir_ / (name + "-marked.log")) << "\n" << *marked;
    EXPECT_EQ(pages, new_pages) << *marked;
}

std::string ref(std::string_view s) { return std::string(s); }

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CompileMarks,
    ::testing::Values(
        // The changed table cells of the article are marked inside the float.
        MarkFixture{"article", "pdflatex", {"    \\textcolor{red}{gamma} & \\textcolor{red}{3} \\\\"}},
        MarkFixture{"cv-list", "pdflatex",
                    {"\\begin{itemize}[leftmargin=*]\\begingroup\\color{red}\n  \\cventry",
                     "\\begingroup\\color{red}\\begin{itemize}[leftmargin=*, nosep]"}},
        MarkFixture{"beamer-frames", "pdflatex", {"\\begingroup\\color{red}\\begin{frame}{Method}"}},
        MarkFixture{"tikzcd", "pdflatex",
                    {"\\begingroup\\color{red}\\[\n\\begin{tikzcd}", "\\begingroup\\color{red}\\begin{equation}"}},
        MarkFixture{"verbatim-like", "pdflatex",
                    {"\\begingroup\\color{red}|tlmgr update --all $HOME|\\color{black}\\endgroup",
                     "\\end{Verbatim}\n\\color{black}\\endgroup", "\\end{BVerbatim}\n\\color{black}\\endgroup",
                     "\\end{LVerbatim}\n\\color{black}\\endgroup", "\\begingroup\\color{red}\\begin{alltt}"}},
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
        MarkFixture{"heading-ctex", "xelatex", {"\\section{\\textcolor{255000000}{研究方法与数据}}"}}),
    [](const auto& param_info) {
        std::string n = std::string(param_info.param.name) + "_" + param_info.param.engine;
        std::replace(n.begin(), n.end(), '-', '_');
        return n;
    });

INSTANTIATE_TEST_SUITE_P(Fixtures, CompileMarked,
                         ::testing::Values(std::pair<std::string, std::string>{"article", "pdflatex"},
                                           std::pair<std::string, std::string>{"chinese", "xelatex"}),
                         [](const auto& param_info) { return param_info.param.first; });

}  // namespace
