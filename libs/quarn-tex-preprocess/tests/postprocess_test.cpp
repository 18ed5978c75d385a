#include "quarn_tex_preprocess/postprocess.hpp"

#include <gtest/gtest.h>

using namespace quarn::tex_preprocess;
using namespace quarn::tex_model;

namespace {

struct Tables {
    PlaceholderTable verb, math;
    std::string v, m;
    Tables() {
        v = placeholder_text(BlockKind::Verbatim, intern_block(verb, "\\begin{verbatim}\r\n[ a  b ]\r\n\\end{verbatim}"));
        m = placeholder_text(BlockKind::Math, intern_block(math, "\\[\nx\ny\n\\]"));
    }
};

TEST(Postprocess, PlaceholdersComeBackWithLineFeeds) {
    Tables t;
    EXPECT_EQ(postprocess_markup("A " + t.v + " B", t.verb, t.math),
              "A \\begin{verbatim}\n[a b]\n\\end{verbatim} B");  // without markers the verbatim is tidied too
    const auto markers = make_engine_markers("A B");
    const auto out = postprocess_markup("A " + t.v + " B", t.verb, t.math, &markers);
    EXPECT_EQ(markers.strip(out), "A \\begin{verbatim}\n[ a  b ]\n\\end{verbatim} B");  // verbatim left alone
    EXPECT_EQ(postprocess_markup("\\VERB{1 }", t.verb, t.math), "\\VERB{1 }");  // unknown number stays
}

TEST(Postprocess, DeletedBlockLinesAndLatexdiffBlocks) {
    Tables t;
    EXPECT_EQ(postprocess_markup("%DIFDELCMD < " + t.m, t.verb, t.math),
              "%DIFDELCMD < \\[\n%DIFDELCMD < x\n%DIFDELCMD < y\n%DIFDELCMD < \\]");
    EXPECT_EQ(postprocess_markup("\\DIFaddbegin \\DIFadd{" + t.m + "} junk\\DIFaddend rest", t.verb, t.math),
              "\\DIFaddbegin \\DIFadd{\\[\nx\ny\n\\]} \\DIFaddend rest");
    // No end command behind the group: the text is copied once, as written.
    EXPECT_EQ(postprocess_markup("\\DIFaddbegin \\DIFadd{a} b", t.verb, t.math), "\\DIFaddbegin \\DIFadd{a} b");
}

TEST(Postprocess, EscapedSymbols) {
    EXPECT_EQ(restore_escaped_symbols("\\DOLLAR 5 \\PERCENTAGE \\QLEFTBRACE\\QRIGHTBRACE \\AMPERSAND"), "\\$ 5 \\% \\{\\} \\&");
    EXPECT_EQ(restore_escaped_symbols("x\\SUBSCRIPT{\\SUPERSCRIPTNB{2}} y\\SUBSCRIPT{open"), "x_{^2} y\\SUBSCRIPT{open");
    EXPECT_EQ(restore_escaped_symbols("a\\PAR b \\PARx"), "a\n\n b \\PARx");
    EXPECT_EQ(restore_escaped_symbols("text STOP \n"), "text \n");
    EXPECT_EQ(restore_escaped_symbols("NONSTOP"), "NONSTOP");
}

TEST(Postprocess, BracketGroups) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"\\item[ \\textcolor{red}{new}   word ] x", "\\item[new word] x"},
        {"[a {b] c} d]", "[a {b] c} d]"},
        {"[unclosed and more", "[unclosed and more"},
        {"\\[ a  b \\] and [ c ]", "\\[ a  b \\] and [c]"},
        {"[ first\n\nsecond ]", "[ first\n\nsecond ]"},
        {"\\\\[ 2pt ]", "\\\\[2pt]"},
        // A blank behind a backslash is a control space and stays.
        {"\\item [texmf-dist\\ \\ ]", "\\item [texmf-dist\\ \\ ]"},
        {"[ a\\  b ]", "[a\\  b]"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_bracket_groups(c.in), c.out) << c.in;
}

TEST(Postprocess, EngineMarksLeaveOptionalArgumentsAndNothingElseChanges) {
    // {O} opens a mark, {C} closes it.
    const auto m = make_engine_markers("");
    const auto with_markers = [&](std::string s) {
        for (const auto& [token, kind] : {std::pair{"{O}", EngineMarkers::kOpenText}, {"{C}", EngineMarkers::kClose}}) {
            for (auto p = s.find(token); p != std::string::npos; p = s.find(token)) s.replace(p, 3, m.marker(kind));
        }
        return s;
    };
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        // Arguments: behind a command name (blanks and one line break between),
        // a star, "\\\\", or directly behind another argument.
        {"\\includegraphics[width={O}0.7{C}\\linewidth]{a}", "\\includegraphics[width=0.7\\linewidth]{a}"},
        {"\\item \n[ {O}new{C}   word ] x", "\\item \n[ new   word ] x"},
        {"\\section*[{O}short{C}]{Long}", "\\section*[short]{Long}"},
        {"a\\\\[{O}2pt{C}] b", "a\\\\[2pt] b"},
        {"\\begin{minipage}[{O}t{C}]{3cm}", "\\begin{minipage}[t]{3cm}"},
        {"\\opt[a [{O}b{C}] c]", "\\opt[a [b] c]"},
        {"x [a \\cmd[{O}b{C}]]", "x [a \\cmd[b]]"},
        // Text outside a mark is never changed: no squeezing, no trimming.
        {"\\item [texmf-dist\\ \\ ] and [ a  b ]", "\\item [texmf-dist\\ \\ ] and [ a  b ]"},
        // Brackets that open no argument keep their marks.
        {"the range [0, 1) and {O}new{C} (2, 3] here", "the range [0, 1) and {O}new{C} (2, 3] here"},
        {"[ {O}x{C} ]", "[ {O}x{C} ]"},
        {"\\emph{a} [{O}x{C}]", "\\emph{a} [{O}x{C}]"},
        {"\\\\item[{O}x{C}]", "\\\\item[{O}x{C}]"},
        {"\\[ {O}x{C} \\]", "\\[ {O}x{C} \\]"},
        // A group is cut by a blank line, by a "}" of an outer group, and marks
        // that cross its brackets stay.
        {"\\cmd[a\n\n{O}b{C}]", "\\cmd[a\n\n{O}b{C}]"},
        {"{\\cmd[a} {O}b{C}]", "{\\cmd[a} {O}b{C}]"},
        {"\\cmd[a {b] {O}c{C}} d]", "\\cmd[a {b] c} d]"},
        {"\\cmd[a {O}b] c{C}", "\\cmd[a {O}b] c{C}"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_bracket_groups(with_markers(c.in), &m), with_markers(c.out)) << c.in;

    // Any number of unclosed brackets: one pass, and the groups after them still found.
    std::string many;
    for (int i = 0; i < 50000; ++i) many += "\\x[";
    const auto tail = with_markers(" \\y[{O}z{C}]");
    EXPECT_EQ(clean_bracket_groups(many + tail, &m), many + " \\y[z]");
    // A cancelled pass stops; its text is not used.
    CancelCheck cancelled([] { return true; });
    EXPECT_EQ(clean_bracket_groups(many + tail, &m, &cancelled), many + tail);
}

TEST(Postprocess, UnwrapAndBraceGroups) {
    EXPECT_EQ(unwrap_command("\\DIFadd{a}\\DIFadd{b{c}}", "\\DIFadd{"), "ab{c}");
    EXPECT_EQ(unwrap_command("\\DIFadd{open", "\\DIFadd{"), "\\DIFadd{open");
    const auto g = read_brace_group("{a{b}c}d", 0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->content, "a{b}c");
    EXPECT_EQ(g->next, 7u);
}

TEST(Postprocess, MarkersAvoidTheDocumentsOwnBytes) {
    const std::string doc = "a\x1A" "b";
    const auto m = make_engine_markers(doc);
    EXPECT_EQ(doc.find(m.lead), std::string::npos);
}

}  // namespace
