// Real documents through the whole engine. Small fixtures cut from documents
// nobody here wrote (the TeX Live guide in English and Chinese, the biblatex
// manuals, a thesis preamble kept in its own file), each showing one way a
// comparison used to lose a change or give a document that does not build:
// every change comes back marked, stripping the marks gives back the new
// document, and the marked document builds with the document's own engine
// (Debian's TeX Live) wherever the new document builds. And a generated
// revision of a real book of about 1 MB: every inserted sentence is marked.

#include "book_revision.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/process.hpp"
#include "quarn_test/temp_dir.hpp"
#include "quarn_worddiff/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quarn::worddiff;
using namespace quarn::tex_model;

namespace {

const fs::path kCuts = fs::path(QUARN_DIFF_FIXTURES) / "cuts";

struct Cut {
    const char* name;
    const char* engine;
    std::vector<std::string> extra_files;  // beside the document, needed to build it
    std::vector<std::string> changes;      // texts of the new document that must come back marked
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

// The answer without the engine's marks and without the xcolor line it adds.
quarn::bench::UnmarkedAnswer unmarked(std::string_view answer, std::string_view new_text) {
    auto u = quarn::bench::strip_marks(answer);
    static constexpr std::string_view kLine = "\\usepackage{xcolor}\n";
    if (new_text.find(kLine) == std::string_view::npos) {
        if (const auto p = u.text.find(kLine); p != std::string::npos) {
            u.text.erase(p, kLine.size());
            u.marked.erase(u.marked.begin() + static_cast<std::ptrdiff_t>(p),
                           u.marked.begin() + static_cast<std::ptrdiff_t>(p + kLine.size()));
        }
    }
    return u;
}

// Builds `file` in `dir` with the engine; true when the engine succeeds.
bool builds(const std::string& engine, const fs::path& dir, const std::string& file) {
    quarn::proc::Command cmd;
    cmd.program = engine;
    cmd.args = {"-interaction=nonstopmode", "-halt-on-error", "-no-shell-escape", file};
    cmd.cwd = dir;
    // TeX keeps its caches under HOME: inside the test's folder.
    cmd.env = {{"HOME", dir.string()}, {"TEXMFVAR", (dir / "texmf-var").string()}};
    cmd.time_limit = std::chrono::minutes(5);
    const auto run = quarn::proc::run_captured(cmd);
    return run && run->status.success();
}

class CutDocuments : public ::testing::TestWithParam<Cut> {};

TEST_P(CutDocuments, EveryChangeMarkedNothingElseChangedAndItBuilds) {
    const auto& c = GetParam();
    const auto old_text = quarn::read_file(kCuts / (std::string(c.name) + "-old.tex"));
    const auto new_text = quarn::read_file(kCuts / (std::string(c.name) + "-new.tex"));
    ASSERT_TRUE(old_text && new_text);
    const auto answer = run_word_diff(true, false, *old_text, *new_text, {});
    ASSERT_TRUE(answer) << answer.error().text();

    const auto u = unmarked(*answer, *new_text);
    EXPECT_EQ(u.text, *new_text) << *answer;
    for (const auto& missing : quarn::bench::unmarked_sentences(u, c.changes)) {
        ADD_FAILURE() << "not marked: " << missing << "\n" << *answer;
    }

    const quarn::test_support::TempDir dir("quarn-diff-cuts");
    for (const auto& f : c.extra_files) fs::copy_file(kCuts / f, dir.path() / f);
    dir.write("new.tex", *new_text);
    dir.write("marked.tex", *answer);
    if (!builds(c.engine, dir.path(), "new.tex")) GTEST_SKIP() << "the new document itself does not build here";
    EXPECT_TRUE(builds(c.engine, dir.path(), "marked.tex")) << "see the log beside it\n" << *answer;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CutDocuments,
    ::testing::Values(
        // A commented-out end of the document neither ends the comparison nor
        // becomes a real end in the answer.
        Cut{"commented_end", "pdflatex", {}, {"then", "The tree is\nsearched before every other one."}},
        // A verbatim block showing a whole small document.
        Cut{"verbatim_end", "pdflatex", {}, {"only"}},
        // A dollar sign that opens no formula widens no later change.
        Cut{"lone_dollar", "pdflatex", {}, {"systems.", "run-time", "$2^{m}$", "in exactly"}},
        // A changed word ending in a control space keeps its closing brace.
        Cut{"control_space", "pdflatex", {}, {"and Lee\\", "e.g.\\", "Prof.\\"}},
        // Optional arguments keep their control spaces; intervals hide nothing.
        Cut{"brackets", "pdflatex", {}, {"contains:", "leaves", "unchanged,"}},
        // The class is loaded from another file.
        Cut{"input_preamble", "pdflatex", {"input_preamble-setup.tex"}, {"three times."}},
        // A changed environment whose example shows an unbalanced brace.
        Cut{"example_env", "pdflatex", {}, {"The context\nis written only when a bibliography is printed in it."}},
        // Chinese text glued to the closing brace of an argument.
        Cut{"cjk_glued", "xelatex", {}, {"这个文件由安装程序生成。", "目录树下有其自己的搜索路径。"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RealBook, EveryInsertedSentenceOfAGeneratedRevisionIsMarked) {
    const fs::path book_path = "/usr/share/doc/texlive-doc/latex/biblatex-chicago/biblatex-chicago.tex.gz";
    const auto book = quarn::bench::read_gzip_text(book_path);
    ASSERT_TRUE(book) << book_path << " (Debian's texlive-bibtex-extra) cannot be read";
    ASSERT_GT(book->size(), 1'000'000u);
    for (const std::uint32_t seed : {7u, 18u}) {
        const auto rev = quarn::bench::revise_book(*book, seed, 80);
        ASSERT_EQ(rev.inserted.size(), 80u);
        const auto answer = run_word_diff(true, false, rev.old_text, rev.new_text, {});
        ASSERT_TRUE(answer) << answer.error().text();
        const auto u = unmarked(*answer, rev.new_text);
        EXPECT_EQ(quarn::bench::unmarked_sentences(u, rev.inserted), std::vector<std::string>{}) << "seed " << seed;
    }
}

}  // namespace
