#include "quarn_common/text.hpp"

#include <gtest/gtest.h>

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
        EXPECT_EQ(quarn::is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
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
