/*
 * Builds small documents through `Table`, has `emit` write them, and compares the result with the
 * exact TOML text expected. Where the values matter, the text is also parsed with toml++, because
 * text that looks right can still read back as something else. `must_emit` and `read_back` serve
 * the cases that succeed; the refusal test calls `emit` itself, since it needs the error message.
 */
#include "quarn_common/toml_emit.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <string>

namespace {

using quarn::toml_emit::Array;
using quarn::toml_emit::emit;
using quarn::toml_emit::StringRule;
using quarn::toml_emit::Table;
using quarn::toml_emit::Value;

// A failed `emit` is recorded but does not stop the test: the caller gets an empty string and goes
// on to its own comparison. The error is streamed only on failure, when the result holds one.
std::string must_emit(const Table& t, StringRule rule = StringRule::BasicThenLiteral) {
    auto r = emit(t, rule);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or("");
}

// The string a one-key document reads back as.
std::string read_back(const std::string& doc, const std::string& key = "k") {
    toml::table t = toml::parse(doc);
    auto s = t[key].value<std::string>();
    EXPECT_TRUE(s.has_value()) << doc;
    // The fallback differs from every text in the cases, so a value that is no string also fails
    // the caller's comparison, even where the expected text is empty.
    return s.value_or("<not a string>");
}

TEST(TomlEmit, LayoutOfTablesArraysAndHeaders) {
    Table root;
    root.set("toolchains", Array{});
    Table& pkg = root.table("package");
    // These keys are not in alphabetical order; the expected text has them in the order they were
    // set.
    pkg.set("name", "demo");
    // Two strings are expected one per line with a trailing comma, while the single "x" below
    // stays on the key's line.
    pkg.set("authors", Value::strings({"Ann", "Bo"}));
    pkg.set("one", Value::strings({"x"}));
    pkg.set("year", 2026);
    pkg.set("flag", false);
    root.array_entry("bin").set("name", "a");
    root.array_entry("bin");  // an entry without lines keeps its header
    Table& build = root.table("build");  // only sub-tables: no header of its own
    build.table("release").set("draft", true);
    build.table("debug");  // nothing below: header alone
    Table& deps = root.table("dependencies");
    // "a.b" is one key that contains a dot, so the header must quote it. The tables above `ctan`
    // hold no lines of their own and get no header.
    deps.table("a.b").table("source").table("ctan").set("name", "x y");

    const std::string expected =
        "toolchains = []\n"
        "\n"
        "[package]\n"
        "name = \"demo\"\n"
        "authors = [\n"
        "    \"Ann\",\n"
        "    \"Bo\",\n"
        "]\n"
        "one = [\"x\"]\n"
        "year = 2026\n"
        "flag = false\n"
        "\n"
        "[[bin]]\n"
        "name = \"a\"\n"
        "\n"
        "[[bin]]\n"
        "\n"
        "[build.release]\n"
        "draft = true\n"
        "\n"
        "[build.debug]\n"
        "\n"
        "[dependencies.\"a.b\".source.ctan]\n"
        "name = \"x y\"\n";
    const std::string text = must_emit(root);
    EXPECT_EQ(text, expected);

    toml::table back = toml::parse(text);
    EXPECT_EQ(back["package"]["authors"][1].value<std::string>(), "Bo");
    EXPECT_EQ(back["bin"].as_array()->size(), 2u);
    EXPECT_EQ(back["build"]["release"]["draft"].value<bool>(), true);
    // Looked up as one key: a header with a bare a.b would have made a table `b` inside a table
    // `a`, and this lookup would find nothing.
    EXPECT_EQ(back["dependencies"]["a.b"]["source"]["ctan"]["name"].value<std::string>(), "x y");
}

TEST(TomlEmit, KeyLinesComeBeforeTablesAndRootIsLeftOutWhenEmpty) {
    Table root;
    Table& fonts = root.table("fonts");
    fonts.table("aliases");
    fonts.set("allow_fallback", true);  // set after the sub-table, still written first
    // A key line belongs to the nearest header above it, so `allow_fallback` written after
    // `[fonts.aliases]` would read back as a member of `aliases`.
    EXPECT_EQ(must_emit(root), "[fonts]\nallow_fallback = true\n\n[fonts.aliases]\n");
    EXPECT_EQ(must_emit(Table{}), "");
}

// A text and the value expected for it under each rule, without the leading `k = ` and the line
// feed at the end.
struct StringCase {
    std::string text;
    std::string basic_then_literal;
    std::string literal_for_backslash;
};

TEST(TomlEmit, StringRulesChooseTheFormAndReadBack) {
    // A quote or a backslash leads the first rule to a literal string; for the second a quote
    // alone does not, so `say "hi"` gets escapes there. TOML drops a line feed right behind
    // opening triple quotes, which is why "\none" is expected with two. The text with the null
    // byte is built with its length, 10, because a plain C string would end at that byte.
    const StringCase cases[] = {
        {"plain", "\"plain\"", "\"plain\""},
        {"", "\"\"", "\"\""},
        {"中文 ü", "\"中文 ü\"", "\"中文 ü\""},
        {"say \"hi\"", "'say \"hi\"'", "\"say \\\"hi\\\"\""},
        {"src\\main.tex", "'src\\main.tex'", "'src\\main.tex'"},
        {"it's", "\"it's\"", "\"it's\""},
        {"it's \"x\"", "\"it's \\\"x\\\"\"", "\"it's \\\"x\\\"\""},
        {"C:\\it's", "\"C:\\\\it's\"", "'''C:\\it's'''"},
        {"a\\b'", "\"a\\\\b'\"", "\"a\\\\b'\""},  // a literal string cannot end in its quote
        {"a\\'''b", "\"a\\\\'''b\"", "\"a\\\\'''b\""},
        {"one\ntwo", "'''\none\ntwo'''", "\"\"\"\none\ntwo\"\"\""},
        {"one\\\ntwo", "'''\none\\\ntwo'''", "'''\none\\\ntwo'''"},
        {"\none", "'''\n\none'''", "\"\"\"\n\none\"\"\""},
        {"tab\there", "\"tab\\there\"", "\"tab\\there\""},
        {"c\\\tx", "\"c\\\\\\tx\"", "'c\\\tx'"},
        {std::string("nul\0x\x7f\x1b\r\b\f", 10), "\"nul\\u0000x\\u007F\\u001B\\r\\b\\f\"",
         "\"nul\\u0000x\\u007F\\u001B\\r\\b\\f\""},
        {"cr\r\nlf", "\"cr\\r\\nlf\"", "\"\"\"\ncr\\r\nlf\"\"\""},
        {"q\"\n\\", "'''\nq\"\n\\'''", "'''\nq\"\n\\'''"},
    };
    for (const auto& c : cases) {
        for (auto [rule, expected] : {std::pair{StringRule::BasicThenLiteral, c.basic_then_literal},
                                      std::pair{StringRule::LiteralForBackslash, c.literal_for_backslash}}) {
            Table t;
            t.set("k", c.text);
            const std::string text = must_emit(t, rule);
            EXPECT_EQ(text, "k = " + expected + "\n") << "rule " << static_cast<int>(rule);
            // The exact form alone does not prove the escapes right; the parser has to give back
            // the same bytes.
            EXPECT_EQ(read_back(text), c.text) << text;
        }
    }
}

TEST(TomlEmit, KeysAreBareOnlyWhenTheyCanBe) {
    // ASCII letters, digits, `_` and `-` stay bare. The empty key needs quotes, and a line feed is
    // escaped under both rules because TOML allows no multi-line string as a key.
    const std::pair<std::string, std::string> cases[] = {
        {"plain_key-1", "plain_key-1"}, {"a.b", "\"a.b\""},     {"", "\"\""},
        {"with space", "\"with space\""}, {"ü", "\"ü\""},          {"a\\b", "'a\\b'"},
        {"line\nfeed", "\"line\\nfeed\""}, {"it's\\", "\"it's\\\\\""},
    };
    for (const auto& [key, expected] : cases) {
        for (auto rule : {StringRule::BasicThenLiteral, StringRule::LiteralForBackslash}) {
            EXPECT_EQ(quarn::toml_emit::format_key(key, rule), expected) << key;
            Table root;
            // The key is tried in both places where it can stand, in front of a value and inside a
            // header. The values 1 and 2 tell the two apart when reading back.
            root.set(key, 1);
            root.table("t").table(key).set("v", 2);
            const std::string text = must_emit(root, rule);
            toml::table back = toml::parse(text);
            EXPECT_EQ(back[key].value<int>(), 1) << text;
            EXPECT_EQ(back["t"][key]["v"].value<int>(), 2) << text;
        }
    }
}

TEST(TomlEmit, RefusesWhatWouldNotReadBack) {
    {
        Table root;
        Table& build = root.table("build");
        // A value and a sub-table share the name `synctex`, which TOML does not allow in one
        // table.
        build.set("synctex", true);
        build.table("synctex");
        auto r = emit(root, StringRule::BasicThenLiteral);
        // ASSERT leaves the test here, so the error is not read from a result that holds a text.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "key `synctex` is defined twice in table `build`");
    }
    {
        Table root;
        root.set("bin", Array{});
        root.array_entry("bin");
        auto r = emit(root, StringRule::BasicThenLiteral);
        ASSERT_FALSE(r.has_value());
        // The root table has no name to quote, hence the other wording.
        EXPECT_EQ(r.error(), "key `bin` is defined twice at the top level");
    }
    {
        Table root;
        // The byte 0xFF occurs nowhere in valid UTF-8. It stands in the second string, so checking
        // the first one is not enough.
        root.set("k", Value::strings({"ok", "bad\xff"}));
        auto r = emit(root, StringRule::LiteralForBackslash);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "a string contains invalid UTF-8 characters");
    }
    {
        Table root;
        // 0xC3 opens a two-byte character whose second byte is absent. The table is empty, so the
        // key would appear in its header alone.
        root.table("bad\xc3");
        auto r = emit(root, StringRule::BasicThenLiteral);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "a key contains invalid UTF-8 characters");
    }
    {
        // Several entries of one array of tables are fine.
        Table root;
        root.array_entry("fonts").set("name", "a");
        root.array_entry("fonts").set("name", "b");
        EXPECT_EQ(must_emit(root), "[[fonts]]\nname = \"a\"\n\n[[fonts]]\nname = \"b\"\n");
    }
}

}  // namespace
