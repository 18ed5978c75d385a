/*
 * Checks how LaTeX comments leave a body before it is compared, and the small helpers around that.
 * A comment alone on its line turns into a marker line built from its words, while one behind text
 * disappears together with the blanks before it. The tests go from whole bodies to the parts:
 * finding the percent sign, making the slug, cutting by characters, and last the numbered keys and
 * the removal of their counter. Most are tables of input and expected result.
 */
#include "quarn_worddiff/engine.hpp"

#include <gtest/gtest.h>

using namespace quarn::worddiff;
using namespace quarn::tex_model;

namespace {

TEST(StripCommentLines, Table) {
    struct Case {
        std::string body, stripped;
        std::vector<std::string> lines;  // comment_lines with keep_marks
    };
    // The slug in a marker line stops at 30 characters: "abcdefghij_abcdefghij_abcdefgh" is
    // 10+1+10+1+8. A line that loses a comment ends in a bare "\n" even if it had "\r\n", while
    // lines without one keep their ending. Trailing comments are not listed in lines.
    const Case cases[] = {
        {"  % Note: fix this\n", "COMMENTMARKNote_fix_this\n", {"  % Note: fix this"}},
        {"a \\% b\n", "a \\% b\n", {}},
        {"a \\\\% c\n", "a \\\\\n", {}},
        {"text % c\r\n", "text\n", {}},
        {"line\r\nnext\r\n", "line\r\nnext\r\n", {}},
        {"%%%\n", "COMMENTMARK\n", {"%%%"}},
        {"x % y", "x", {}},
        {"\t%tab\r\n", "COMMENTMARKtab\n", {"\t%tab"}},
        {"% 中文注释\n% 另一条\n", "COMMENTMARK\nCOMMENTMARK\n", {"% 中文注释", "% 另一条"}},
        {"% abcdefghij abcdefghij abcdefghij abcdefghij\n", "COMMENTMARKabcdefghij_abcdefghij_abcdefgh\n",
         {"% abcdefghij abcdefghij abcdefghij abcdefghij"}},
        {"\u3000%wide\n", "COMMENTMARKwide\n", {"\u3000%wide"}},
        {"a\u00A0% b\n", "a\n", {}},
        {"", "", {}},
        {"\n\n", "\n\n", {}},
    };
    for (const auto& c : cases) {
        const auto kept = strip_comment_lines(c.body, true);
        EXPECT_EQ(kept.text, c.stripped) << c.body;
        EXPECT_EQ(kept.comment_lines, c.lines) << c.body;
        // The old side gets the same marker lines, so equal bodies stay equal.
        const auto plain = strip_comment_lines(c.body, false);
        EXPECT_EQ(plain.text, c.stripped) << c.body;
        EXPECT_TRUE(plain.comment_lines.empty());
        EXPECT_TRUE(plain.comments.empty());
    }
}

TEST(StripCommentLines, RecordsWhereEveryCommentStoodAndWhereItsTraceIs) {
    const std::string body = "Intro % why\r\n  % 引言\n\\% kept\n% 方法\nend";
    const auto s = strip_comment_lines(body, true);
    EXPECT_EQ(s.text, "Intro\nCOMMENTMARK\n\\% kept\nCOMMENTMARK\nend");
    // The checks below index comments 0 to 2, so a wrong count must stop the test here.
    ASSERT_EQ(s.comments.size(), 3u);
    const auto& t = s.comments[0];
    EXPECT_EQ(t.kind, CommentKind::trailing);
    EXPECT_EQ(t.text, " % why");
    EXPECT_EQ(body.substr(t.source_start, t.source_end - t.source_start), t.text);
    // A trailing comment leaves nothing behind, so its range in the stripped text is empty and
    // sits right behind the five letters of "Intro".
    EXPECT_EQ(t.text_start, 5u);
    EXPECT_EQ(t.text_end, 5u);
    for (std::size_t k = 1; k < 3; ++k) {
        const auto& c = s.comments[k];
        EXPECT_EQ(c.kind, CommentKind::whole_line);
        EXPECT_EQ(body.substr(c.source_start, c.source_end - c.source_start), c.text);
        EXPECT_EQ(s.text.substr(c.text_start, c.text_end - c.text_start), "COMMENTMARK");
    }
    // Two Chinese comments share the empty slug, yet each keeps its own text and place.
    EXPECT_EQ(s.comments[1].text, "  % 引言");
    EXPECT_EQ(s.comments[2].text, "% 方法");
    EXPECT_LT(s.comments[1].text_start, s.comments[2].text_start);
}

TEST(FindCommentStart, CountsBackslashesBeforeThePercentSign) {
    EXPECT_EQ(find_comment_start("abc"), std::nullopt);
    EXPECT_EQ(find_comment_start("%"), 0u);
    EXPECT_EQ(find_comment_start("a\\%b"), std::nullopt);
    EXPECT_EQ(find_comment_start("a\\\\%b"), 3u);
    // Three backslashes are an escaped backslash and an escaped percent sign, so the sign at 4 is
    // skipped and the one at 6 starts the comment.
    EXPECT_EQ(find_comment_start("a\\\\\\%b%c"), 6u);
    // An address is read with "%" as an ordinary character, up to its closing brace on the line.
    EXPECT_EQ(find_comment_start("see \\url{a%20b} now % c"), 20u);
    // Only the first argument is an address: the sign at 7 is passed over, the one at 12 in the
    // link text counts.
    EXPECT_EQ(find_comment_start("\\href{x%y}{t%z}"), 12u);
    EXPECT_EQ(find_comment_start("\\url{a%20b"), 6u);  // not closed on the line
    EXPECT_EQ(find_comment_start("\\x%"), 2u);
}

// Runs of blanks, hyphens, slashes and underscores give one underscore, none is left at either
// end, and other punctuation, tabs and non-ASCII letters drop out.
TEST(CommentSlug, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"% Section 2.1: über-Note", "Section_21_ber_Note"},
        {"%%%", ""},
        {"a__b", "a_b"},
        {"--x--", "x"},
        {"tab\there", "tabhere"},
        {"a, b/c", "a_b_c"},
        {"中文 text", "text"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(comment_slug(in), out) << in;
}

TEST(TakeChars, CountsCharactersNotBytes) {
    const std::string slug45(45, 'x');
    EXPECT_EQ(take_chars(slug45, 30), std::string(30, 'x'));
    EXPECT_EQ(take_chars("中文字", 2), "中文");
    EXPECT_EQ(take_chars("ab", 30), "ab");
    EXPECT_EQ(take_chars("", 3), "");
}

TEST(ProtectedKey, CountsPerNameWithoutStars) {
    KeyCounters counters;
    EXPECT_EQ(protected_key(counters, "figure"), "figure001");
    EXPECT_EQ(protected_key(counters, "figure*"), "figure002");
    EXPECT_EQ(protected_key(counters, "table"), "table001");
    EXPECT_EQ(protected_key(counters, "figure"), "figure003");
    // Moves the shared counter so the next key needs four digits; three is a minimum width, not a
    // limit.
    counters["figure"] = 999;
    EXPECT_EQ(protected_key(counters, "figure**"), "figure1000");
}

TEST(StripKeyCounter, RemovesThreeTrailingDigits) {
    EXPECT_EQ(strip_key_counter("figure001"), "figure");
    // Exactly three digits go, so the first digit of a four-digit counter stays in the name.
    EXPECT_EQ(strip_key_counter("figure1000"), "figure1");
    EXPECT_EQ(strip_key_counter("citea"), "citea");
    EXPECT_EQ(strip_key_counter("12"), "12");
    EXPECT_EQ(strip_key_counter("123"), "");
}

}  // namespace
