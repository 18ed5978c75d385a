// A generated sweep over the constructs a mark must leave as the new document
// has them. Each spelling of a table (switches and declarations, spacing and
// page commands, boxes, statements with values, environments of the comment
// package, upper-casing, declaration groups, Chinese line and paragraph ends)
// is inserted, deleted and changed at one place of a small real document (the
// notice of the biblatex-chicago manual; the preface of the Chinese lshort),
// and every answer must print the new document (print_oracle.hpp): the same
// pages, words, fonts and places, with no new error or open group in the log.
// A changed spelling must also show in the answer's source.
//
// Cases the marking still gets wrong are listed in kStillFailing with the
// kinds of their faults: they run all the same, must still fail in just those
// ways, and fail the test once they pass, so that the list only shrinks.

#include "book_revision.hpp"
#include "print_oracle.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_test/files.hpp"
#include "quarn_test/temp_dir.hpp"
#include "quarn_worddiff/engine.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quarn::worddiff;
using oracle::lines_of;

namespace {

const fs::path kSweep = fs::path(QUARN_DIFF_FIXTURES) / "sweep";

// A document with one slot "@@", and a change of the words around it.
struct Base {
    const char* file;
    const char* engine;
    const char* words_before;  // text around the slot in the document ...
    const char* words_after;   // ... and what it becomes when the words change
    const char* slot_before = nullptr;  // the slot moved right before this text of the document
};

const Base kNotice{"notice.tex", "pdflatex", "often duplicate that found under the other, but @@efficiency's loss",
                   "often repeat what is found under the other, and @@brevity's loss"};
const Base kPrefaceZh{"preface-zh.tex", "xelatex", "建议刚刚熟悉@@的读者", "建议初次接触@@的读者"};
// The slot between a paragraph and the next heading, for blocks.
const Base kNoticeBlock{"notice.tex", "pdflatex", "@@\\section{Requirements}", "@@\\section{Needs}",
                        "\\section{Requirements}"};

// One spelling: what stands in the slot without it (`absent`), with it
// (`form`) and, for a changed value or argument, after the change
// (`changed`; empty: the words around it change instead).
struct Spelling {
    const char* name;
    const Base* base;
    const char* form;
    const char* changed = "";
    const char* absent = "";
};

const Spelling kSpellings[] = {
    // Switches and declarations.
    {"small", &kNotice, "\\small "},
    {"bfseries", &kNotice, "\\bfseries "},
    {"itshape", &kNotice, "\\itshape "},
    {"ttfamily", &kNotice, "\\ttfamily "},
    {"raggedleft", &kNotice, "\\raggedleft "},
    {"centering", &kNotice, "\\centering "},
    {"onehalfspacing", &kNotice, "\\onehalfspacing "},
    {"bf_group", &kNotice, "{\\bf one} ", "{\\it one} "},
    {"begingroup_itshape", &kNotice, "\\begingroup\\itshape a slanted aside\\endgroup{} ",
     "\\begingroup\\itshape a sloping aside\\endgroup{} "},
    // Spacing.
    {"hfill", &kNotice, "\\hfill "},
    {"medskip", &kNotice, "\\medskip "},
    {"vspace", &kNotice, "\\vspace{2\\baselineskip}", "\\vspace{3\\baselineskip}"},
    {"noindent", &kNotice, "\n\n\\noindent "},
    // Page layout.
    {"newgeometry", &kNotice, "\\newgeometry{margin=2cm}", "\\newgeometry{margin=3cm}"},
    {"restoregeometry", &kNotice, "\\newgeometry{margin=2cm}\\restoregeometry ", "", "\\newgeometry{margin=2cm}"},
    {"pagenumbering", &kNotice, "\\pagenumbering{roman}", "\\pagenumbering{alph}"},
    {"twocolumn", &kNotice, "\\twocolumn "},
    {"clearpage", &kNotice, "\\clearpage "},
    // Boxes.
    {"mbox", &kNotice, "\\mbox{kept on one line} ", "\\mbox{held on one line} "},
    {"parbox", &kNotice, "\\parbox{4cm}{a short box of words} ", "\\parbox{6cm}{a short box of words} "},
    {"minipage", &kNotice, "\n\n\\noindent\\begin{minipage}{0.6\\textwidth}\nA boxed paragraph.\n\nIts second one.\n"
                            "\\end{minipage}\n\n",
     "\n\n\\noindent\\begin{minipage}{0.6\\textwidth}\nA framed paragraph.\n\nIts second one.\n\\end{minipage}\n\n"},
    // A table outside a float, a cell of it changed.
    {"tabular_cell", &kNotice, "\n\n\\begin{tabular}{lp{4cm}}\nName & a short cell of words \\\\\nOther & two\n\\end{tabular}\n\n",
     "\n\n\\begin{tabular}{lp{4cm}}\nName & a short cell of text \\\\\nOther & two\n\\end{tabular}\n\n"},
    // Statements with values.
    {"setcounter_page", &kNotice, "\\setcounter{page}{3}", "\\setcounter{page}{5}"},
    {"setcounter_section", &kNotice, "\\setcounter{section}{4}", "\\setcounter{section}{6}"},
    {"addtocounter", &kNotice, "\\addtocounter{section}{2}", "\\addtocounter{section}{3}"},
    {"setlength_parindent", &kNotice, "\\setlength{\\parindent}{3em}", "\\setlength{\\parindent}{5em}"},
    {"setcounter_page_line", &kNotice, "\n\\setcounter{page}{3}\n", "\n\\setcounter{page}{5}\n"},
    {"setlength_parindent_line", &kNotice, "\n\\setlength{\\parindent}{3em}\n", "\n\\setlength{\\parindent}{5em}\n"},
    // An environment of the comment package.
    {"comment_env", &kNotice, "\n\\begin{comment}\nThese draft words stay hidden.\n\\end{comment}\n",
     "\n\\begin{comment}\nThese draft words stay unseen.\n\\end{comment}\n"},
    // A new paragraph, a commented-out block and a page break.
    {"comment_block", &kNotice,
     "\n\nA new paragraph of notes.\n% \\begin{innovations}\n% The first one.\n% \\end{innovations}\n\\clearpage\n",
     "\n\nA new paragraph of remarks.\n% \\begin{innovations}\n% The first one.\n% \\end{innovations}\n\\clearpage\n"},
    // Consecutive statements, changed at a line's end and the next line's start.
    {"entry_lines", &kNotice, "\n\\entry{First entry}\n\\entry{Second entry}\n",
     "\n\\entry{First item}\n\\entry{Next entry}\n"},
    // An argument that is upper-cased.
    {"makeuppercase", &kNotice, "\\MakeUppercase{loud words} ", "\\MakeUppercase{louder words} "},
    // Chinese line ends: a mark closing at a line end between two Chinese
    // characters, one opening at a line start, and one closing behind a
    // full stop at the end of a paragraph whose last line is full.
    {"zh_line_end", &kPrefaceZh, "排版\n", "编写\n", "\n"},
    {"zh_line_start", &kPrefaceZh, "\n排版", "\n编写", "\n"},
    {"zh_paragraph_end", &kPrefaceZh,
     "排版的读者按顺序阅读。一定要认真阅读例子的源代码，它们贯穿全篇手册，包含了很多的信息。\n\n初学",
     "编写的读者按顺序阅读。一定要认真阅读例子的源代码，它们贯穿全篇手册，包含了很多的信息。\n\n初学"},
    // Inline verbatim text behind a blank that follows a Chinese character:
    // the blank stays before the group form's switch.
    {"zh_inline_verbatim", &kPrefaceZh, "选项 \\verb|thmcnt| ", "选项 \\verb|thmcount| "},
    // Blocks that a mark in the group form holds whole, before a heading and
    // before one another: the colour's switches beside them must leave the
    // skips at their ends to the heading or block that follows.
    // A heading's own title, marked in the heading's colour.
    {"subsection_title", &kNoticeBlock, "\\subsection{Older notes}\nText under it.\n\n",
     "\\subsection{Newer notes}\nText under it.\n\n"},
    {"itemize_heading", &kNoticeBlock, "\\begin{itemize}\n\\item A point on \\verb|--all|.\n\n\\item Another.\n\\end{itemize}\n\n",
     "\\begin{itemize}\n\\item A point on \\verb|--self|.\n\n\\item Another.\n\\end{itemize}\n\n"},
    {"verbatim_heading", &kNoticeBlock, "\\begin{verbatim}\ntlmgr update --all\n\\end{verbatim}\n\n",
     "\\begin{verbatim}\ntlmgr update --self\n\\end{verbatim}\n\n"},
    {"verbatim_list", &kNoticeBlock,
     "\\begin{verbatim}\ntlmgr update --all\n\\end{verbatim}\n\\begin{itemize}\n\\item A point on \\verb|--all|.\n\n"
     "\\item Another.\n\\end{itemize}\n\n",
     "\\begin{verbatim}\ntlmgr update --self\n\\end{verbatim}\n\\begin{itemize}\n\\item A point on \\verb|--self|.\n\n"
     "\\item Another.\n\\end{itemize}\n\n"},
    // A list entry whose last line is full, marked with the whole list: the
    // line end's blank before the next \item stays outside the mark.
    {"item_full_line", &kNoticeBlock,
     "\\begin{itemize}\n\\item A point.\\\\\n\\rule{\\linewidth}{0.4pt}\n\\item Another.\n\\end{itemize}\n\n",
     "\\begin{itemize}\n\\item A remark.\\\\\n\\rule{\\linewidth}{0.4pt}\n\\item Another.\n\\end{itemize}\n\n"},
    // A list entry's label is text it prints.
    {"item_label", &kNoticeBlock, "\\begin{description}\n\\item[First] A point.\n\\item[Second] Another.\n\\end{description}\n\n",
     "\\begin{description}\n\\item[First] A point.\n\\item[Next] Another.\n\\end{description}\n\n"},
    // A verbatim block in a paragraph: the text behind its end goes on
    // unindented, also behind the colour's close.
    {"verbatim_in_paragraph", &kNotice, "\n\\begin{verbatim}\ntlmgr update --all\n\\end{verbatim}\n",
     "\n\\begin{verbatim}\ntlmgr update --self\n\\end{verbatim}\n"},
    // A block right behind a paragraph whose last line is full: the line
    // end's blank before the colour's switch must not make a line of its own.
    {"verbatim_after_full_line", &kNotice,
     "\n\n\\noindent\\rule{\\linewidth}{0.4pt}\n\\begin{verbatim}\ntlmgr update --all\n\\end{verbatim}\n\n",
     "\n\n\\noindent\\rule{\\linewidth}{0.4pt}\n\\begin{verbatim}\ntlmgr update --self\n\\end{verbatim}\n\n"},
};

enum class Op { Insert, Delete, Change };

struct Case {
    const Spelling* spelling;
    Op op;
    std::string name;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Cases whose answers do not yet print the new document, with the kinds of
// their faults.
using oracle::Fault;
const oracle::StillFailing kStillFailing = {};

std::vector<Case> all_cases() {
    std::vector<Case> out;
    for (const auto& s : kSpellings) {
        out.push_back({&s, Op::Insert, std::string(s.name) + "_insert"});
        out.push_back({&s, Op::Delete, std::string(s.name) + "_delete"});
        out.push_back({&s, Op::Change, std::string(s.name) + "_change"});
    }
    return out;
}

std::string replaced(std::string text, std::string_view what, std::string_view by) {
    const auto at = text.find(what);
    if (at != std::string::npos) text.replace(at, what.size(), by);
    return text;
}

// The old and the new document of a case.
std::pair<std::string, std::string> documents(const Case& c, const std::string& base) {
    const auto& s = *c.spelling;
    const auto with = [&](std::string_view slot, bool changed_words) {
        auto text = changed_words ? replaced(base, s.base->words_before, s.base->words_after) : base;
        return replaced(std::move(text), "@@", slot);
    };
    switch (c.op) {
        case Op::Insert: return {with(s.absent, false), with(s.form, false)};
        case Op::Delete: return {with(s.form, false), with(s.absent, false)};
        case Op::Change: break;
    }
    if (*s.changed != '\0') return {with(s.form, false), with(s.changed, false)};
    return {with(s.form, false), with(s.form, true)};
}

class MarkSweep : public ::testing::TestWithParam<Case> {};

TEST_P(MarkSweep, AnswerPrintsTheNewDocument) {
    const auto& c = GetParam();
    auto base = quarn::test_support::read_file(kSweep / c.spelling->base->file);
    ASSERT_TRUE(base) << base.error();
    if (const auto* at = c.spelling->base->slot_before) {
        ASSERT_NE(base->find(at), std::string::npos) << at;
        *base = replaced(replaced(*base, "@@", ""), at, std::string("@@") + at);
    }
    ASSERT_NE(base->find("@@"), std::string::npos);
    ASSERT_NE(base->find(c.spelling->base->words_before), std::string::npos);
    const auto [old_text, new_text] = documents(c, *base);
    ASSERT_NE(old_text, new_text);

    const auto answer = run_word_diff(true, false, old_text, new_text, {});
    std::vector<std::string> faults;
    if (!answer) {
        faults.push_back("no answer: " + answer.error().text());
    } else {
        const quarn::test_support::TempDir dir("quarn-diff-sweep");
        auto verdict = oracle::check_answer(c.spelling->base->engine, dir.path(), new_text, *answer);
        ASSERT_TRUE(verdict.new_builds) << "the new document itself does not build\n" << new_text;
        faults = std::move(verdict.faults);
        if (c.op == Op::Change && !oracle::change_shows(*answer, old_text, new_text)) {
            faults.emplace_back(oracle::kChangeShowsNowhere);
        }
    }
    oracle::expect_faults(faults, oracle::listed(kStillFailing, c.name), answer ? *answer : "");
}

// The oracle itself: a mark that only colours passes; a switch scoped away
// by a mark, and a group left open, do not.
TEST(PrintOracle, TellsColourFromFontsPlacesAndOpenGroups) {
    const auto base = quarn::test_support::read_file(kSweep / kNotice.file);
    ASSERT_TRUE(base) << base.error();
    const auto new_text = replaced(*base, "@@", "\\small ");
    const auto answer = [&](std::string_view slot) {
        return replaced(replaced(*base, "\\usepackage{setspace}", "\\usepackage{xcolor}\n\\usepackage{setspace}"),
                        "@@efficiency's", slot);
    };
    const auto faults = [&](std::string_view marked) {
        const quarn::test_support::TempDir dir("quarn-diff-oracle");
        const auto verdict = oracle::check_answer(kNotice.engine, dir.path(), new_text, marked);
        EXPECT_TRUE(verdict.new_builds);
        return verdict.faults;
    };
    EXPECT_EQ(faults(answer("\\small \\textcolor{red}{efficiency's}")), std::vector<std::string>{});
    const auto scoped = faults(answer("\\textcolor{red}{\\small efficiency's}"));
    EXPECT_TRUE(oracle::kinds_of(scoped).contains(Fault::Fonts)) << oracle::describe(scoped);
    const auto open = faults(answer("\\begingroup\\color{red}\\small efficiency's"));
    EXPECT_TRUE(oracle::kinds_of(open).contains(Fault::OpenGroup)) << oracle::describe(open);

    // A case listed as still failing holds only while it fails in the ways
    // listed.
    oracle::expect_faults(scoped, oracle::kinds_of(scoped), "");
    EXPECT_NONFATAL_FAILURE(oracle::expect_faults(scoped, {Fault::Places}, ""), "listed as still failing");
    EXPECT_NONFATAL_FAILURE(oracle::expect_faults({}, {Fault::Fonts}, ""), "passes now");
}

INSTANTIATE_TEST_SUITE_P(Sweep, MarkSweep, ::testing::ValuesIn(all_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(MarkSweepList, NamesOnlyCasesOfTheSweep) {
    std::set<std::string> names;
    for (const auto& c : all_cases()) names.insert(c.name);
    for (const auto& [n, kinds] : kStillFailing) EXPECT_TRUE(names.contains(n)) << n;
}

}  // namespace
