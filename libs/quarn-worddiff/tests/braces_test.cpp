// Where a brace group ends, as TeX reads the braces.

#include "quarn_worddiff/assemble.hpp"
#include "quarn_worddiff/braces.hpp"
#include "quarn_worddiff/extract.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using namespace quarn::worddiff;

namespace {

constexpr auto kNone = std::string_view::npos;

TEST(BraceGroupEnd, ReadsEscapesCommentsAndLimitsAsTexDoes) {
    const struct {
        std::string_view text;
        std::size_t open;
        std::size_t limit;
        std::optional<std::size_t> end;  // behind the closing brace
    } cases[] = {
        {"{a}", 0, kNone, 3},
        {"x{a{b}c}d", 1, kNone, 8},
        // An escaped brace is a character, not a group brace.
        {"{a\\}b}", 0, kNone, 6},
        {"{a\\{b}", 0, kNone, 6},
        {"{\\{}", 0, kNone, 4},
        // An escaped backslash leaves the brace behind it a group brace.
        {"{a\\\\}b}", 0, kNone, 5},
        {"{a\\\\{b}}", 0, kNone, 8},
        {"{\\\\\\}}", 0, kNone, 6},
        // A control word's letters do not hide a brace.
        {"{\\emph{x}}", 0, kNone, 10},
        // "%" is read as itself: comments are gone before the marking runs,
        // and a URL argument holds "%" as a character.
        {"{50%}", 0, kNone, 5},
        // Unbalanced: no end.
        {"{a{b}", 0, kNone, std::nullopt},
        {"{a\\}", 0, kNone, std::nullopt},
        {"{a\\", 0, kNone, std::nullopt},
        // Not a brace, or past the text.
        {"a{b}", 0, kNone, std::nullopt},
        {"{}", 2, kNone, std::nullopt},
        {"", 0, kNone, std::nullopt},
        // The group must close before the limit.
        {"{ab}", 0, 4, 4},
        {"{ab}", 0, 3, std::nullopt},
        {"{ab}", 0, 0, std::nullopt},
        {"{a}{b}", 3, 6, 6},
        {"{a}", 0, 100, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(brace_group_end(c.text, c.open, c.limit), c.end) << c.text << " at " << c.open << " limit " << c.limit;
    }
}

// The callers that kept their own scan read the same braces.
TEST(BraceGroupEnd, CallersReadTheSameBraces) {
    const struct {
        std::string_view text;
        std::optional<std::size_t> first_end;  // first_brace_group_end
    } cases[] = {
        {"\\section{a \\} b}x", 16},
        {"\\begin{a\\{}x", 11},
        {"\\section{a \\\\}b}", 14},
        {"x{a{b}", 6},  // never closes: the text's end
        {"x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_brace_group_end(c.text), c.first_end) << c.text;
        const auto open = c.text.find('{');
        if (open == std::string_view::npos) continue;
        const auto end = brace_group_end(c.text, open);
        EXPECT_EQ(find_matching_brace(c.text, open), end ? std::optional(*end - 1) : std::nullopt) << c.text;
    }
}

}  // namespace
