/*
 * Pins down how the text helpers treat UTF-8, white space and escaping, mostly through tables of
 * input and expected result. Broken bytes run through many of the cases: they are replaced when
 * text is rendered, kept when it is trimmed or split, and reported with their position by the
 * error finder. Several helpers answer the same question in different ways, so some tests hold
 * them against each other, one of them over every code point.
 */
#include "quarn_common/text.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace {

struct LossyCase {
    std::string in;
    std::string out;
};

TEST(LossyUtf8, ReplacesEachBrokenCharacterOnce) {
    const std::string R = "\xEF\xBF\xBD";
    const LossyCase cases[] = {
        {"plain", "plain"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
        {"a\xFFz", "a" + R + "z"},
        {"\xE4\xB8", R},                       // a character cut at the end of a line
        {"\xE4\xB8z", R + "z"},                // cut in the middle
        {"\xC0\xAF", R + R},                   // overlong form
        {"\xED\xA0\x80", R + R + R},           // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quarn::lossy_utf8(c.in), c.out) << c.in;
        // Valid input must come back unchanged and broken input must differ, so comparing the two
        // columns also gives the expected validity.
        EXPECT_EQ(quarn::is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the b
    // would be read as part of \xFF.
    std::filesystem::path p("/tmp/a\xFF" "b.tex");
    EXPECT_EQ(quarn::path_text(p), "/tmp/a\xEF\xBF\xBD" "b.tex");
}

}  // namespace

namespace {

TEST(FindUtf8Error, ReportsIndexLengthAndTruncation) {
    EXPECT_FALSE(quarn::find_utf8_error("ok \xE4\xB8\xAD").has_value());
    struct Case {
        std::string in;
        std::size_t index, length;
        bool incomplete;
    };
    // The length counts the well-formed start of the broken sequence, or 1 for a byte that can
    // start nothing. E4 announces three bytes: with E4 B8 at the end of the text, more input could
    // complete it, so it is incomplete; with z next, nothing can.
    const Case cases[] = {
        {"ab\xFF", 2, 1, false},
        {"a\xE4\xB8", 1, 2, true},
        {"a\xE4\xB8z", 1, 2, false},
        {"\xC0\xAF", 0, 1, false},
    };
    for (const auto& c : cases) {
        auto e = quarn::find_utf8_error(c.in);
        ASSERT_TRUE(e.has_value()) << c.in;
        EXPECT_EQ(e->index, c.index) << c.in;
        EXPECT_EQ(e->valid_length, c.length) << c.in;
        EXPECT_EQ(e->incomplete, c.incomplete) << c.in;
    }
}

}  // namespace

TEST(MarkupEscape, ReplacesTheFiveSpecialCharactersOnly) {
    EXPECT_EQ(quarn::markup_escape(R"(<a href="x">Tom & 'Jerry'</a> 页面)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt; 页面");
    EXPECT_EQ(quarn::markup_escape(""), "");
}

TEST(AsciiLowercase, LowersOnlyAsciiLetters) {
    EXPECT_EQ(quarn::ascii_lowercase("Ctex-THESIS_2 Äb 页面"), "ctex-thesis_2 Äb 页面");
    // The explicit length 3 carries the text past its NUL, where a plain literal would end after
    // the A.
    EXPECT_EQ(quarn::ascii_lowercase(std::string_view("A\0Z", 3)), std::string("a\0z", 3));
}

TEST(DebugQuote, EscapesQuotesControlsAndBrokenBytes) {
    EXPECT_EQ(quarn::debug_list({}), "[]");
    EXPECT_EQ(quarn::debug_list({"info", "--list"}), R"(["info", "--list"])");
    EXPECT_EQ(quarn::debug_list({"a\"b\\c", "x\ny\t\x01", "\xff"}), "[\"a\\\"b\\\\c\", \"x\\ny\\t\\u{1}\", \"\xEF\xBF\xBD\"]");
}

TEST(WhiteSpace, TrimFollowsTheProperty) {
    EXPECT_EQ(quarn::trim_white_space(" \t\r\n x y \v\f"), "x y");
    // NBSP, ideographic space, en quad, line separator, NEL at the ends.
    EXPECT_EQ(quarn::trim_white_space("\xC2\xA0\xE3\x80\x80" "0.3.0\xE2\x80\x80\xE2\x80\xA8\xC2\x85"), "0.3.0");
    // Zero-width space and BOM are not White_Space; broken bytes are kept.
    EXPECT_EQ(quarn::trim_white_space("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
    // A0 without its lead byte C2 is a stray byte, not a no-break space, and a C2 at the end has
    // nothing to complete it, so both stay.
    EXPECT_EQ(quarn::trim_white_space("\xA0x\xC2"), "\xA0x\xC2");
    EXPECT_EQ(quarn::trim_white_space("   "), "");
}

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(quarn::is_white_space(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'a', U'_', U'\u200B', U'\uFEFF', U'\u4E2D', U'\u0000'}) {
        EXPECT_FALSE(quarn::is_white_space(c)) << static_cast<unsigned>(c);
    }
}

TEST(WhiteSpace, TrimsUnicodeBlanksAtBothEnds) {
    const std::string nbsp = "\u00A0", ideo = "\u3000";
    EXPECT_EQ(quarn::trim_white_space(ideo + " a b\t" + nbsp + "\r\n"), "a b");
    EXPECT_EQ(quarn::trim_white_space_start(nbsp + "x "), "x ");
    EXPECT_EQ(quarn::trim_white_space_end(" x" + ideo), " x");
    EXPECT_TRUE(quarn::is_blank_text(nbsp + "\n" + ideo));
    EXPECT_FALSE(quarn::is_blank_text(nbsp + "\u4E2D"));
    EXPECT_EQ(quarn::trim_white_space("\u4E2D\u6587"), "\u4E2D\u6587");
}

TEST(WhiteSpace, TrimKeepsZeroWidthAndBrokenBytes) {
    EXPECT_EQ(quarn::trim_white_space(" \t\u00a0\u3000x y\u2029\u0085\n"), "x y");
    EXPECT_EQ(quarn::trim_white_space("\u200bx"), "\u200bx");  // zero width space is not White_Space
    EXPECT_EQ(quarn::trim_white_space("\xEF\xBB\xBF---"), "\xEF\xBB\xBF---");
    // Invalid bytes are never white space and never read past.
    EXPECT_EQ(quarn::trim_white_space("\xE3\x80 x \xE3"), "\xE3\x80 x \xE3");
    EXPECT_EQ(quarn::trim_white_space("   "), "");
}

TEST(WhiteSpace, EveryFormAgreesWithTheProperty) {
    const RE2 one_space(QUARN_RE_WHITE_SPACE);
    int spaces = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form, so the round trip below
        // cannot hold for them.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string s;
        quarn::append_utf8(s, c);
        const auto d = quarn::decode_utf8_at(s, 0);
        ASSERT_EQ(d.cp, c);
        ASSERT_EQ(d.len, s.size());
        const bool ws = quarn::is_white_space(c);
        spaces += ws;
        // The answer is the byte length of the white space at that position, 0 for none: 1 for a
        // blank, 3 for U+3000.
        ASSERT_EQ(quarn::white_space_at(s, 0), ws ? s.size() : 0u) << std::hex << static_cast<unsigned>(c);
        // Checked in one direction, since a lead byte is shared: E3 starts U+3000 but also U+3042.
        // The first-byte test may let others through, but must not reject real white space.
        if (ws) {
            ASSERT_TRUE(quarn::may_start_white_space(static_cast<unsigned char>(s[0])));
        }
        // The pattern is compared up to a bound beyond U+3000, the highest white space; matching
        // it against all code points would cost far more time.
        if (c < 0x4000) {
            ASSERT_EQ(RE2::FullMatch(s, one_space), ws) << std::hex << static_cast<unsigned>(c);
        }
    }
    // The total catches a character wrongly added or dropped, even where the helpers agree with
    // each other.
    EXPECT_EQ(spaces, 25);
}

// One rule for bytes that are not UTF-8: scanning reads each such byte as one
// U+FFFD, rendering writes one U+FFFD per broken sequence, and neither is ever
// white space.
TEST(BrokenBytes, AreNeverWhiteSpace) {
    struct Case {
        std::string in;
        std::string trimmed;
    };
    const Case cases[] = {
        {"\xC2 a", "\xC2 a"},                  // a lead byte before a blank is no no-break space
        {"a \xC2", "a \xC2"},
        {"\xE0\x82\xA0x", "\xE0\x82\xA0x"},    // an overlong no-break space
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // an overlong blank
        {"\xE2\x80 x", "\xE2\x80 x"},          // an en quad cut short
        {" \xFF ", "\xFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quarn::trim_white_space(c.in), c.trimmed) << c.in;
        // Each trimmed text holds at most one blank, so a blank means two words and none means
        // one. A new case with more blanks would need another count.
        EXPECT_EQ(quarn::split_white_space(c.in).size(), 1u + (c.trimmed.find(' ') != std::string::npos)) << c.in;
    }
    // E4 B8 is a three-byte character cut short, at offsets 1 and 2. Scanning steps over it one
    // byte at a time in both directions, so going back from b at 3 lands on 2, while rendering
    // turns the pair into a single U+FFFD.
    const std::string cut = "a\xE4\xB8" "b";
    EXPECT_EQ(quarn::decode_utf8_at(cut, 1).cp, U'\uFFFD');
    EXPECT_EQ(quarn::decode_utf8_at(cut, 1).len, 1u);
    EXPECT_EQ(quarn::decode_utf8_at(cut, 2).len, 1u);
    EXPECT_EQ(quarn::previous_char_start(cut, 3), 2u);
    EXPECT_EQ(quarn::lossy_utf8(cut), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(quarn::debug_quote(cut), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(WhiteSpace, SplitsIntoWords) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(quarn::split_white_space(""), V{});
    EXPECT_EQ(quarn::split_white_space(" \u3000 "), V{});
    EXPECT_EQ(quarn::split_white_space("a b\u00A0\u00A0c\n"), (V{"a", "b", "c"}));
    EXPECT_EQ(quarn::split_white_space("\u200Bx\tyz"), (V{"\u200Bx", "yz"}));
    // The result is a byte offset to the start of the white space, not a count of characters.
    EXPECT_EQ(quarn::find_white_space("ab\u2003c"), 2u);
    EXPECT_EQ(quarn::find_white_space("abc"), std::string_view::npos);
}

TEST(WhiteSpace, SameWordsWhateverTheWhiteSpaceBetween) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    // Words are compared by their bytes: E2 80 and E2 would both render as one U+FFFD, yet they
    // make different words. Blanks at the ends and the kind or number of blanks between words do
    // not count.
    const Case cases[] = {
        {"", "", true},
        {"", " \u3000\n", true},
        {"a b", " a\t\u00A0 b\n", true},
        {"\\begin{figure} x", "\\begin{figure}\u2003x", true},
        {"ab", "a b", false},
        {"a b", "a b c", false},
        {"a b c", "a b", false},
        {"a", "", false},
        {"\u200Bx", "x", false},  // a zero-width space is not white space
        {"a\xE2 b", "a\xE2\tb", true},  // a broken sequence is a character of its word
        {"a\xE2\x80 b", "a\xE2 b", false},
        {"页 码", "页\u3000码", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quarn::same_words(c.a, c.b), c.same) << quarn::debug_quote(c.a) << " / " << quarn::debug_quote(c.b);
        // The swapped call covers the case where the other text runs out of words first.
        EXPECT_EQ(quarn::same_words(c.b, c.a), c.same);
        // Splitting both texts and comparing the lists must give the same verdict, which ties
        // same_words to the splitter's idea of a word.
        EXPECT_EQ(quarn::split_white_space(c.a) == quarn::split_white_space(c.b), c.same);
    }
}

TEST(DebugQuote, ShowsNulAsBackslashZero) {
    EXPECT_EQ(quarn::debug_quote(std::string("a\0b", 3)), "\"a\\0b\"");
    // Control characters without a short escape are written as lowercase hex in braces, without
    // leading zeros; DEL counts as one of them.
    EXPECT_EQ(quarn::debug_quote("\x1b[\x7f"), "\"\\u{1b}[\\u{7f}\"");
    EXPECT_EQ(quarn::debug_quote("页'"), "\"页'\"");
}
