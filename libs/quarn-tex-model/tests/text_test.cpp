/*
 * Checks how the text helpers treat broken UTF-8 and offsets past the end.
 */
#include "quarn_tex_model/text.hpp"

#include <gtest/gtest.h>

using namespace quarn;
using namespace quarn::tex_model;

namespace {

TEST(Utf8, InvalidBytesCountAsSingleCharacters) {
    const std::string s = "a\xFF\xE4\xB8\xAD\xE4\xB8";  // a, bad byte, 中, a cut character
    // The cut character counts once per byte: a, FF, 中, E4 and B8 make five.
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
