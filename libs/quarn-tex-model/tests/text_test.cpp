#include "quarn_tex_model/text.hpp"

#include <gtest/gtest.h>

using namespace quarn::diff;

namespace {

TEST(WhiteSpace, FollowsTheUnicodeProperty) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u00A0', U'\u1680', U'\u2000',
                       U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'a', U'_', U'\u200B', U'\uFEFF', U'\u4E2D', U'\u0000'}) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
    }
}

TEST(WhiteSpace, TrimsUnicodeBlanksAtBothEnds) {
    const std::string nbsp = "\u00A0", ideo = "\u3000";
    EXPECT_EQ(trim_white_space(ideo + " a b\t" + nbsp + "\r\n"), "a b");
    EXPECT_EQ(trim_white_space_start(nbsp + "x "), "x ");
    EXPECT_EQ(trim_white_space_end(" x" + ideo), " x");
    EXPECT_TRUE(is_blank_text(nbsp + "\n" + ideo));
    EXPECT_FALSE(is_blank_text(nbsp + "\u4E2D"));
    EXPECT_EQ(trim_white_space("\u4E2D\u6587"), "\u4E2D\u6587");
}

TEST(Utf8, InvalidBytesCountAsSingleCharacters) {
    const std::string s = "a\xFF\xE4\xB8\xAD\xE4\xB8";  // a, bad byte, 中, a cut character
    EXPECT_EQ(char_count(s), 5u);
    EXPECT_EQ(char_to_byte_offset(s, 2), 2u);
    EXPECT_EQ(char_to_byte_offset(s, 3), 5u);
    EXPECT_EQ(char_to_byte_offset(s, 99), s.size());
    EXPECT_EQ(decode_utf8_at(s, 2).cp, U'\u4E2D');
    EXPECT_EQ(decode_utf8_at(s, 5).cp, U'\uFFFD');
    EXPECT_EQ(previous_char_start(s, 5), 2u);
    EXPECT_EQ(previous_char_start(s, 7), 6u);
    EXPECT_EQ(previous_char_start(s, 2), 1u);
    EXPECT_EQ(trim_white_space_end(std::string("x\xE4\xB8 ")), "x\xE4\xB8");
}

TEST(Utf8, LineNumbers) {
    EXPECT_EQ(line_number_at("a\nb\nc", 0), 1u);
    EXPECT_EQ(line_number_at("a\nb\nc", 2), 2u);
    EXPECT_EQ(line_number_at("a\nb\nc", 99), 3u);
}

}  // namespace
