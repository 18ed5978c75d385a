// The whole engine on small documents: outputs that are fixed byte for byte,
// the stage reports, cancellation, and the cases where restoring by position
// and knowing where the engine's own marks end matter.

#include "quarn_worddiff/engine.hpp"
#include "quarn_worddiff/marker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace quarn::worddiff;
using namespace quarn::tex_model;

namespace {

std::string diff(std::string_view old_doc, std::string_view new_doc) {
    auto r = run_word_diff(true, false, old_doc, new_doc, {});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? *r : std::string{};
}

std::string doc(std::string_view body, std::string_view preamble = "\\documentclass{article}\n") {
    return std::string(preamble) + "\\begin{document}\n" + std::string(body) + "\\end{document}\n";
}

struct Golden {
    const char* name;
    std::string old_doc;
    std::string new_doc;
    std::string expected;
};

class EngineGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(EngineGolden, OutputIsExact) {
    const auto& g = GetParam();
    EXPECT_EQ(diff(g.old_doc, g.new_doc), g.expected);
}

const std::string kX = "\\documentclass{article}\n\\usepackage{xcolor}\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineGolden,
    ::testing::Values(
        Golden{"OneChangedWord", doc("The quick brown fox.\n"), doc("The quick red fox.\n"),
               kX + "\\begin{document}\nThe quick \\textcolor{red}{red} fox.\n\\end{document}\n"},
        Golden{"InlineMathWidenedToItsDollars", doc("Let $x+y=1$ hold.\n"), doc("Let $x+z=1$ hold.\n"),
               kX + "\\begin{document}\nLet \\textcolor{red}{$x+z=1$} hold.\n\\end{document}\n"},
        // A formula between "\(" and "\)" stays whole inside a mark: cut at the
        // command behind "\(", the mark's braces would stand inside it.
        Golden{"InlineMathInParenthesesStaysWholeInAMark", doc("Other words.\n"),
               doc("Some words and \\(\\lambda_{d}\\) here.\n"),
               kX + "\\begin{document}\n\\textcolor{red}{Some words and \\(\\lambda_{d}\\) here.}\n\\end{document}\n"},
        Golden{"ChangedSectionTitleMarkedInsideTheHeading", doc("\\section{Intro}\nText.\n"),
               doc("\\section{Overview}\nText.\n"),
               kX + "\\definecolor{255000000}{rgb}{1,0,0}\n\\begin{document}\n\\section{\\textcolor{255000000}{Overview}}\nText.\n"
                    "\\end{document}\n"},
        Golden{"InsertedParagraph", doc("First one.\n\nLast one.\n"), doc("First one.\n\nA new paragraph.\n\nLast one.\n"),
               kX + "\\begin{document}\nFirst one.\n\n\\textcolor{red}{A new paragraph.}\n\nLast one.\n\\end{document}\n"},
        Golden{"ChangedCitationKeys", doc("As shown \\cite{a,b} and \\cite{c, d}.\n"),
               doc("As shown \\cite{a,c} and \\cite{c,d}.\n"),
               kX + "\\begin{document}\nAs shown \\textcolor{red}{\\cite{a,c}} and \\cite{c,d}.\n\\end{document}\n"},
        Golden{"CrlfInput",
               "\\documentclass{article}\r\n\\begin{document}\r\nOne two three.\r\n\r\n\\begin{verbatim}\r\nraw\r\n"
               "\\end{verbatim}\r\nLast words. % note\r\n\\end{document}\r\n",
               "\\documentclass{article}\r\n\\begin{document}\r\nOne TWO three.\r\n\r\n\\begin{verbatim}\r\nraw\r\n"
               "\\end{verbatim}\r\nLast words. % note\r\n\\end{document}\r\n",
               "\\documentclass{article}\r\n\\usepackage{xcolor}\n\\begin{document}\nOne \\textcolor{red}{TWO} three.\r\n"
               "\r\n\\begin{verbatim}\nraw\n\\end{verbatim}\r\nLast words. % note\n\\end{document}\n"},
        Golden{"ColourPackageAlreadyLoaded", doc("Old text.\n", "\\documentclass{article}\n\\usepackage{graphicx,color}\n"),
               doc("New text.\n", "\\documentclass{article}\n\\usepackage{graphicx,color}\n"),
               "\\documentclass{article}\n\\usepackage{graphicx,color}\n\\begin{document}\n\\textcolor{red}{New} "
               "text.\n\\end{document}\n"},
        // What stands outside the marks shows its change in a comment line:
        // a changed switch and an argument that is upper-cased by their old
        // form, a statement or switch that is new by itself; in the middle of
        // a line the line ends first, behind a "%".
        Golden{"ChangedSwitchShowsItsOldForm", doc("Some {\\bf one} word.\n"), doc("Some {\\it one} word.\n"),
               kX + "\\begin{document}\nSome {%\n%DIFDELCMD < \\bf\n\\it one} word.\n\\end{document}\n"},
        Golden{"ChangedUppercasedArgumentShowsItsOldForm", doc("A \\MakeUppercase{loud} word.\n"),
               doc("A \\MakeUppercase{louder} word.\n"),
               kX + "\\begin{document}\nA %\n%DIFDELCMD < \\MakeUppercase{loud}\n\\MakeUppercase{louder} word.\n"
                    "\\end{document}\n"},
        Golden{"InsertedStatementShowsItself", doc("First.\n\nLast.\n"), doc("First.\n\\setcounter{page}{3}\n\nLast.\n"),
               kX + "\\begin{document}\nFirst.\n%DIFADDCMD > \\setcounter{page}{3}\n\\setcounter{page}{3}\n\nLast.\n"
                    "\\end{document}\n"},
        Golden{"InsertedSwitchShowsItself", doc("A word.\n"), doc("A \\small word.\n"),
               kX + "\\begin{document}\nA %\n%DIFADDCMD > \\small\n\\small word.\n\\end{document}\n"},
        Golden{"InsertedSwitchBesideMarkedText", doc("A word.\n"), doc("A \\small new word.\n"),
               kX + "\\begin{document}\nA \\small \\textcolor{red}{new} word.\n\\end{document}\n"},
        // A table outside a float, and a box, are marked inside where they
        // changed, as a float is: their other cells and words keep their colour.
        Golden{"ChangedTableCellIsMarkedAlone",
               doc("Before.\n\n\\begin{tabular}{|l|c|}\\hline\nName & Value \\\\\nalpha & 1 \\\\\nbeta & 2 \\\\\\hline\n"
                   "\\end{tabular}\n\n\\begin{center}\n\\begin{tabular}{lp{5cm}}\na & one \\\\\nb & two words\n"
                   "\\end{tabular}\n\\end{center}\n\n\\begin{minipage}{5cm}\nSome text in a box.\n\\end{minipage}\n"),
               doc("Before.\n\n\\begin{tabular}{|l|c|}\\hline\nName & Value \\\\\nalpha & 1 \\\\\nbeta & 3 \\\\\\hline\n"
                   "\\end{tabular}\n\n\\begin{center}\n\\begin{tabular}{lp{5cm}}\na & one \\\\\nb & two words and more\n"
                   "\\end{tabular}\n\\end{center}\n\n\\begin{minipage}{5cm}\nSome text in a small box.\n\\end{minipage}\n"),
               kX + "\\begin{document}\nBefore.\n\n\\begin{tabular}{|l|c|}\\hline\nName & Value \\\\\nalpha & 1 \\\\\n"
                    "beta & \\textcolor{red}{3} \\\\\\hline\n\\end{tabular}\n\n\\begin{center}\n\\begin{tabular}{lp{5cm}}\n"
                    "a & one \\\\\nb & two words \\textcolor{red}{and more}\n\\end{tabular}\n\\end{center}\n\n"
                    "\\begin{minipage}{5cm}\nSome text in a \\textcolor{red}{small} box.\n\\end{minipage}\n\\end{document}\n"},
        // A table that only lost words has nothing to mark inside: it shows
        // its change whole.
        Golden{"TableThatOnlyLostWordsIsMarkedWhole", doc("Before.\n\n\\begin{tabular}{ll}\na & one two \\\\\nb & three\n\\end{tabular}\n"),
               doc("Before.\n\n\\begin{tabular}{ll}\na & one \\\\\nb & three\n\\end{tabular}\n"),
               kX + "\\begin{document}\nBefore.\n\n\\textcolor{red}{\\begin{tabular}{ll}\na & one \\\\\nb & three\n"
                    "\\end{tabular}}\n\\end{document}\n"},
        // An environment of the comment package stays outside the marks; a
        // changed one shows its old form, a new one itself, in comment lines
        // in front of it (its blocks put back, so that every line of a
        // display is a comment line).
        Golden{"ChangedCommentEnvironmentShowsItsOldForm",
               doc("Text.\n\\begin{comment}\nA draft \\[\nx = 1\n\\] here.\n\\end{comment}\nLast.\n"),
               doc("Text.\n\\begin{comment}\nA sketch \\[\nx = 1\n\\] here.\n\\end{comment}\nLast.\n"),
               kX + "\\begin{document}\nText.\n%DIFDELCMD < \\begin{comment}\n%DIFDELCMD < A draft \\[\n"
                    "%DIFDELCMD < x = 1\n%DIFDELCMD < \\] here.\n%DIFDELCMD < \\end{comment}\n\\begin{comment}\n"
                    "A sketch \\[\nx = 1\n\\] here.\n\\end{comment}\nLast.\n\\end{document}\n"},
        Golden{"InsertedCommentEnvironmentShowsItself", doc("Text.\n\nLast.\n"),
               doc("Text.\n\n\\begin{comment}\nA draft \\verb|%x| \\[\nx = 1\n\\] here.\n\\end{comment}\n\nLast.\n"),
               kX + "\\begin{document}\nText.\n\n%DIFADDCMD > \\begin{comment}\n%DIFADDCMD > A draft \\verb|%x| \\[\n"
                    "%DIFADDCMD > x = 1\n%DIFADDCMD > \\] here.\n%DIFADDCMD > \\end{comment}\n\\begin{comment}\n"
                    "A draft \\verb|%x| \\[\nx = 1\n\\] here.\n\\end{comment}\n\nLast.\n\\end{document}\n"},
        // A mark closing behind a Chinese character where the paragraph ends
        // takes away the glue xeCJK puts there, which TeX would drop; inside
        // a paragraph the glue stays.
        Golden{"ChineseMarkAtAParagraphsEndTakesTheGlueBehindIt", doc("甲。\n\n旧的一句话\n\n乙。\n"),
               doc("甲。\n\n新的一句。\n\n乙。\n"),
               kX + std::string(kCjkGlueKeepingDefinition) + "\\begin{document}\n甲。\n\n\\textcolor{red}{新的一句。\\unskip}\n\n乙。\n\\end{document}\n"},
        Golden{"ChineseMarkBeforeAHeadingTakesTheGlueBehindIt", doc("甲。\n旧的一句话\n\\section{乙}\n"),
               doc("甲。\n新的一句。\n\\section{乙}\n"),
               kX + std::string(kCjkGlueKeepingDefinition) + "\\begin{document}\n甲。%\n\\textcolor{red}{新的一句。\\unskip}\n\\section{乙}\n\\end{document}\n"},
        Golden{"ChineseMarkInsideAParagraphLeavesTheGlue", doc("甲。 旧的一句话 乙。\n"), doc("甲。 新的一句。 乙。\n"),
               kX + std::string(kCjkGlueKeepingDefinition) + "\\begin{document}\n甲。 \\textcolor{red}{新的一句。 }乙。\n\\end{document}\n"},
        // A statement that prints nothing and only lost a key (one a line,
        // or its first) shows its old form; words deleted beside a statement
        // or in text show nothing.
        Golden{"SetupStatementThatLostAKeyShowsItsOldForm",
               doc("Text.\n\\hypersetup{\n  colorlinks = true,\n  linkcolor = blue,\n}\n\\lstset{\n  frame = single,\n"
                   "  numbers = left,\n}\nLast \\label{x} with some words.\n"),
               doc("Text.\n\\hypersetup{\n  colorlinks = true,\n}\n\\lstset{\n  numbers = left,\n}\n"
                   "Last \\label{x} some words.\n"),
               kX + "\\begin{document}\nText.\n%DIFDELCMD < \\hypersetup{\n%DIFDELCMD <   colorlinks = true,\n"
                    "%DIFDELCMD <   linkcolor = blue,\n%DIFDELCMD < }\n\\hypersetup{\n  colorlinks = true,\n}\n"
                    "%DIFDELCMD < \\lstset{\n%DIFDELCMD <   frame = single,\n%DIFDELCMD <   numbers = left,\n"
                    "%DIFDELCMD < }\n\\lstset{\n  numbers = left,\n}\nLast \\label{x} some words.\n\\end{document}\n"},
        Golden{"XcolorOnlyInACommentStillGetsThePackage",
               doc("Same.\n", "\\documentclass{article}\n% \\usepackage{xcolor}\n"),
               doc("Same.\n", "\\documentclass{article}\n% \\usepackage{xcolor}\n"),
               "\\documentclass{article}\n% \\usepackage{xcolor}\n\\usepackage{xcolor}\n\\begin{document}\nSame.\n"
               "\\end{document}\n"},
        // A display changed inside the argument of a command no mark may
        // stand in: the statement's note shows the old display itself, not
        // the placeholder it was compared as. In a margin note (a text
        // argument, set aside in the margin) the display is marked.
        Golden{"ADisplayInAStatementShowsInItsNote",
               doc("Text.\n\n\\keep{A display \\[\nx = 5\n\\] here.}\n\n\\marginnote{Its note \\[\ny = 5\n\\] here.}\n\nLast.\n"),
               doc("Text.\n\n\\keep{A display \\[\nx = 1\n\\] here.}\n\n\\marginnote{Its note \\[\ny = 1\n\\] here.}\n\nLast.\n"),
               kX + "\\begin{document}\nText.\n\n%DIFDELCMD < \\keep{A display \\[\n%DIFDELCMD < x = 5\n"
                    "%DIFDELCMD < \\] here.}\n\\keep{A display \\[\nx = 1\n\\] here.}\n\n"
                    "\\marginnote{Its note \\textcolor{red}{\\[\ny = 1\n\\] }here.}\n\nLast.\n\\end{document}\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Engine, IdenticalDocumentsComeBackUnmarkedWithEveryComment) {
    const auto d = doc(
        "\\section{A}\n% whole line {\nText with 50\\% and a note. % behind { text\n"
        "\\begin{figure}\n% in a float\n\\caption{Cap}\n\\end{figure}\n\\begin{verbatim}\n}{ raw\n\\end{verbatim}\n");
    const auto out = diff(d, d);
    EXPECT_EQ(out.find("\\textcolor"), std::string::npos);
    EXPECT_EQ(out.find("\\color{red}"), std::string::npos);
    EXPECT_EQ(out, kX + d.substr(d.find('\n') + 1));
}

TEST(Engine, ProgressReportsInOrderAndCancellation) {
    std::vector<std::string> log;
    bool cancel_after_diffing = false;
    DiffCallbacks cb{[&](std::string_view s) { log.push_back("start " + std::string(s)); },
                     [&](std::string_view s, std::uint8_t p) { log.push_back(std::string(s) + " " + std::to_string(p)); },
                     [&] { return cancel_after_diffing && log.back() == "diffing 100"; }};
    const auto d = doc("Words.\n");
    ASSERT_TRUE(run_word_diff(true, false, d, doc("Other words.\n"), cb));
    const std::vector<std::string> full = {
        "start splitting", "splitting 0", "splitting 50", "splitting 100", "start preprocessing", "preprocessing 0",
        "preprocessing 50", "preprocessing 100", "start extracting", "extracting 0", "extracting 50", "extracting 100",
        "start diffing", "diffing 0", "diffing 100", "start extra", "extra 0", "extra 100", "start marking",
        "marking 0", "marking 50", "marking 100", "start postprocessing", "postprocessing 0", "postprocessing 100",
        "start assembling", "assembling 0", "assembling 100"};
    EXPECT_EQ(log, full);

    log.clear();
    cancel_after_diffing = true;
    const auto r = run_word_diff(true, false, d, d, cb);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Diff was cancelled by user");
    EXPECT_EQ(log.back(), "diffing 100");

    log.clear();
    const auto bad = run_word_diff(true, false, "no document", d, cb);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "LaTeX parse error: Could not find \\begin{document}");
    EXPECT_EQ(log, (std::vector<std::string>{"start splitting", "splitting 0"}));

    const auto unclosed = run_word_diff(true, false, d, doc("\\begin{table}\nx\n"), {});
    ASSERT_FALSE(unclosed);
    EXPECT_EQ(unclosed.error().text(),
              "LaTeX parse error: unclosed environment `table` near line 2 (missing \\end{table})");
    EXPECT_FALSE(run_word_diff(true, true, d, d, {}));
}

TEST(Engine, CancellationIsPolledInsideTheLongStages) {
    std::vector<std::string> log;
    bool cancel_in_diffing = false;
    DiffCallbacks cb{[&](std::string_view s) { log.push_back("start " + std::string(s)); },
                     [&](std::string_view s, std::uint8_t p) { log.push_back(std::string(s) + " " + std::to_string(p)); },
                     [&] {
                         log.push_back("poll");
                         return cancel_in_diffing && std::find(log.begin(), log.end(), "start diffing") != log.end();
                     }};
    const auto polled_within = [&](const std::string& stage) {
        const auto from = std::find(log.begin(), log.end(), stage + " 0");
        const auto to = std::find(from, log.end(), stage + " 100");
        return std::find(from, to, "poll") != to;
    };
    ASSERT_TRUE(run_word_diff(true, false, doc("See \\cite{a} and \\includegraphics[width=1cm]{x}.\n"),
                              doc("See \\cite{b} and \\includegraphics[width=2cm]{x}.\n"), cb));
    EXPECT_TRUE(polled_within("diffing"));
    EXPECT_TRUE(polled_within("extra"));
    EXPECT_TRUE(polled_within("postprocessing"));

    // Two unrelated texts of some four thousand citations each, differences
    // far past the alignment's first poll: a request made while the alignment
    // runs stops it there, and the run ends with the stage.
    const auto citations = [](unsigned seed) {
        std::mt19937 rng(seed);
        std::string body;
        for (int n = 1; body.size() < (1u << 16); ++n) {
            body += "\\cite{k" + std::to_string(rng() % 5000) + "}";
            body += n % 40 == 0 ? "\n\n" : " ";
        }
        return doc(body + "\n");
    };
    log.clear();
    cancel_in_diffing = true;
    const auto r = run_word_diff(true, false, citations(1), citations(2), cb);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Diff was cancelled by user");
    EXPECT_EQ(log.back(), "diffing 100");
    // One poll after each of the first three stages and the one inside the
    // alignment that saw the request; it is kept, so nothing asks again.
    EXPECT_EQ(std::count(log.begin(), log.end(), "poll"), 4);
}

TEST(Engine, RepeatedKeysAreRestoredFromTheirOwnSource) {
    // Both headings have the key "section" (their titles give no slug), both
    // citations "citea"; each comes back as written, and the changed one alone is marked.
    const auto old_doc = doc("\\section{引言}\nText \\cite[p.~3]{a}.\n\n\\section{方法}\nMore \\cite{a}.\n");
    const auto new_doc = doc("\\section{引言}\nText \\cite[p.~3]{a}.\n\n\\section{结果}\nMore \\cite{a}.\n");
    EXPECT_EQ(diff(old_doc, new_doc),
              kX + "\\definecolor{255000000}{rgb}{1,0,0}\n" + std::string(kCjkGlueKeepingDefinition) + "\\begin{document}\n\\section{引言}\nText \\cite[p.~3]{a}.\n\n"
                   "\\section{\\textcolor{255000000}{结果}}\n"
                   "More \\cite{a}.\n\\end{document}\n");
}

TEST(Engine, CommentsComeBackAtTheirOwnPlaceEvenWithEqualSlugs) {
    const auto body = std::string("% Note: see the appendix for the proof of the theorem, part one\nFirst.\n\n"
                                  "% Note: see the appendix for the proof of the theorem, part two\nSecond.\n");
    const auto out = diff(doc(body), doc(body));
    EXPECT_NE(out.find("part one\nFirst."), std::string::npos);
    EXPECT_NE(out.find("part two\nSecond."), std::string::npos);
    // A user's own word COMMENTMARK is text, not a comment.
    const auto word = doc("The word COMMENTMARK stays.\n% c\n");
    EXPECT_NE(diff(word, word).find("The word COMMENTMARK stays.\n% c"), std::string::npos);
}

TEST(Engine, AChangedLineNextToACommentWithABraceKeepsTheRestBlack) {
    const auto old_doc = doc("Alpha beta.\n% open { brace\nGamma delta.\n\nUnchanged paragraph.\n");
    const auto new_doc = doc("Alpha BETA.\n% open { brace\nGamma DELTA.\n\nUnchanged paragraph.\n");
    EXPECT_EQ(diff(old_doc, new_doc),
              kX + "\\begin{document}\nAlpha \\textcolor{red}{BETA.}\n% open { brace\nGamma "
                   "\\textcolor{red}{DELTA.}\n\nUnchanged paragraph.\n\\end{document}\n");
    // A comment behind changed text stays behind the mark's end.
    EXPECT_EQ(diff(doc("One two. % a } b\n"), doc("One three. % a } b\n")),
              kX + "\\begin{document}\nOne \\textcolor{red}{three.} % a } b\n\\end{document}\n");
}

TEST(Engine, ChangedVerbatimUsesTheGroupFormAndDisplayMathIsMarkedWhole) {
    const auto out = diff(doc("Text.\n\\begin{verbatim}\na } b\n\\end{verbatim}\n\\[ x = 1 \\]\nEnd.\n"),
                          doc("Text.\n\\begin{verbatim}\na } c\n\\end{verbatim}\n\\[ x = 2 \\]\nEnd.\n"));
    // Between the blocks, the colour's switches keep the last skip.
    EXPECT_NE(out.find("\\DIFholdskip\\begingroup\\color{red}\\DIFputskip\\begin{verbatim}\na } c\n"
                       "\\end{verbatim}\n\\DIFholdskip\\color{black}\\endgroup\\DIFputskip"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(std::string(kSkipKeepingDefinition) + "\\begin{document}"), std::string::npos) << out;
    // The display behind the verbatim block begins its paragraph itself: a
    // group's switch, not a text mark's command, stands before it; behind
    // the display TeX drops the line break.
    EXPECT_NE(out.find("\n\\begingroup\\color{red}\\[ x = 2 \\]\\color{black}\\endgroup\nEnd."), std::string::npos)
        << out;
    EXPECT_EQ(out.find("VERB"), std::string::npos);
}

TEST(Engine, AChangedDisplayBeforeABlankLineClosesItsMarkBehindIt) {
    // Behind the display the brace's reset would make an empty line of the
    // paragraph TeX resumes there: the mark takes the group form instead.
    const auto out = diff(doc("A.\n\\[ x = 1 \\]\n\n\\section{B}\nC.\n"), doc("A.\n\\[ x = 2 \\]\n\n\\section{B}\nC.\n"));
    EXPECT_NE(out.find("A.\n\\begingroup\\color{red}\\[ x = 2 \\]\n\n\\DIFholdskip\\color{black}\\endgroup\\DIFputskip\\section{B}"),
              std::string::npos)
        << out;
}

// An environment that closes right behind a display (amsmath's
// subequations, a document's own wrapper) leaves TeX in the paragraph it
// resumed behind the display: a group mark around it closes as behind the
// display itself. The blank behind is dropped where the environment ignores
// it (subequations) and kept behind another one.
TEST(Engine, AnEnvironmentEndingInADisplayClosesItsMarkLikeTheDisplay) {
    const auto wrapped = [](std::string_view name, std::string_view value, std::string_view after) {
        return doc("A.\n\\begin{" + std::string(name) + "}\n\\begin{align}\nx&=" + std::string(value) +
                   "\n\\end{align}\n\\end{" + std::string(name) + "}" + std::string(after));
    };
    const struct {
        const char* name;
        const char* after;
        const char* close;
    } cases[] = {
        {"subequations", "\n\nNext.\n",
         "\\end{subequations}\n\n\\DIFholdskip\\color{black}\\endgroup\\DIFputskip{}Next."},
        {"eqwrap", "\n\nNext.\n", "\\end{eqwrap}\n\n\\DIFholdskip\\color{black}\\endgroup\\DIFputskip{}Next."},
        {"subequations", "\nwhere it holds.\n",
         "\\end{subequations}\\DIFholdskip\\color{black}\\endgroup\\DIFputskip\nwhere"},
        {"eqwrap", "\nwhere it holds.\n", "\\end{eqwrap}\\DIFholdskip\\color{black}\\endgroup\\DIFputskip{}\nwhere"},
        {"subequations", "\n\\par\nNext.\n",
         "\\end{subequations}\\par\\DIFholdskip\\color{black}\\endgroup\\DIFputskip\n\\par"},
    };
    for (const auto& c : cases) {
        const auto out = diff(wrapped(c.name, "1", c.after), wrapped(c.name, "2", c.after));
        EXPECT_NE(out.find(c.close), std::string::npos) << c.name << " before " << c.after << "\n" << out;
    }
}

TEST(Engine, ADisplayHoldingAParagraphBreakTakesTheGroupForm) {
    const auto display = [](std::string_view word) {
        return doc("Text.\n\\begin{equation}\n x = \\parbox{3cm}{" + std::string(word) + "\n\n more}\n\\end{equation}\nEnd.\n");
    };
    const auto out = diff(display("one"), display("two"));
    EXPECT_NE(out.find("\\begingroup\\color{red}\\begin{equation}"), std::string::npos) << out;
    EXPECT_EQ(out.find("\\textcolor{red}{\\begin{equation}"), std::string::npos) << out;
}

TEST(Engine, ABoxIsMarkedInsideItsOwnContent) {
    const auto box = [](std::string_view word) {
        return doc("\\begin{lrbox}{\\b}\n\\begin{minipage}{3cm}\n" + std::string(word) +
                   " code\n\\end{minipage}\n\\end{lrbox}\n\\usebox{\\b}\n");
    };
    const auto out = diff(box("old"), box("new"));
    EXPECT_NE(out.find("\\begin{lrbox}{\\b}\n\\begingroup\\color{red}\\begin{minipage}{3cm}\nnew code\n"
                       "\\end{minipage}\\color{black}\\endgroup"),
              std::string::npos)
        << out;
}

TEST(Engine, VerbInsideDisplayMathComesBack) {
    const auto d = doc("\\[ a = \\verb|%x| \\]\n");
    const auto out = diff(d, d);
    EXPECT_NE(out.find("\\[ a = \\verb|%x| \\]"), std::string::npos) << out;
}

TEST(Engine, EnvironmentsAreComparedByTheirWholeSource) {
    const auto list = [](std::string_view second) {
        return doc("Intro.\n\n\\begin{itemize}\n\\item first\n\\item " + std::string(second) + "\n\\end{itemize}\n");
    };
    EXPECT_EQ(diff(list("second"), list("second")).find("red"), std::string::npos);
    // A changed list colours what changed in it, not its other entries.
    const auto out = diff(list("second"), list("changed"));
    EXPECT_NE(out.find("\\begin{itemize}\n\\item first\n\\item \\textcolor{red}{changed}\n\\end{itemize}"), std::string::npos)
        << out;
}

TEST(Engine, AnInsertedListEntryIsMarkedFromItsOwnItem) {
    // The entry's first word is its neighbours' too: the insertion could be
    // read as "two; \\item Step", which would colour the next entry's word.
    // (enumitem's inline lists too)
    for (const std::string env : {"itemize", "enumerate*"}) {
        const auto list = [&](std::string_view middle) {
            return doc("Intro.\n\n\\begin{" + env + "}\n\\item Step one;\n" + std::string(middle) +
                       "\\item Step three;\n\\end{" + env + "}\n");
        };
        const auto out = diff(list(""), list("\\item Step two;\n"));
        EXPECT_NE(out.find("\\item Step one;\n\\item \\textcolor{red}{Step two;}\n\\item Step three;\n"), std::string::npos)
            << out;
    }
}

TEST(Engine, FiguresPairByCaptionAndAMovedParagraphIsNotMarked) {
    const auto fig = [](std::string_view cap) {
        return "\\begin{figure}\n\\centering\n\\caption{" + std::string(cap) + "}\n\\end{figure}\n";
    };
    const std::string moved = "This paragraph has quite a few words in it and moves.\n";
    const auto old_doc = doc(fig("One") + "\n" + fig("Two") + "\nStays here.\n\n" + moved);
    const auto new_doc = doc(fig("New") + "\n" + fig("One") + "\n" + fig("Two") + "\n" + moved + "\nStays here.\n");
    const auto out = diff(old_doc, new_doc);
    EXPECT_NE(out.find("\\begingroup\\color{red}\\begin{figure}\\color{red}\n\\centering\n\\caption{New}"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("\\color{red}\\begin{figure}\n\\centering\n\\caption{One}"), std::string::npos) << out;
    EXPECT_EQ(out.find("red}{This paragraph"), std::string::npos) << out;
}

TEST(Engine, TextIsMovedOnlyWhereItsOldCopyStoodInThePlace) {
    // A change whose new text also stood in the old document, but somewhere
    // else (a passage that is gone, another section), is marked where it
    // stands; text put back in its own place (wrapped anew, a paragraph split
    // or joined) is not.
    const std::string gone =
        "Those considerations differences listed in~\\cref{table:properties} for the other\n"
        "functions, at speeds over $\\SI{100}{\\km\\per\\hour}$ as the drivers wanted.\n\n";
    const std::string middle = "A paragraph in the middle stays exactly as it was before.\n\n";
    const std::string moving = "Tables should explain themselves: every quantity names its unit.\n\n";
    const std::string results =
        "\\section{Results}\nThe results are shown here and stay the same. They take a few sentences, more than\n"
        "the paragraph that moves.\n\n";
    const std::string table = "\\begin{table}\n\\centering\n\\caption{Widths}\n\\begin{tabular}{ll}\n"
                              "Narrow & 2 cm \\\\\nWide & 12 cm \\\\\n\\end{tabular}\n\\end{table}\n\n";
    const auto first = [](std::string_view key, std::string_view value) {
        return "The considerations are listed in~\\cref{" + std::string(key) +
               "} for eleven functions. The car drove faster than $\\SI{" + std::string(value) +
               "}{\\km\\per\\hour}$ on the road.\n\n";
    };
    const struct {
        const char* what;
        std::string old_body;
        std::string new_body;
        std::vector<std::string> marked;  // in the answer
        bool nothing_else = false;
        std::vector<std::string> unmarked = {};  // lines of the answer as they stand in the new document
    } cases[] = {
        {"a key and a formula changed in place into those of a passage that is gone",
         first("different:properties", "106") + middle + results + gone + "Last words stay here.\n",
         first("table:properties", "100") + middle + results + "Last words stay here.\n",
         {"\\textcolor{red}{\\cref{table:properties}}", "\\textcolor{red}{$\\SI{100}{\\km\\per\\hour}$}"}},
        {"a formula changed in place into that of a near copy deleted right before it",
         middle + "Over the track a car drove faster than $\\SI{120}{\\km\\per\\hour}$ and the brakes failed.\n\n" +
             "The brakes could be switched off after reaching a speed over $\\SI{110}{\\km\\per\\hour}$ here.\n\n" +
             results,
         middle + "The brakes could be switched off after reaching a speed over $\\SI{120}{\\km\\per\\hour}$ here.\n\n" +
             results,
         {"\\textcolor{red}{$\\SI{120}{\\km\\per\\hour}$}"}},
        {"a paragraph moved to another section", middle + moving + results + "Last words stay here.\n",
         middle + results + moving + "Last words stay here.\n",
         {"\\textcolor{red}{Tables should explain themselves: every quantity names its unit.}"}},
        {"a paragraph moved past a table: the paragraph is shown as moved", middle + moving + table + results,
         middle + table + moving + results,
         {"\\textcolor{red}{Tables should explain themselves: every quantity names its unit.}"}, false, {"Narrow"}},
        {"a paragraph split in its place", middle + "First half of the text stands here. Second half of it follows.\n\n" +
                                               results,
         middle + "First half of the text stands here.\n\nSecond half of it\nfollows.\n\n" + results, {}, true},
        {"two paragraphs joined in their place", middle + "First half of the text stands here.\n\nSecond half of it follows.\n\n" +
                                                      results,
         middle + "First half of the text stands here. Second half of\nit follows.\n\n" + results, {}, true},
    };
    for (const auto& c : cases) {
        const auto out = diff(doc(c.old_body), doc(c.new_body));
        for (const auto& m : c.marked) EXPECT_NE(out.find(m), std::string::npos) << c.what << ": " << m << "\n" << out;
        for (const auto& u : c.unmarked) {
            const auto at = out.find(u);
            EXPECT_TRUE(at != std::string::npos && out.find("red", out.rfind('\n', at)) > out.find('\n', at))
                << c.what << ": " << u << "\n" << out;
        }
        if (c.nothing_else) {
            EXPECT_EQ(out.find("textcolor"), std::string::npos) << c.what << "\n" << out;
        }
    }
}

TEST(Engine, RedMarksInsideOptionalArgumentsAreRemoved) {
    const auto out = diff(doc("\\includegraphics[width=0.5\\linewidth]{a}\n"),
                          doc("\\includegraphics[width=0.7\\linewidth]{a} and more words\n"));
    EXPECT_NE(out.find("\\includegraphics[width=0.7\\linewidth]{a}"), std::string::npos) << out;
}

}  // namespace

namespace {

// The class beside the document makes "+" a short-verbatim character before
// the document begins: a "+\begin{document}+" of the body is no start of a
// document shown in it, so the body ends at the real end.
TEST(Engine, TheClassBesideTheDocumentDeclaresShortVerbatimBeforeItsBody) {
    const std::string cls = "\\LoadClass{article}\\RequirePackage{shortvrb}\\MakeShortVerb{\\+}\n";
    const auto old_doc = doc("Run +\\begin{document}+ once.\n", "\\documentclass{guide}\n");
    const auto new_doc = doc("Run +\\begin{document}+ only once.\n", "\\documentclass{guide}\n");
    EXPECT_FALSE(run_word_diff(true, false, old_doc, new_doc, {}));
    const auto r = run_word_diff(true, false, old_doc, new_doc, {}, LocalDefinitions{{cls}, {cls}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE(r->find("+\\begin{document}+ \\textcolor{red}{only} once."), std::string::npos) << *r;
}

}  // namespace
