// A generated sweep over the constructs a mark must leave as the new document
// has them. Each spelling of a table (switches and declarations, spacing and
// page commands, boxes, statements with values, environments of the comment
// package, upper-casing, declaration groups, Chinese line ends) is inserted,
// deleted and changed at one place of a small real document (the notice of
// the biblatex-chicago manual; the preface of the Chinese lshort), and every
// answer must print the new document (print_oracle.hpp): the same pages,
// words, fonts and places, with no new error or open group in the log. A
// changed spelling must also show in the answer's source.
//
// Cases the marking still gets wrong are listed in kStillFailing: they run
// all the same, must still fail, and fail the test once they pass, so that
// the list only shrinks.

#include "print_oracle.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_test/temp_dir.hpp"
#include "quarn_worddiff/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quarn::worddiff;

namespace {

const fs::path kSweep = fs::path(QUARN_DIFF_FIXTURES) / "sweep";

// A document with one slot "@@", and a change of the words around it.
struct Base {
    const char* file;
    const char* engine;
    const char* words_before;  // text around the slot in the document ...
    const char* words_after;   // ... and what it becomes when the words change
};

const Base kNotice{"notice.tex", "pdflatex", "often duplicate that found under the other, but @@efficiency's loss",
                   "often repeat what is found under the other, and @@brevity's loss"};
const Base kPrefaceZh{"preface-zh.tex", "xelatex", "建议刚刚熟悉@@的读者", "建议初次接触@@的读者"};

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
    // Statements with values.
    {"setcounter_page", &kNotice, "\\setcounter{page}{3}", "\\setcounter{page}{5}"},
    {"setcounter_section", &kNotice, "\\setcounter{section}{4}", "\\setcounter{section}{6}"},
    {"addtocounter", &kNotice, "\\addtocounter{section}{2}", "\\addtocounter{section}{3}"},
    {"setlength_parindent", &kNotice, "\\setlength{\\parindent}{3em}", "\\setlength{\\parindent}{5em}"},
    // An environment of the comment package.
    {"comment_env", &kNotice, "\n\\begin{comment}\nThese draft words stay hidden.\n\\end{comment}\n",
     "\n\\begin{comment}\nThese draft words stay unseen.\n\\end{comment}\n"},
    // An argument that is upper-cased.
    {"makeuppercase", &kNotice, "\\MakeUppercase{loud words} ", "\\MakeUppercase{louder words} "},
    // Chinese line ends: a mark closing at a line end between two Chinese
    // characters, and one opening at a line start.
    {"zh_line_end", &kPrefaceZh, "排版\n", "编写\n", "\n"},
    {"zh_line_start", &kPrefaceZh, "\n排版", "\n编写", "\n"},
};

enum class Op { Insert, Delete, Change };

struct Case {
    const Spelling* spelling;
    Op op;
    std::string name;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Cases whose answers do not yet print the new document.
const std::set<std::string> kStillFailing = {
    "small_insert",
    "bfseries_insert",
    "itshape_insert",
    "ttfamily_insert",
    "raggedleft_insert",
    "centering_insert",
    "onehalfspacing_insert",
    "bf_group_change",
    "medskip_insert",
    "noindent_insert",
    "newgeometry_insert",
    "newgeometry_change",
    "restoregeometry_delete",
    "parbox_change",
    "minipage_change",
    "comment_env_insert",
    "comment_env_change",
    "makeuppercase_change",
    "zh_line_end_insert",
    "zh_line_end_change",
    "zh_line_start_insert",
    "zh_line_start_change",
};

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

// True when some line of the answer is not a line of the new document (the
// xcolor line the engine adds aside): the change shows in the source.
bool shows_a_change(std::string_view answer, std::string_view new_text) {
    std::set<std::string_view> lines;
    const auto each_line = [](std::string_view text, const auto& f) {
        while (!text.empty()) {
            const auto nl = text.find('\n');
            f(text.substr(0, nl));
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
    };
    each_line(new_text, [&](std::string_view l) { lines.insert(l); });
    bool shown = false;
    each_line(answer, [&](std::string_view l) {
        if (l != "\\usepackage{xcolor}" && !lines.contains(l)) shown = true;
    });
    return shown;
}

class MarkSweep : public ::testing::TestWithParam<Case> {};

TEST_P(MarkSweep, AnswerPrintsTheNewDocument) {
    const auto& c = GetParam();
    const auto base = quarn::read_file(kSweep / c.spelling->base->file);
    ASSERT_TRUE(base) << base.error();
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
        if (c.op == Op::Change && !shows_a_change(*answer, new_text)) faults.push_back("the change shows nowhere");
    }
    oracle::expect_no_faults(faults, kStillFailing.contains(c.name), answer ? *answer : "");
}

INSTANTIATE_TEST_SUITE_P(Sweep, MarkSweep, ::testing::ValuesIn(all_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(MarkSweepList, NamesOnlyCasesOfTheSweep) {
    std::set<std::string> names;
    for (const auto& c : all_cases()) names.insert(c.name);
    for (const auto& n : kStillFailing) EXPECT_TRUE(names.contains(n)) << n;
}

}  // namespace
