/*
 * Checks the parser that cuts LaTeX diff output into match, insert and delete blocks, each split
 * into segments. Table-driven cases state an input and its expected blocks, and one parameterized
 * test runs three routes over the same input: the parser, the counting walk and the direct JSON
 * writer. The small builders at the top keep the table short by filling in the segments of plain
 * blocks. Later tests cover what the table leaves out: control characters and invalid UTF-8 in
 * JSON, the literal key order, and the low-level scanning helpers with their byte offsets.
 */
#include "quarn_diff_output/parser.hpp"

#include <gtest/gtest.h>

using namespace quarn::diff_output;

namespace {

using K = DifBlockKind;
using S = DifSegmentKind;

DifBlock block(K kind, std::string text, std::vector<DifSegment> segments) {
    // The aggregate is filled in member order, text, segments, kind, which differs from this
    // function's parameter order. Reordering the members of DifBlock means changing this line too.
    return DifBlock{std::move(text), std::move(segments), kind};
}
// Unmarked text: the block's text is repeated as its single Normal segment.
DifBlock match(std::string text) { return block(K::Match, text, {{text, S::Normal}}); }
// A coloured span is expected as an Insert block whose text is only the inner content. For
// \textcolor{red}{new} both the block text and its one Added segment are "new", without the
// command or braces.
DifBlock span(std::string text) { return block(K::Insert, text, {{text, S::Added}}); }

// Wraps a body so that the parser sees a preamble, a body and a tail. The preamble becomes the
// first block, while \begin{document}, \end{document} and the final newline appear in no block.
std::string doc(std::string body) { return "\\documentclass{article}\n\\begin{document}" + body + "\\end{document}\n"; }

// The command's answer as it was first made: the JSON value, printed as the bridge prints it.
std::string printed_json(std::string_view text) {
    // The arguments ask for compact output with non-ASCII characters left unescaped. The replace
    // handler is needed for the invalid UTF-8 inputs below: under the library's default strict
    // handler, dump would throw instead of writing U+FFFD.
    return dif_blocks_to_json(parse_dif_output(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

struct Case {
    const char* name;
    std::string input;
    // Blocks in document order; equality covers kind, text and segments, so a wrong split fails
    // even when the joined text is right.
    std::vector<DifBlock> expected;
};

class ParseCases : public ::testing::TestWithParam<Case> {};

TEST_P(ParseCases, Blocks) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_dif_output(c.input), c.expected);
    // The counting walk agrees with the parser.
    auto counts = count_dif_blocks(c.input);
    std::size_t ins = 0, del = 0, mat = 0;
    // The conditional yields one of the three counters itself, so the increment lands on it; a
    // kind that is neither Insert nor Delete counts as a match. For delete_region_single_piece
    // this gives ins 0, del 1, mat 1, the match being the preamble.
    for (const auto& b : c.expected) (b.kind == K::Insert ? ins : b.kind == K::Delete ? del : mat)++;
    EXPECT_EQ(counts.insert, ins);
    EXPECT_EQ(counts.remove, del);
    EXPECT_EQ(counts.match, mat);
    // The answer written as text is the printed JSON form, byte for byte.
    EXPECT_EQ(dif_blocks_json_text(c.input), printed_json(c.input));
}

// Must stay equal to what doc() puts before \begin{document}, newline included, because cases
// built with doc() expect it as their first block.
const std::string kPre = "\\documentclass{article}\n";

// Each case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores. Two empty inputs differ on purpose: an empty colour span leaves no block and
// its neighbours join, "a" and "b" giving one match "ab", whereas an empty add region still gives
// an Insert block with one empty Normal segment. Region blocks drop their outer markers but keep
// the inner markup in their text; only the segments are stripped of it.
INSTANTIATE_TEST_SUITE_P(
    DifParser, ParseCases,
    ::testing::Values(
        Case{"empty", "", {}},
        Case{"no_markup_with_preamble", doc("\nplain text\n"), {match(kPre), match("\nplain text\n")}},
        Case{"no_begin_document", "just text, \\textbf{bold}", {match("just text, \\textbf{bold}")}},
        Case{"tail_belongs_to_no_block", "\\begin{document}x\\end{document}\\end{document} tail", {match("x\\end{document}")}},
        Case{"red_span_mid_paragraph", doc("One \\textcolor{red}{new} word."),
             {match(kPre), match("One "), span("new"), match(" word.")}},
        Case{"blue_span_and_blanks_between_groups", doc("a\\textcolor {blue}\n {b}c"),
             {match(kPre), match("a"), span("b"), match("c")}},
        Case{"empty_span_vanishes", doc("a\\textcolor{red}{}b"), {match(kPre), match("ab")}},
        Case{"textcolor_without_second_group", doc("a\\textcolor{red} b"), {match(kPre), match("a\\textcolor{red} b")}},
        Case{"comment_inside_span", doc("\\textcolor{red}{a % } not closing\nb}"),
             {match(kPre), span("a % } not closing\nb")}},
        Case{"escaped_brace_inside_span", doc("\\textcolor{red}{a\\}b}"), {match(kPre), span("a\\}b")}},
        Case{"delete_region_single_piece", doc("\\DIFdelbegin\\DIFdel{old}\\DIFdelend"),
             {match(kPre), block(K::Delete, "\\DIFdel{old}", {{"old", S::Deleted}})}},
        Case{"delete_region_blank_before_piece", doc("\\DIFdelbegin \\DIFdel{old}\\DIFdelend"),
             {match(kPre), block(K::Delete, " \\DIFdel{old}", {{" ", S::Normal}, {"old", S::Deleted}})}},
        Case{"add_region_unclosed_runs_to_body_end", doc("a\\DIFaddbegin \\DIFadd{x} y"),
             {match(kPre), match("a"),
              block(K::Insert, " \\DIFadd{x} y", {{" ", S::Normal}, {"x", S::Added}, {" y", S::Normal}})}},
        Case{"empty_region", doc("\\DIFaddbegin\\DIFaddend"), {match(kPre), block(K::Insert, "", {{"", S::Normal}})}},
        Case{"adjacent_pieces_merge", doc("\\DIFaddbegin\\DIFadd{a}\\DIFadd{b} \\DIFadd{c}\\DIFaddend"),
             {match(kPre), block(K::Insert, "\\DIFadd{a}\\DIFadd{b} \\DIFadd{c}",
                                 {{"ab", S::Added}, {" ", S::Normal}, {"c", S::Added}})}},
        Case{"marker_suffixes", doc("x\\DIFaddbeginFL y\\DIFaddendFL z\\DIFdelbegindisplaymath w\\DIFdelenddisplay"),
             {match(kPre), match("x"), block(K::Insert, " y", {{" y", S::Normal}}), match(" z"),
              block(K::Delete, " w", {{" w", S::Normal}})}},
        Case{"nested_add_regions", doc("\\DIFaddbegin a\\DIFaddbegin b\\DIFaddend c\\DIFaddend d"),
             {match(kPre), block(K::Insert, " a\\DIFaddbegin b\\DIFaddend c", {{" a\\DIFaddbegin b\\DIFaddend c", S::Normal}}),
              match(" d")}},
        Case{"modify_region_is_insert", doc("\\DIFmodbegin \\DIFdel{a}\\DIFadd{b}\\DIFmodend"),
             {match(kPre), block(K::Insert, " \\DIFdel{a}\\DIFadd{b}",
                                 {{" ", S::Normal}, {"a", S::Deleted}, {"b", S::Added}})}},
        Case{"rgb_model_span_in_heading", doc("\\section{\\textcolor[RGB]{255,0,0}{New}}"),
             {match(kPre), match("\\section{"), span("New"), match("}")}},
        Case{"heading_colour_without_letters", doc("\\section{\\textcolor{255000000}{New}}"),
             {match(kPre), match("\\section{"), span("New"), match("}")}},
        Case{"own_colour_with_a_model_is_text", doc("a \\textcolor[rgb]{0,0,1}{b} \\textcolor[RGB]{0,0,255}{c}"),
             {match(kPre), match("a \\textcolor[rgb]{0,0,1}{b} \\textcolor[RGB]{0,0,255}{c}")}},
        Case{"group_form", doc("a \\begingroup\\color{red}\\begin{table}x\\end{table}\\color{black}\\endgroup b"),
             {match(kPre), match("a "), span("\\begin{table}x\\end{table}"), match(" b")}},
        Case{"group_form_nested_and_after_verbatim",
             doc("\\begingroup\\color{red}x\\begingroup\\color{red}y\\color{black}\\endgroup\\color{black}\\endgroup"
                 "\\begingroup\\color{red}\\begin{Verbatim}\n}\n\\end{Verbatim}\n\\color{black}\\endgroup"),
             {match(kPre), span("x\\begingroup\\color{red}y\\color{black}\\endgroup"),
              span("\\begin{Verbatim}\n}\n\\end{Verbatim}\n")}},
        Case{"group_form_with_its_empty_group", doc("Write the \\begingroup\\color{red}|x|\\color{black}\\endgroup{} command"),
             {match(kPre), match("Write the "), span("|x|"), match(" command")}},
        Case{"group_form_keeping_the_skip",
             doc("\\end{itemize}\n\\DIFholdskip\\begingroup\\color{red}\\DIFputskip\\begin{itemize}\\item x\\end{itemize}\n"
                 "\\DIFholdskip\\color{black}\\endgroup\\DIFputskip\n\\section{S}"),
             {match(kPre), match("\\end{itemize}\n"), span("\\begin{itemize}\\item x\\end{itemize}\n"),
              match("\n\\section{S}")}},
        Case{"group_form_behind_a_chinese_blank",
             doc("选项{} \\begingroup\\color{red}\\verb|x|\\color{black}\\endgroup{} 可以 {} \\textcolor{red}{y}"),
             {match(kPre), match("选项 "), span("\\verb|x|"), match(" 可以 {} "), span("y")}},
        Case{"empty_group_in_front_of_a_mark", doc("ran on \\GPUs{}\\textcolor{red}{. Then} it"),
             {match(kPre), match("ran on \\GPUs"), span(". Then"), match(" it")}},
        Case{"group_form_unclosed_is_text", doc("\\begingroup\\color{red}x"),
             {match(kPre), match("\\begingroup\\color{red}x")}},
        Case{"non_ascii_text", doc("变更前 \\textcolor{red}{新增} 之后"), {match(kPre), match("变更前 "), span("新增"), match(" 之后")}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(DifParser, JsonTextEscapesAsTheJsonLibraryPrints) {
    // Bytes 0x00 to 0x1F, which JSON must escape, plus 0x7F, which lies just outside that range.
    // They are appended one by one because a string built from a plain literal would stop at the
    // zero byte.
    const std::string controls = [] {
        std::string t;
        for (int c = 0; c < 0x20; ++c) t += static_cast<char>(c);
        return t + "\x7f";
    }();
    // The literal after \x80 is split because a following "b" would be read as another hex digit.
    // The cut sequence \xe4\xb8 ends its span, so the writer meets a text that stops in the middle
    // of a character.
    const std::string cases[] = {
        doc("quote \" backslash \\ slash / \\textcolor{red}{tab\there\r\n}" + controls),
        doc("\\DIFaddbegin \\DIFadd{\"q\"}" + controls + "\\DIFaddend"),
        // Not UTF-8: a stray continuation byte, a cut sequence, an overlong
        // form, a surrogate, a code point beyond U+10FFFF.
        doc("a\x80" "b \\textcolor{red}{\xe4\xb8} \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xff" " end"),
        std::string("\xe6\x96\x87\\begin{document}\xF0\x9F\x98\x80\\DIFdelbegin\\DIFdel{\xe2\x82}\\DIFdelend"),
        "",
    };
    for (const auto& input : cases) EXPECT_EQ(dif_blocks_json_text(input), printed_json(input)) << input;
}

TEST(DifParser, JsonFormHasItsKeysInOrder) {
    const auto blocks = parse_dif_output(doc("A \\textcolor{red}{B}\\DIFdelbegin \\DIFdel{C}\\DIFdelend"));
    // The expected text is spelled out because the other JSON tests only compare two writers with
    // each other and would miss both changing alike. Blocks print kind, text, segments; segments
    // print text, then kind. The blank after \DIFdelbegin stays in the block and forms its own
    // normal segment.
    EXPECT_EQ(dif_blocks_to_json(blocks).dump(),
              R"([{"kind":"match","text":"\\documentclass{article}\n","segments":[{"text":"\\documentclass{article}\n","kind":"normal"}]},)"
              R"({"kind":"match","text":"A ","segments":[{"text":"A ","kind":"normal"}]},)"
              R"({"kind":"insert","text":"B","segments":[{"text":"B","kind":"added"}]},)"
              R"({"kind":"delete","text":" \\DIFdel{C}","segments":[{"text":" ","kind":"normal"},{"text":"C","kind":"deleted"}]}])");
}

TEST(DifParser, Helpers) {
    // The last \end{document} wins, and the result is the offset of its backslash: 1 for "a", 14
    // for the first command and 1 for "b" make 16.
    EXPECT_EQ(find_body_end("a\\end{document}b\\end{document}c"), 16u);
    EXPECT_EQ(find_body_end("no end"), std::nullopt);
    EXPECT_TRUE(starts_with_command("\\DIFadd", 0, "DIFadd"));
    // The text ends before the name does, which must answer false rather than read past the end.
    EXPECT_FALSE(starts_with_command("\\DIFad", 0, "DIFadd"));
    EXPECT_FALSE(starts_with_command("DIFadd", 0, "DIFadd"));
    // The count leaves out the leading backslash: 11 for DIFaddbegin plus 2 for the suffix FL.
    // Zero means that the marker is not there.
    EXPECT_EQ(match_dif_marker("\\DIFaddbeginFL", 0, "DIFaddbegin"), 13u);
    EXPECT_EQ(match_dif_marker("\\DIFaddenddisplaymath", 0, "DIFaddend"), 20u);
    EXPECT_EQ(match_dif_marker("\\DIFaddbegin", 0, "DIFdelbegin"), 0u);
    // The answer is the index of the closing brace that balances the one at the start, here 6,
    // past the nested pair at 2 and 4.
    EXPECT_EQ(match_group_end("{a{b}c}", 0), 6u);
    EXPECT_EQ(match_group_end("{a\\}", 0), std::nullopt);
    // A percent sign hides the rest of its line, so the brace at 3 is skipped and the one after
    // the newline, at 5, closes the group. Without a further line the group stays open, as the
    // next check shows.
    EXPECT_EQ(match_group_end("{a%}\n}", 0), 5u);
    EXPECT_EQ(match_group_end("{a%}", 0), std::nullopt);
    // The given position must hold the opening brace; the function does not search ahead for one.
    EXPECT_EQ(match_group_end("x{}", 0), std::nullopt);
    std::vector<DifSegment> segs;
    // Empty text adds no segment, and text of the same kind as the last segment is appended to it,
    // so four calls leave two segments.
    push_segment(segs, "", S::Added);
    push_segment(segs, "a", S::Added);
    push_segment(segs, "b", S::Added);
    push_segment(segs, "c", S::Normal);
    EXPECT_EQ(segs, (std::vector<DifSegment>{{"ab", S::Added}, {"c", S::Normal}}));
}

}  // namespace
