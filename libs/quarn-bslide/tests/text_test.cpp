#include "quarn_bslide/text.hpp"

#include <gtest/gtest.h>

using namespace quarn::bslide;

TEST(DeckText, SplitLines) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_lines(""), V{});
    EXPECT_EQ(split_lines("\n"), V{""});
    EXPECT_EQ(split_lines("a\r\nb\n\nc"), (V{"a", "b", "", "c"}));
    EXPECT_EQ(split_lines("a\rb\r"), V{"a\rb\r"});  // CR alone ends no line
}

TEST(DeckText, TrimUnicodeWhiteSpace) {
    EXPECT_EQ(trim(" \t\u00a0\u3000x y\u2029\u0085\n"), "x y");
    EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero width space is not White_Space
    EXPECT_EQ(trim("\xEF\xBB\xBF---"), "\xEF\xBB\xBF---");
    // Invalid bytes are never white space and never read past.
    EXPECT_EQ(trim("\xE3\x80 x \xE3"), "\xE3\x80 x \xE3");
    EXPECT_EQ(trim("   "), "");
}
