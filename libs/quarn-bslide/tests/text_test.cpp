/*
 * Pins how split_lines cuts text: a final line break adds no empty line, and CRLF counts as one.
 */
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
