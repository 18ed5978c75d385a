/*
 * Checks the character classes and the lower-casing of `quarn::unicode` on several scripts,
 * comparing each answer with a fixed one.
 */
#include "quarn_common/unicode.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, CharacterPropertiesBeyondAscii) {
    struct Case {
        char32_t c;
        bool alphabetic;
        bool alphanumeric;
    };
    // The Arabic digit counts as alphanumeric but not alphabetic, like '7'; a combining accent on
    // its own is neither.
    const Case cases[] = {
        {U'a', true, true},   {U'Z', true, true},    {U'7', false, true},   {U' ', false, false},
        {U'-', false, false}, {U'é', true, true},    {U'Ж', true, true},    {U'中', true, true},
        {U'٣', false, true},  {U'。', false, false}, {U'😀', false, false}, {U'\u0301', false, false},
    };
    for (const Case& c : cases) {
        // The cast prints the code point as a number in a failure message.
        EXPECT_EQ(quarn::unicode::is_alphabetic(c.c), c.alphabetic) << static_cast<unsigned>(c.c);
        EXPECT_EQ(quarn::unicode::is_alphanumeric(c.c), c.alphanumeric) << static_cast<unsigned>(c.c);
    }
}

TEST(Unicode, LowerCaseWithTheRootLocalesFullMapping) {
    EXPECT_EQ(quarn::unicode::to_lower(""), "");
    EXPECT_EQ(quarn::unicode::to_lower("Noto Serif CJK SC"), "noto serif cjk sc");
    EXPECT_EQ(quarn::unicode::to_lower("ÉCOLE Ωμέγα ЖУРНАЛ"), "école ωμέγα журнал");
    // Not Turkish: dotted capital I becomes i with a combining dot.
    EXPECT_EQ(quarn::unicode::to_lower("İ"), "i\u0307");
    // Characters without case come back unchanged.
    EXPECT_EQ(quarn::unicode::to_lower("思源宋体 Bold"), "思源宋体 bold");
}

}  // namespace
