/*
 * Checks the depth limit that `find_deep_toml_nesting` puts on dotted keys, headers, arrays and
 * inline tables, with documents on both sides of it. Accepted text must also go through
 * `parse_toml_checked`; refused text must make it throw the parser's own error with the same line
 * and description.
 */
#include "quarn_common/toml_parse.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarn {
namespace {

// Puts `between` in front of each copy but the first: "a" three times with "." gives "a.a.a".
std::string repeated(std::string_view part, std::size_t n, std::string_view between) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += between;
        out += part;
    }
    return out;
}

struct Case {
    const char* label;
    std::string text;
    std::uint32_t line;    // 0: nothing refused
    // 0 with a non-zero line: the column is not compared.
    std::uint32_t column;
};

TEST(TomlGuard, KeysAndHeadersNestedTooDeepAreFoundWithTheirPlace) {
    const std::string parts32 = repeated("a", 32, ".");
    const std::string parts33 = repeated("a", 33, ".");
    // Columns count from 1. In the header of 33 parts, the bracket takes column 1 and 32 parts
    // with their dots take 2 to 65, so 65 is the dot before the part that is too many.
    const Case cases[] = {
        {"a manifest", "[package]\nname = \"p\"\n\n[[bin]]\nname = \"m\"\npath = \"a.b.c.d.tex\"\n[profile.release]\nx = 1.5\n",
         0, 0},
        {"32 parts pass", "[" + parts32 + "]\n" + parts32 + " = 1\n", 0, 0},
        {"a header of 33 parts", "x = 1\n[" + parts33 + "]\n", 2, 65},
        {"an array-of-tables header", "[[" + parts33 + "]]\n", 1, 66},
        {"a dotted key of 33 parts", "[t]\n  " + parts33 + " = 1\n", 2, 66},
        {"quoted parts count", "\"a.b\"." + repeated("'x'", 33, " . ") + " = 1\n", 1, 0},
        {"a key inside an inline table", "t = { x = 1, " + parts33 + " = 2 }\n", 1, 0},
        {"dots in strings, values and comments are no parts",
         "k = \"" + parts33 + "\"\nl = '''\n" + parts33 + "\n'''\nm = [" + repeated("1.5", 40, ", ") + "] # " + parts33 +
             "\nn = \"\"\"a\\\"\"\"\" \no = 1979-05-27T07:32:00.999\n",
         0, 0},
        {"arrays nested too deep", "v = " + std::string(33, '[') + std::string(33, ']') + "\n", 1, 37},
        {"inline tables nested too deep", "v = " + repeated("{ a = ", 33, "") + "1" + std::string(33, '}') + "\n", 1, 0},
        {"the crash shape: 200000 parts", "[" + repeated("a", 200000, ".") + "]\n", 1, 65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto fault = find_deep_toml_nesting(c.text);
        if (c.line == 0) {
            EXPECT_FALSE(fault.has_value()) << fault->description;
            EXPECT_NO_THROW((void)parse_toml_checked(c.text));
            continue;
        }
        // Ends the whole test, so the cases behind a missed fault do not run.
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->line, c.line);
        if (c.column) {
            EXPECT_EQ(fault->column, c.column);
        }
        // The parser's own error type, at the same place: callers report it as any other fault.
        try {
            (void)parse_toml_checked(c.text);
            ADD_FAILURE() << "not refused";
        } catch (const toml::parse_error& e) {
            EXPECT_EQ(e.source().begin.line, c.line);
            EXPECT_EQ(std::string(e.description()), fault->description);
        }
    }
}

}  // namespace
}  // namespace quarn
