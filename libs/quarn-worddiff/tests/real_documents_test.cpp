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
#include "quarn_tex_preprocess/definitions.hpp"
#include "quarn_worddiff/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
    std::vector<std::string> in_source = {};  // texts the answer's source must hold (a changed statement's old form)
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

// The answer without the engine's marks and without the xcolor line it adds.
quarn::fixture::UnmarkedAnswer unmarked(std::string_view answer, std::string_view new_text) {
    auto u = quarn::fixture::strip_marks(answer);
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

// Builds `file` in `dir` with the engine (twice, for cross references and
// bookmarks); true when the engine succeeds both times.
bool builds(const std::string& engine, const fs::path& dir, const std::string& file) {
    quarn::proc::Command cmd;
    cmd.program = engine;
    cmd.args = {"-interaction=nonstopmode", "-halt-on-error", "-no-shell-escape", file};
    cmd.cwd = dir;
    // TeX keeps its caches under HOME: inside the test's folder.
    cmd.env = {{"HOME", dir.string()}, {"TEXMFVAR", (dir / "texmf-var").string()}};
    cmd.time_limit = std::chrono::minutes(5);
    for (int pass = 0; pass < 2; ++pass) {
        const auto run = quarn::proc::run_captured(cmd);
        if (!run || !run->status.success()) return false;
    }
    return true;
}

// What a reader sees in a PDF: its pages and its words (pdftotext, blanks normalised).
struct PdfText {
    std::size_t pages = 0;
    std::vector<std::string> words;
};

PdfText pdf_text(const fs::path& pdf) {
    quarn::proc::Command cmd;
    cmd.program = "pdftotext";
    cmd.args = {"-enc", "UTF-8", pdf.string(), "-"};
    cmd.time_limit = std::chrono::minutes(1);
    const auto run = quarn::proc::run_captured(cmd);
    PdfText out;
    if (!run || !run->status.success()) return out;
    const std::string& text = run->out;
    out.pages = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\f'));
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r') {
            if (!word.empty()) out.words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) out.words.push_back(word);
    return out;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) out += w + " ";
    return out;
}

class CutDocuments : public ::testing::TestWithParam<Cut> {};

TEST_P(CutDocuments, EveryChangeMarkedNothingElseChangedAndItBuilds) {
    const auto& c = GetParam();
    const auto old_text = quarn::read_file(kCuts / (std::string(c.name) + "-old.tex"));
    const auto new_text = quarn::read_file(kCuts / (std::string(c.name) + "-new.tex"));
    ASSERT_TRUE(old_text && new_text);
    // The class and packages beside the document count like its preamble.
    const auto read_beside = [](const std::string& name) -> std::optional<std::string> {
        auto text = quarn::read_file(kCuts / name);
        return text ? std::optional(std::move(*text)) : std::nullopt;
    };
    LocalDefinitions local{quarn::tex_preprocess::local_definition_texts(*old_text, read_beside),
                           quarn::tex_preprocess::local_definition_texts(*new_text, read_beside)};
    const auto answer = run_word_diff(true, false, *old_text, *new_text, {}, local);
    ASSERT_TRUE(answer) << answer.error().text();

    const auto u = unmarked(*answer, *new_text);
    EXPECT_EQ(u.text, *new_text) << *answer;
    for (const auto& missing : quarn::fixture::unmarked_sentences(u, c.changes)) {
        ADD_FAILURE() << "not marked: " << missing << "\n" << *answer;
    }
    for (const auto& shown : c.in_source) EXPECT_NE(answer->find(shown), std::string::npos) << shown << "\n" << *answer;

    const quarn::test_support::TempDir dir("quarn-diff-cuts");
    for (const auto& f : c.extra_files) fs::copy_file(kCuts / f, dir.path() / f);
    dir.write("new.tex", *new_text);
    dir.write("marked.tex", *answer);
    if (!builds(c.engine, dir.path(), "new.tex")) GTEST_SKIP() << "the new document itself does not build here";
    ASSERT_TRUE(builds(c.engine, dir.path(), "marked.tex")) << "see the log beside it\n" << *answer;
    // Nothing lost, nothing glued together: the same pages and words as the new document.
    const auto want = pdf_text(dir.path() / "new.pdf");
    const auto got = pdf_text(dir.path() / "marked.pdf");
    ASSERT_GT(want.pages, 0u);
    EXPECT_EQ(got.pages, want.pages) << *answer;
    EXPECT_EQ(joined(got.words), joined(want.words)) << *answer;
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
        Cut{"cjk_glued", "xelatex", {}, {"这个文件由安装程序生成。", "目录树下有其自己的搜索路径。"}},
        // Boxes filled in the body keep their content: the box environment
        // stays outside the mark, its text marked inside it.
        Cut{"box_fill", "pdflatex", {}, {"five", "dashed lines are model fits.", "again", "April", ", replaced"}},
        // Definitions in the body stay outside marks and outlive them.
        Cut{"body_definitions", "pdflatex", {}, {"inputs $\\vect{x}$.\\hspace{\\gap}Built with \\tool{} in"}},
        // A changed fragile frame is closed on a line of its own.
        Cut{"fragile_frame", "pdflatex", {}, {"git add chapter1.tex chapter2.tex", "git commit -m \"Draft\""}},
        // "|" made a short-verbatim character by a package beside the document.
        Cut{"shortverb_local", "pdflatex", {"shortverb_local-guide.sty"},
            {"|tlmgr update --self --all|", "|\\renewcommand|", "|C:\\texlive\\2024|"}},
        // A CV whose lists are begun and whose entries are written by its own commands.
        Cut{"cv_list_commands", "pdflatex", {},
            {"\\cvpoint{Designed a pipeline for survey weights.}", "\\cvpoint{Graded midterm exams.}",
             "\\cvpoint{Mapped bus stops.}", "Stata", "\\vspace{2pt}"}},
        // A link whose target holds "#".
        Cut{"href_hash", "pdflatex", {}, {"\\href{https://example.org/guide#setup}{setup notes}",
                                          "\\href{https://example.org/faq#mirrors}{list of mirrors} is new."}},
        // An environment on top of fancyvrb, defined in a package beside the document.
        Cut{"verbatim_env_local", "pdflatex", {"verbatim_env_local-lshort.sty"},
            {"character that is not a letter:", "\\TeX perts. %not {", ", as in:", "and }{"}},
        // A changed address is marked whole, outside its command.
        Cut{"url_target", "pdflatex", {}, {"\\url{https://mirror.example.org/all}",
                                           "\\href{https://example.org/archive/v2.zip}{the first release}"}},
        // The blank behind a mark of the group form is kept.
        Cut{"group_blank", "pdflatex", {}, {"|tlmgr update --self --all|", "|\\renewcommand|"}},
        // A "%" in an address starts no comment.
        Cut{"url_percent", "pdflatex", {}, {"weekly"}},
        // Intervals in two formulas are no optional argument.
        Cut{"interval", "pdflatex", {}, {"kernel", "bounded"}},
        // An environment on top of the verbatim package's \verbatim@start
        // that writes its body to a file and reads it back.
        Cut{"lshort_example", "xelatex", {"lshort_example-style.sty"},
            {"多个空行被视为一个空行。", "行末的换行符也不引入空格", "类似编程语言里的“转义”符号",
             "the same, and so do {two} lines.", "ak a word, not even {here}.", "\\^{} \\~{} \\textbackslash"}},
        // Short inline listings declared with \lstMakeShortInline, with and
        // without options.
        Cut{"lst_short_inline", "pdflatex", {},
            {"package.", "@x = 2; {y}@", "\\lstinline|x = 2; {y}|", "|if (a < b) { x = 2; }|",
             "@y = x + 1;@", "and adds one."}},
        // "|" made short verbatim by the class beside the document, and
        // "|\begin{document}|" in the body more often than "|\end{document}|".
        Cut{"class_shortverb", "pdflatex", {"class_shortverb-ltxguide.cls"},
            {"It is therefore a useful place", "and before any leftover floating environments are processed.",
             "however, if it is explicitly made non-empty"}},
        // The matter of a book, page styles, page breaks and counters keep
        // their effect: they stand outside the marks.
        Cut{"book_switches", "pdflatex", {}, {"measurement and calibration.", "A second look at the same quantity.",
                                              "follow on the next pages."}},
        // A thesis class's setup command and its own commands used as
        // statements keep their effect; the cover title is marked inside.
        Cut{"thesis_setup", "xelatex", {"thesis_setup-qthesis.cls"},
            {"测量与标定方法研究", "本文研究测量与标定的基本方法。",
             "This thesis studies the basic methods of measurement and calibration."}},
        // Changed code boxes of a talk are filled and marked inside the box.
        Cut{"beamer_codebox", "pdflatex", {}, {"if op in halting:", "21000", "cost(op, state)"}},
        // A display whose \parbox holds a paragraph break.
        Cut{"display_blank", "pdflatex", {}, {"Halting instructions are charged nothing.", "if the instruction is PUSH0"}},
        // An entry added behind a declaration group.
        Cut{"declaration_group", "pdflatex", {}, {"\\small PUSH0", "\\bf two"}},
        // A new paragraph, a commented-out block and a page break: the mark
        // closes on a line of its own, not inside the comment.
        Cut{"comment_block_clearpage", "pdflatex", {}, {"Its main innovations are a new sensor model and a faster calibration."}},
        // A changed declaration in a group, and control words before boxes
        // that hold paragraph breaks.
        Cut{"control_words", "pdflatex", {}, {"And a second paragraph in the box.", "A centred box.", "Right box.", "Below."}},
        // Switches and declarations inserted or inside changed sentences keep
        // their effect.
        Cut{"switches", "pdflatex", {}, {"now in bold.", "Then italic.", "Then typewriter.", "Set flush right.",
                                          "now with wider lines", "Text at a new margin.", "in two columns."}},
        // Changed counters and lengths stand outside marks; their old values
        // are shown in comment lines.
        Cut{"statement_values", "pdflatex", {}, {},
            {"%DIFDELCMD < \\setcounter{chapter}{3}\n\\setcounter{chapter}{4}",
             "%DIFDELCMD < \\setcounter{page}{5}\n\\setcounter{page}{7}",
             "%DIFDELCMD < \\setlength{\\parindent}{1em}\n\\setlength{\\parindent}{2em}",
             "%DIFDELCMD < \\addtocounter{section}{1}\n\\addtocounter{section}{2}"}},
        // Changes at a line's end and the next line's start between entries.
        Cut{"entry_lines", "pdflatex", {}, {"of bus stops", "2021", "in Lyon", "2024"}},
        // Marks never stand in an argument that is upper-cased, behind a
        // declaration group, or in an environment whose content is not printed.
        Cut{"not_text_args", "pdflatex", {}, {", and an added remark."}},
        // Chinese text changed at a line's end and at the next line's start.
        Cut{"cjk_line_ends", "xelatex", {}, {"新增", "修改后"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(RealBook, EveryInsertedSentenceOfAGeneratedRevisionIsMarked) {
    const fs::path book_path = "/usr/share/doc/texlive-doc/latex/biblatex-chicago/biblatex-chicago.tex.gz";
    const auto book = quarn::fixture::read_gzip_text(book_path);
    ASSERT_TRUE(book) << book_path << " (Debian's texlive-bibtex-extra) cannot be read";
    ASSERT_GT(book->size(), 1'000'000u);
    for (const std::uint32_t seed : {7u, 18u}) {
        const auto rev = quarn::fixture::revise_book(*book, seed, 80);
        ASSERT_EQ(rev.inserted.size(), 80u);
        const auto answer = run_word_diff(true, false, rev.old_text, rev.new_text, {});
        ASSERT_TRUE(answer) << answer.error().text();
        const auto u = unmarked(*answer, rev.new_text);
        EXPECT_EQ(quarn::fixture::unmarked_sentences(u, rev.inserted), std::vector<std::string>{}) << "seed " << seed;
    }
}

}  // namespace
