/*
 * Pins the exact wording with which the arguments of shell operations are refused. The first test
 * feeds variations of one accepted object to check_shell_args, the second compares its text with
 * what read_args answers for a real command, and the third reads values through PluginArgs. No
 * changing state is shared: the tables are constants and valid() builds a fresh object on each
 * call.
 */
#include "plugin_args.hpp"

#include "quarn_app/dispatch.hpp"

#include <gtest/gtest.h>

using namespace quarn::host;
using quarn::app::Json;

namespace {

using Kind = ShellArgKind;

// A refusal names these nested fields with a dotted key, such as `options.delayMs`.
constexpr ShellArgSpec kOptionFields[] = {{"recursive", Kind::OptBool}, {"delayMs", Kind::OptWhole64}};
// The order counts: with path missing and count "x", path is answered because it stands first, so
// moving count up would break that case.
constexpr ShellArgSpec kDeclared[] = {
    {"path", Kind::String},          {"count", Kind::OptWhole64},       {"value", Kind::Number},
    {"paths", Kind::StringList},     {"entries", Kind::Object},         {"extra", Kind::OptList},
    {"options", Kind::OptOptions, kOptionFields},
};

// Leaves out extra and options, so the unchanged object also shows that both may be absent.
Json valid() {
    return Json{{"path", "/p"}, {"count", 3}, {"value", 1.5}, {"paths", {"/a", "/b"}}, {"entries", Json::object()}};
}

}  // namespace

TEST(ShellArgs, RefusedAsCommandsRefuseTheirArguments) {
    const std::string n = "plugin:x|y";
    // Sets one key in a fresh object, replacing it or, as with "label", adding it.
    auto with = [](const char* key, Json v) {
        Json a = valid();
        a[key] = std::move(v);
        return a;
    };
    // Absent and null are separate cases: for path the first is a missing key, the second an
    // invalid type.
    auto without = [](const char* key) {
        Json a = valid();
        a.erase(key);
        return a;
    };
    // Spells the command name out instead of using n, so the two must change together.
    auto refused = [&](std::string_view key, std::string_view reason) {
        return "invalid args `" + std::string(key) + "` for command `plugin:x|y`: " + std::string(reason);
    };
    // No answer means accepted. For count, -1 is refused as an invalid value but 1.5 as an invalid
    // type.
    struct Case {
        const char* name;
        Json args;
        std::optional<std::string> answer;
    } cases[] = {
        {"all given", valid(), std::nullopt},
        {"optional ones null", with("count", nullptr), std::nullopt},
        {"undeclared keys ignored", with("label", 5), std::nullopt},
        {"empty options", with("options", Json::object()), std::nullopt},
        {"null options", with("options", nullptr), std::nullopt},
        {"any list", with("extra", {1, "a", nullptr}), std::nullopt},
        {"no path", without("path"), refused("path", "command plugin:x|y missing required key path")},
        {"null path", with("path", nullptr), refused("path", "invalid type: null, expected a string")},
        {"number as path", with("path", 5), refused("path", "invalid type: integer `5`, expected a string")},
        {"negative count", with("count", -1), refused("count", "invalid value: integer `-1`, expected u64")},
        {"fractional count", with("count", 1.5), refused("count", "invalid type: floating point `1.5`, expected u64")},
        {"text as number", with("value", "2"), refused("value", "invalid type: string \"2\", expected a number")},
        {"no number", without("value"), refused("value", "command plugin:x|y missing required key value")},
        {"a number in the paths", with("paths", {"/a", 1}), refused("paths", "invalid type: integer `1`, expected a string")},
        {"text as paths", with("paths", "/a"), refused("paths", "invalid type: string \"/a\", expected a sequence")},
        {"list as entries", with("entries", Json::array()), refused("entries", "invalid type: sequence, expected a map")},
        {"list as options", with("options", Json::array()), refused("options", "invalid type: sequence, expected a map")},
        {"text as an option", with("options", {{"recursive", "yes"}}),
         refused("options.recursive", "invalid type: string \"yes\", expected a boolean")},
        {"negative delay", with("options", {{"delayMs", -5}}),
         refused("options.delayMs", "invalid value: integer `-5`, expected u64")},
        // The first refusal in declaration order answers.
        {"two refusals", [&] { Json a = without("path"); a["count"] = "x"; return a; }(),
         refused("path", "command plugin:x|y missing required key path")},
        {"args a list", Json::array({1, 2}), refused("args", "invalid type: sequence, expected a map")},
        {"args null", Json(nullptr), refused("path", "command plugin:x|y missing required key path")},
    };
    // Null in place of the whole object is answered like an empty one, with path missing, while a
    // list is refused under the key `args`.
    for (const auto& c : cases) EXPECT_EQ(check_shell_args(n, kDeclared, c.args), c.answer) << c.name;
}

// A shell operation and a command with the same argument answer a missing or
// mistyped one in the same words.
TEST(ShellArgs, SameWordsAsTheCommandDispatcher) {
    quarn::app::App app;
    const auto* command = quarn::app::find_command("validate_project");
    ASSERT_NE(command, nullptr);
    // Has to declare path as the command reads it, a required string, or the two texts would
    // differ.
    constexpr ShellArgSpec kPath[] = {{"path", Kind::String}};
    for (const Json& args : {Json::object(), Json{{"path", 5}}, Json{{"path", nullptr}}, Json{{"path", {1}}}}) {
        quarn::app::Call call;
        call.name = "validate_project";
        call.args = args;
        auto read = quarn::app::read_args(app, *command, call);
        ASSERT_FALSE(read) << args;
        EXPECT_EQ(check_shell_args("validate_project", kPath, args), read.error()) << args;
    }
}

TEST(ShellArgs, ReaderTakesCheckedValuesAndNamesNestedRefusals) {
    const Json args = {{"path", "/p"},  {"flag", true}, {"count", 7}, {"value", 2.5}, {"options", {{"recursive", true}}},
                       {"gone", nullptr}};
    const PluginArgs r("plugin:x|y", args);
    EXPECT_EQ(r.text("path"), "/p");
    EXPECT_EQ(r.text("gone", "fallback"), "fallback");
    EXPECT_TRUE(r.flag("flag"));
    EXPECT_EQ(r.whole("count"), 7u);
    EXPECT_EQ(r.number("value"), 2.5);
    // A whole number can be read as a number too: 7 gives 7.0.
    EXPECT_EQ(r.number("count"), 7.0);
    EXPECT_EQ(r.member("gone"), nullptr);
    EXPECT_TRUE(r.in("options").flag("recursive"));
    // Going into an absent key gives a reader without values, so the flag is false and nothing
    // fails.
    EXPECT_FALSE(r.in("missing").flag("recursive"));
    // The value is passed in, so "filters" need not exist in args; only the `options.` prefix
    // comes from the reader.
    EXPECT_EQ(r.in("options").refusal("filters", Json(5), "a list"),
              "invalid args `options.filters` for command `plugin:x|y`: invalid type: integer `5`, expected a list");
}
