/*
 * Checks how the text of a page's message is turned into a typed frame or a refusal. A good invoke
 * yields its id, command and arguments; a bad one yields a message and, where one could be read,
 * the id of the call it belongs to. The remaining cases cover the nesting bound and lone surrogate
 * escapes, which are replaced and do not cause a refusal.
 */
#include "frame.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quarn::host;

TEST(PageFrame, InvokeAndLoaded) {
    auto f = read_page_frame(R"({"t":"invoke","id":7,"cmd":"open_project","args":{"path":"/p"}})");
    ASSERT_TRUE(f);
    const auto& invoke = std::get<InvokeFrame>(*f);
    EXPECT_EQ(invoke.id, 7u);
    EXPECT_EQ(invoke.cmd, "open_project");
    EXPECT_EQ(invoke.args.dump(), R"({"path":"/p"})");
    // This id is 2^64 - 1, the largest that fits; it must arrive exactly, which a detour through a
    // double would spoil by rounding. Without args in the frame, the call still gets an object.
    auto bare = read_page_frame(R"({"t":"invoke","id":18446744073709551615,"cmd":"x"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<InvokeFrame>(*bare).id, 18446744073709551615ULL);
    EXPECT_TRUE(std::get<InvokeFrame>(*bare).args.is_object());
    EXPECT_TRUE(read_page_frame(R"({"t":"loaded"})"));
}

// The id must be written as an unsigned integer: 2.0 and 1e3 are refused despite their whole
// values, and 18446744073709551616 is one too large. Faults in cmd or args come with the id, so
// the refusal can be matched to its call. The frame nested too deeply has id 7 but is refused
// without it.
TEST(PageFrame, RefusalsNameTheCallOnlyWhenItHasAGoodId) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> id;
        const char* reason;
    } cases[] = {
        {"", std::nullopt, "not JSON"},
        {"{\"t\":", std::nullopt, "not JSON"},
        {"[]", std::nullopt, "expected an object"},
        {R"({"t":5})", std::nullopt, "`t` must be a string"},
        {R"({"t":"run"})", std::nullopt, "unknown type `run`"},
        {R"({"t":"invoke","id":"1","cmd":"x"})", std::nullopt, "`id`"},
        {R"({"t":"invoke","id":-1,"cmd":"x"})", std::nullopt, "`id`"},
        {R"({"t":"invoke","id":2.5,"cmd":"x"})", std::nullopt, "`id`"},
        {R"({"t":"invoke","id":2.0,"cmd":"x"})", std::nullopt, "`id`"},
        {R"({"t":"invoke","id":1e3,"cmd":"x"})", std::nullopt, "`id`"},
        {R"({"t":"invoke","id":18446744073709551616,"cmd":"x"})", std::nullopt, "`id`"},
        {R"({"t":"invoke","cmd":"x"})", std::nullopt, "`id`"},
        {R"({"t":"invoke","id":3})", 3, "`cmd` must be a string"},
        {R"({"t":"invoke","id":4,"cmd":["x"]})", 4, "`cmd` must be a string"},
        {R"({"t":"invoke","id":5,"cmd":"plugin:path|join","args":["/a"]})", 5, "`args` of `plugin:path|join`"},
        {R"({"t":"invoke","id":6,"cmd":"x","args":"a"})", 6, "`args`"},
        {R"({"t":"invoke","id":7,"cmd":"x","args":{"a":)" + std::string(129, '[') + std::string(129, ']') + "}}",
         std::nullopt, "JSON nested deeper than 128 levels"},
        {std::string(100000, '[') + std::string(100000, ']'), std::nullopt, "nested deeper"},
    };
    for (const auto& c : cases) {
        auto f = read_page_frame(c.text);
        // The text is cut to 80 characters because one case is 200000 brackets long.
        ASSERT_FALSE(f) << c.text.substr(0, 80);
        EXPECT_EQ(f.error().id, c.id) << c.text.substr(0, 80);
        EXPECT_NE(f.error().message.find(c.reason), std::string::npos) << f.error().message;
        EXPECT_TRUE(f.error().message.starts_with("invalid frame: ")) << f.error().message;
    }
    // Nesting up to the bound is fine; brackets inside strings do not count.
    const std::string ok = R"({"t":"invoke","id":1,"cmd":"x","args":{"a":)" + std::string(126, '[') +
                           "\"[[[[\\\"[[\"" + std::string(126, ']') + "}}";
    // The frame object, args and 126 arrays make exactly 128 levels. The six brackets in the
    // string would exceed the bound if counted, and the escaped quote among them must not be taken
    // for the string's end.
    EXPECT_TRUE(read_page_frame(ok)) << ok;
}

// JSON.stringify writes half a surrogate pair as its escape; that character
// reads as U+FFFD and the call goes on. Whole pairs and escaped backslashes
// stay as they are.
TEST(PageFrame, ALoneSurrogateReadsAsReplacementCharacter) {
    struct Case {
        std::string escaped;  // inside a JSON string
        // The expected literals are split after \xBD because a following b or A is a hex digit and
        // would be read as part of the escape.
        std::string text;     // what the call gets
    } cases[] = {
        {R"(a\ud800b)", "a\xEF\xBF\xBD" "b"},
        {R"(a\uDFFFb)", "a\xEF\xBF\xBD" "b"},
        {R"(\ud83d)", "\xEF\xBF\xBD"},                                      // cut at the end
        {R"(\ude00\ud83d)", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // the halves in the wrong order
        {R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},          // a lone high half, then a pair
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},                            // a pair
        {R"(\\ud800)", "\\ud800"},                                          // an escaped backslash, then letters
        {R"(\\\ud800)", "\\\xEF\xBF\xBD"},
        {R"(\ud800\u0041)", "\xEF\xBF\xBD" "A"},
    };
    for (const auto& c : cases) {
        const std::string frame = R"({"t":"invoke","id":9,"cmd":"scm_commit","args":{"message":")" + c.escaped + "\"}}";
        auto f = read_page_frame(frame);
        ASSERT_TRUE(f) << c.escaped << ": " << f.error().message;
        EXPECT_EQ(std::get<InvokeFrame>(*f).args["message"], c.text) << c.escaped;
    }
    // A key can hold one too.
    auto keyed = read_page_frame(R"({"t":"invoke","id":1,"cmd":"x","args":{"\udc00":1}})");
    ASSERT_TRUE(keyed);
    EXPECT_TRUE(std::get<InvokeFrame>(*keyed).args.contains("\xEF\xBF\xBD"));
}
