#include "quarn_tex_preprocess/postprocess.hpp"

#include <gtest/gtest.h>

using namespace quarn::diff;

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
    };
    for (const auto& c : cases) EXPECT_EQ(clean_bracket_groups(c.in), c.out) << c.in;
    // Engine marks wholly inside a group are removed; others stay.
    const auto m = make_engine_markers("");
    const auto open = m.marker(EngineMarkers::kOpenText), close = m.marker(EngineMarkers::kClose);
    EXPECT_EQ(clean_bracket_groups("[ " + open + "x" + close + " ]", &m), "[x]");
    EXPECT_EQ(clean_bracket_groups("[a " + open + "b] c" + close, &m), "[a " + open + "b]" + " c" + close);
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
