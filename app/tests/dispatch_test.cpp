/*
 * Follows a command call from its name and raw JSON arguments to its single answer. Calls are
 * built with make_call and either go whole through the dispatcher or stop at read_args, which
 * yields the parsed arguments or a refusal text. The contract tests walk command_table() and
 * derive good and bad values from each argument's declared kind, so a newly registered command is
 * probed without a test of its own. State that a command declares has to be managed on the App
 * first, or read_args refuses before it gets to the page's arguments.
 */
#include "quarn_app/dispatch.hpp"
#include "quarn_test/env_scope.hpp"
#include "quarn_test/invoke.hpp"
#include "quarn_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

using namespace quarn::app;

namespace {

// Collects the one answer of a call.
struct Captured final : Responder {
    // Empty until an answer arrives, which keeps "no answer" apart from a refusal: that one is a
    // filled optional holding an error.
    std::optional<CommandResult> result;
    // Counts values and refusals alike, so a second answer to one call shows as 2 instead of
    // silently replacing the first.
    int answers = 0;
    void resolve(Json v) override {
        ++answers;
        result = CommandResult(std::move(v));
    }
    void reject(std::string m) override {
        ++answers;
        result = std::unexpected(std::move(m));
    }
};

struct NullChannel final : Channel {
    bool send(Json) override { return true; }
};

// Tests that stop at read_args pass a null responder; those that dispatch need a real one, because
// the answer arrives through it.
Call make_call(std::string name, Json args, std::shared_ptr<Captured> r) {
    Call c;
    c.name = std::move(name);
    c.args = std::move(args);
    c.responder = std::move(r);
    c.open_channel = [](const Json& v) -> std::shared_ptr<Channel> {
        // The type is tested first because get<std::string>() throws on a value that is no string.
        // "__CHANNEL__:1" opens a channel here, while the number 12 gives null.
        if (v.is_string() && v.get<std::string>().starts_with("__CHANNEL__:")) return std::make_shared<NullChannel>();
        return nullptr;
    };
    return c;
}

TEST(Dispatch, AppInfoHasItsKeysInOrder) {
    App app;
    // The second round uses the same App, so an answer changed by the first call would be noticed.
    for (int i = 0; i < 2; ++i) {
        auto r = std::make_shared<Captured>();
        ASSERT_TRUE(dispatch_command(app, make_call("cmd_get_app_info", Json::object(), r)));
        // Nothing waits between dispatch and this check, so the command has to answer before
        // dispatch_command returns.
        ASSERT_EQ(r->answers, 1);
        ASSERT_TRUE(r->result->has_value());
        // The dumped text is compared rather than the values, since the order of the keys is part
        // of what is promised.
        EXPECT_EQ(r->result->value().dump(),
                  R"({"description":"LaTeX project editor & configurator","name":"Quarn","version":")" +
                      std::string(kVersion) + R"("})");
    }
}

// An answer a command wrote as text reaches a responder that only takes
// values as the value the text stands for, or as a refusal when it is no JSON.
TEST(Dispatch, TextAnswersReadBackAsValues) {
    // 123456789012345678901 is above 18446744073709551615, the largest unsigned 64-bit number, and
    // still has to read exactly as Json::parse reads it.
    const std::vector<std::string> valid = {
        "[]", "[0]", "[0,1,255,10]", "[1, 2]", R"({"a":[1,2]})", "[123456789012345678901]", "[-1,2]", "\"x\"",
    };
    for (const auto& text : valid) {
        Captured r;
        r.resolve_text(text);
        ASSERT_TRUE(r.result && r.result->has_value()) << text;
        EXPECT_EQ(**r.result, Json::parse(text)) << text;
        // Equality alone would accept an integer that came back as floating point, because 1 and
        // 1.0 compare equal; their dumps differ.
        EXPECT_EQ((*r.result)->dump(), Json::parse(text).dump()) << text;
    }
    // Among these are a trailing comma, a leading comma, a number with a leading zero, text after
    // the closed array and an array left open.
    for (const std::string text : {"[1,]", "[,1]", "[01]", "[1]2]", "[", ""}) {
        Captured r;
        r.resolve_text(text);
        // Malformed text still has to produce an answer; staying silent would leave the caller
        // waiting.
        ASSERT_TRUE(r.result.has_value()) << text;
        EXPECT_FALSE(r.result->has_value()) << text;
    }
    // Through the dispatcher's carrier, untouched.
    const std::string text = "[3,2,1]";
    Json carried = json_text(text);
    ASSERT_TRUE(json_text_of(carried).has_value());
    EXPECT_EQ(*json_text_of(carried), text);
    EXPECT_EQ(take_json_text(carried), text);
    // Look-alikes of the carrier: a plain string with the same characters, an object with a
    // telling key and an ordinary array. Ordinary data must not be mistaken for carried text.
    for (Json other : {Json("[3,2,1]"), Json{{"json-text", "[1]"}}, Json::array({1})})
        EXPECT_FALSE(take_json_text(other).has_value()) << other;
}

// Names match exactly: another case, a missing last letter or a trailing space is enough to miss.
// On false the responder has not been touched, so answering the page is left to the caller, with
// not_found_message supplying the text.
TEST(Dispatch, UnknownNamesAreNotHandled) {
    App app;
    for (const char* name : {"Cmd_Get_App_Info", "cmd_get_app_inf", "cmd_get_app_info ", "", "x",
                             "a_name_that_is_far_too_long_to_be_any_command"}) {
        auto r = std::make_shared<Captured>();
        EXPECT_FALSE(dispatch_command(app, make_call(name, Json::object(), r))) << name;
        EXPECT_EQ(r->answers, 0);
        EXPECT_EQ(find_command(name), nullptr);
    }
    EXPECT_EQ(not_found_message("Cmd_Get_App_Info"), "Command Cmd_Get_App_Info not found");
}

TEST(Dispatch, EveryRegisteredNameIsFoundAndUnique) {
    std::set<std::string_view> names;
    for (const auto& c : command_table()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        // Compares addresses: the lookup has to return the table's own entry, not a copy or
        // another entry of the same name.
        EXPECT_EQ(find_command(c.name), &c);
        // True when exactly one of the two handlers is set; an entry with both or with neither
        // fails.
        EXPECT_TRUE((c.sync == nullptr) != (c.async == nullptr)) << c.name;
        std::string upper(c.name);
        // Subtracting 32 turns an ASCII lowercase letter into its capital, 'c' (99) into 'C' (67).
        // This relies on each registered name starting with a lowercase letter.
        upper[0] = static_cast<char>(upper[0] - 32);
        EXPECT_EQ(find_command(upper), nullptr);
    }
}

// A library's failure that a command hands on with QUARN_TRY reaches the page
// as the library's whole text, its kind's wording around the message.
TEST(Dispatch, ALibraryFailureIsAnsweredWithItsWholeText) {
    quarn::test_support::EnvScope env;
    // With both variables cleared and an empty passwd home below, no source for a home directory
    // remains, so the command has to fail whatever the machine running the test offers.
    env.set("QUARN_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    App app;
    app.set_user_dirs_inputs({.passwd_home = std::filesystem::path()});
    auto r = std::make_shared<Captured>();
    ASSERT_TRUE(dispatch_command(app, make_call("open_quarn_home", Json::object(), r)));
    ASSERT_EQ(r->answers, 1);
    ASSERT_FALSE(r->result->has_value());
    EXPECT_EQ(std::string(r->result->error()), "IO error: cannot determine project dirs");
}

// A value of the wrong JSON type for each kind of argument, and the reason the
// reader gives for it.
struct WrongValue {
    Json value;
    std::string reason;
};

// A path with a NUL byte: the system would act on the shorter path before it.
const std::string kCutPath = std::string("/tmp/victim") + '\0' + ".dif";
const std::string kCutReason = R"(invalid value: string "/tmp/victim\u0000.dif", expected a path without a NUL byte)";

// Being a path is not part of the kind: refuses_nul decides it from the command and the key, and
// only then is the NUL case added. Kinds without a case here, such as ChannelRef, give an empty
// list, so check_contract has no wrong value to try for them.
std::vector<WrongValue> wrong_values(const CommandSpec& c, const ArgSpec& a) {
    const bool path = refuses_nul(c, a.key);
    switch (a.kind) {
        case ArgKind::String:
        case ArgKind::OptString: {
            std::vector<WrongValue> out = {{Json(5), "invalid type: integer `5`, expected a string"},
                                           {Json(true), "invalid type: boolean `true`, expected a string"},
                                           {Json::array(), "invalid type: sequence, expected a string"}};
            if (path) out.push_back({Json(kCutPath), kCutReason});
            return out;
        }
        case ArgKind::Bool:
            return {{Json("true"), "invalid type: string \"true\", expected a boolean"},
                    {Json(1), "invalid type: integer `1`, expected a boolean"}};
        case ArgKind::Whole64:
            // -1 is an integer outside the range, hence "invalid value"; 1.5 and "3" are of
            // another type, hence "invalid type".
            return {{Json(-1), "invalid value: integer `-1`, expected u64"},
                    {Json(1.5), "invalid type: floating point `1.5`, expected u64"},
                    {Json("3"), "invalid type: string \"3\", expected u64"}};
        case ArgKind::OptWhole32:
            // 4294967296 is 2^32, one more than the largest value an unsigned 32-bit number holds.
            return {{Json(4294967296ULL), "invalid value: integer `4294967296`, expected u32"},
                    {Json("3"), "invalid type: string \"3\", expected u32"}};
        case ArgKind::StringList: {
            // When only an element is wrong, the reason describes that element, not the list.
            std::vector<WrongValue> out = {{Json("a"), "invalid type: string \"a\", expected a sequence"},
                                           {Json::array({"a", 2}), "invalid type: integer `2`, expected a string"}};
            // The bad path comes second, so a check of the first element alone would miss it.
            if (path) out.push_back({Json::array({"a.tex", kCutPath}), kCutReason});
            return out;
        }
        case ArgKind::Object:
        case ArgKind::OptObject:
            // The expected type is the record name from the declaration; for `config` of
            // kSynthetic the text ends in "expected struct QuarnConfig".
            return {{Json("x"), "invalid type: string \"x\", expected struct " + std::string(a.record)}};
        default:
            return {};
    }
}

// A valid value for each kind.
Json valid_value(const ArgSpec& a) {
    switch (a.kind) {
        case ArgKind::String:
        case ArgKind::OptString: return "text";
        case ArgKind::Bool: return false;
        case ArgKind::Whole64:
        case ArgKind::OptWhole32: return 0;
        case ArgKind::StringList: return Json::array();
        case ArgKind::Object:
        // An empty object has to pass for any record, so read_args is not expected to refuse a
        // record for fields it lacks.
        case ArgKind::OptObject: return Json::object();
        case ArgKind::ChannelRef: return "__CHANNEL__:1";
        default: return nullptr;
    }
}

// State comes from what the App manages, not from the page's JSON, so its absence from the
// arguments is no error.
bool page_sends(const ArgSpec& a) { return a.kind != ArgKind::State; }

bool is_optional(const ArgSpec& a) {
    return a.kind == ArgKind::OptString || a.kind == ArgKind::OptWhole32 || a.kind == ArgKind::OptObject;
}

// The baseline of the probes: a caller changes one key of it, so that a refusal can only be due to
// that key.
Json all_valid(const CommandSpec& c) {
    Json args = Json::object();
    for (const auto& a : c.args)
        if (page_sends(a)) args[std::string(a.key)] = valid_value(a);
    return args;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// Checks every argument of a command for a missing, a null and a wrongly typed value.
void check_contract(App& app, const CommandSpec& c) {
    for (const auto& a : c.args) {
        if (!page_sends(a)) continue;
        const std::string key(a.key);
        Json missing = all_valid(c);
        missing.erase(key);
        Json null_value = all_valid(c);
        null_value[key] = nullptr;
        // The probes stop at read_args, so no command runs while all registered ones are checked.
        Call call = make_call(std::string(c.name), missing, nullptr);
        auto r = read_args(app, c, call);
        // For an optional argument a missing key and an explicit null are both accepted.
        if (is_optional(a)) {
            EXPECT_TRUE(r.has_value()) << c.name << " " << key;
            call.args = null_value;
            EXPECT_TRUE(read_args(app, c, call).has_value()) << c.name << " " << key;
        } else {
            // A failed ASSERT returns from this helper only; the loop over the table then
            // continues with the next command.
            ASSERT_FALSE(r.has_value()) << c.name << " " << key;
            EXPECT_EQ(r.error(), invalid_args(key, c.name,
                                              "command " + std::string(c.name) + " missing required key " + key));
            if (a.kind != ArgKind::ChannelRef) {
                call.args = null_value;
                auto n = read_args(app, c, call);
                ASSERT_FALSE(n.has_value());
                // What follows "expected" depends on the kind, so only the common part is looked
                // for.
                EXPECT_NE(n.error().find("invalid type: null, expected"), std::string::npos) << n.error();
            }
        }
        for (const auto& wrong : wrong_values(c, a)) {
            Json args = all_valid(c);
            args[key] = wrong.value;
            call.args = args;
            auto w = read_args(app, c, call);
            ASSERT_FALSE(w.has_value()) << c.name << " " << key << " " << wrong.value.dump();
            EXPECT_EQ(w.error(), invalid_args(key, c.name, wrong.reason));
        }
        // A snake_case spelling does not stand for the camelCase key.
        std::string snake;
        // Rebuilds the key in the other spelling: "targetIndex" becomes "target_index", as adding
        // 32 lowers an ASCII capital.
        for (char ch : key) {
            if (ch >= 'A' && ch <= 'Z') {
                snake += '_';
                snake += static_cast<char>(ch + 32);
            } else {
                snake += ch;
            }
        }
        // A key without capitals has no second spelling to try. Optional keys are left out because
        // unknown keys are ignored: the read would succeed as if the argument were absent.
        if (snake != key && !is_optional(a)) {
            Json args = all_valid(c);
            args.erase(key);
            args[snake] = valid_value(a);
            call.args = args;
            EXPECT_FALSE(read_args(app, c, call).has_value()) << c.name << " " << snake;
        }
    }
    // Everything valid, with keys the command does not read, passes.
    Json args = all_valid(c);
    args["unrelatedKey"] = 1;
    Call call = make_call(std::string(c.name), args, nullptr);
    EXPECT_TRUE(read_args(app, c, call).has_value()) << c.name;
}

TEST(ArgumentContract, PathArgumentsRefuseNulBytes) {
    // Every command that takes a path or a list of paths is covered by the
    // contract below; a NUL byte anywhere else in a text stays as it is.
    int paths = 0;
    for (const auto& c : command_table())
        for (const auto& a : c.args) paths += refuses_nul(c, a.key) ? 1 : 0;
    // A floor, not an exact count. If refuses_nul stopped recognising paths, wrong_values would
    // quietly drop its NUL cases and the contract test would still pass.
    EXPECT_GE(paths, 15);
    // The git command-line commands answer with their runner's own texts.
    const CommandSpec* stage = find_command("scm_stage");
    ASSERT_NE(stage, nullptr);
    // The same key is treated differently by command: `path` is exempt for scm_stage and checked
    // for scm_status.
    EXPECT_FALSE(refuses_nul(*stage, "path"));
    EXPECT_TRUE(refuses_nul(*find_command("scm_status"), "path"));
    App app;
    const CommandSpec* save = find_command("save_dif_output");
    ASSERT_NE(save, nullptr);
    Call call = make_call("save_dif_output", Json{{"path", "/tmp/a.dif"}, {"content", kCutPath}}, nullptr);
    // The NUL byte sits in `content`, which is no path, so the read succeeds.
    EXPECT_TRUE(read_args(app, *save, call).has_value());
}

TEST(ArgumentContract, EveryRegisteredCommand) {
    App app;
    // While a declared state is not managed, read_args refuses with the state's message, which
    // would hide the argument checks.
    app.manage(std::make_shared<DiffStreamState>());
    app.manage(std::make_shared<FontManagerState>());
    for (const auto& c : command_table()) check_contract(app, c);
}

// Every kind of argument in one declaration, for commands that are not yet in
// the table as much as for those that are.
constexpr ArgSpec kAllKinds[] = {
    managed_state<FontManagerState>("font"),     {"root", ArgKind::String},     {"targetIndex", ArgKind::Whole64},
    {"autoInstall", ArgKind::Bool},     {"version", ArgKind::OptString}, {"limit", ArgKind::OptWhole32},
    {"packages", ArgKind::StringList},  {"config", ArgKind::Object, "QuarnConfig"},
    {"options", ArgKind::OptObject, "DiffOptions"}, {"onEvent", ArgKind::ChannelRef},
};
// Answers with what the typed accessors returned, so tests can compare it with what was sent. An
// absent optional comes back as null, and the channel only as whether there is one.
CommandResult echo_args(App&, const Args& a) {
    Json out = Json::object();
    out["root"] = a.string("root");
    out["targetIndex"] = a.whole("targetIndex");
    out["limit"] = a.opt_whole("limit") ? Json(*a.opt_whole("limit")) : Json();
    out["version"] = a.opt_string("version") ? Json(*a.opt_string("version")) : Json();
    out["hasChannel"] = a.channel("onEvent") != nullptr;
    return out;
}
const CommandSpec kSynthetic{.name = "synthetic_command", .args = kAllKinds, .sync = &echo_args};

// A path argument of each name, sent with a NUL byte through the dispatcher,
// is answered with the refusal before the command runs: nothing is written
// at the shorter path.
TEST(ArgumentContract, TheDispatcherRefusesANulByteInEveryPathArgument) {
    quarn::test_support::TempDir dir;
    const std::string victim = (dir.path() / "victim").string();
    // Appended to a std::string, the NUL counts as an ordinary character and ".dif" stays part of
    // the value; read as a C string, the same bytes end at "victim".
    const std::string cut = victim + '\0' + ".dif";
    // The temporary directory is only known at run time, so the expected text is built with
    // dump(), which adds the quotes and escapes the NUL.
    const std::string reason = "invalid value: string " + Json(cut).dump() + ", expected a path without a NUL byte";
    // A good path for the argument not under test, so the refusal has to name the one holding the
    // NUL.
    const std::string here = dir.path().string();
    struct Case {
        const char* command;
        const char* key;
        Json args;
    };
    const std::vector<Case> cases = {
        {"save_dif_output", "path", {{"path", cut}, {"content", "x"}}},
        {"export_dif_output", "path",
         {{"path", cut}, {"mode", "tex"}, {"diffOutput", "x"}, {"oldText", ""}, {"newText", ""}, {"options", Json::object()}}},
        {"scm_status", "path", {{"path", cut}}},
        {"scm_show", "file", {{"path", here}, {"file", cut}}},
        {"diff_compare_files", "oldPath", {{"oldPath", cut}, {"newPath", here}}},
        {"diff_compare_files", "newPath", {{"oldPath", here}, {"newPath", cut}}},
        {"build_project", "root", {{"root", cut}, {"targetIndex", 0}, {"profile", "debug"}, {"autoInstall", false}}},
        {"scan_dependencies", "root", {{"root", cut}}},
        {"font_check", "projectRoot", {{"projectRoot", cut}}},
    };
    App app;
    app.manage(std::make_shared<DiffStreamState>());
    app.manage(std::make_shared<FontManagerState>());
    for (const auto& c : cases) {
        auto r = quarn::test_support::invoke_and_wait(app, c.command, c.args);
        ASSERT_FALSE(r.has_value()) << c.command << " answered " << r->dump();
        EXPECT_EQ(r.error(), invalid_args(c.key, c.command, reason));
    }
    // Checked after all cases: a command that had written to the shortened path would have left
    // this file behind.
    EXPECT_FALSE(std::filesystem::exists(victim));

    // In a list of paths, one element with a NUL byte refuses the list.
    constexpr ArgSpec kFilesArgs[] = {{"files", ArgKind::StringList}};
    // echo_args only fills the handler slot. The test stops at read_args; running the handler
    // would throw, since it reads `root`, which this command does not declare.
    const CommandSpec files_command{.name = "synthetic_files", .args = kFilesArgs, .sync = &echo_args};
    Call call = make_call("synthetic_files", Json{{"files", {"a.tex", cut, "b.tex"}}}, nullptr);
    auto listed = read_args(app, files_command, call);
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), invalid_args("files", "synthetic_files", reason));
    // The same list without the bad element passes, which ties the refusal above to that element.
    call.args = Json{{"files", {"a.tex", "b.tex"}}};
    EXPECT_TRUE(read_args(app, files_command, call).has_value());
}

TEST(ArgumentContract, ReadingAnUndeclaredArgumentIsRefused) {
    App app;
    app.manage(std::make_shared<FontManagerState>());
    Call call = make_call("synthetic_command", all_valid(kSynthetic), nullptr);
    auto r = read_args(app, kSynthetic, call);
    ASSERT_TRUE(r.has_value()) << r.error();
    // A try block instead of EXPECT_THROW, because the exception's text is checked too.
    try {
        (void)r->string("notDeclared");
        ADD_FAILURE() << "an undeclared argument was read";
    } catch (const UndeclaredArgument& e) {
        EXPECT_STREQ(e.what(), "command `synthetic_command` read the argument `notDeclared`, which it does not declare");
    }
    // "limitless" begins with the declared key "limit", so the lookup has to compare whole keys.
    EXPECT_THROW((void)r->whole("limitless"), UndeclaredArgument);
    EXPECT_THROW((void)r->opt_string("other"), UndeclaredArgument);
    EXPECT_THROW((void)r->channel("onOther"), UndeclaredArgument);
    // A declared optional argument that is absent still reads as nothing.
    call.args.erase("limit");
    auto without_limit = read_args(app, kSynthetic, call);
    ASSERT_TRUE(without_limit.has_value());
    EXPECT_EQ(without_limit->opt_whole("limit"), std::nullopt);
}

TEST(ArgumentContract, EveryKindOfArgument) {
    App app;
    app.manage(std::make_shared<FontManagerState>());
    check_contract(app, kSynthetic);

    Json args = all_valid(kSynthetic);
    // The largest unsigned 64-bit and 32-bit values. They have to come through exactly, which a
    // detour over a signed integer or a double would not allow for the first.
    args["targetIndex"] = 18446744073709551615ULL;
    args["limit"] = 4294967295ULL;
    Call call = make_call("synthetic_command", args, nullptr);
    auto r = read_args(app, kSynthetic, call);
    ASSERT_TRUE(r.has_value()) << r.error();
    auto out = echo_args(app, *r);
    EXPECT_EQ(out->at("targetIndex").get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_EQ(out->at("limit").get<std::uint64_t>(), 4294967295ULL);
    EXPECT_TRUE(out->at("hasChannel").get<bool>());

    // The first unreadable argument in declaration order decides.
    args = all_valid(kSynthetic);
    args.erase("targetIndex");
    // Two arguments are now bad. `root` is declared before `targetIndex`, so its wrong type is
    // reported and the missing key is not.
    args["root"] = 7;
    call.args = args;
    EXPECT_EQ(read_args(app, kSynthetic, call).error(),
              invalid_args("root", "synthetic_command", "invalid type: integer `7`, expected a string"));

    // A channel that is no channel reference.
    args = all_valid(kSynthetic);
    args["onEvent"] = 12;
    call.args = args;
    EXPECT_EQ(read_args(app, kSynthetic, call).error(),
              invalid_args("onEvent", "synthetic_command", "invalid type: integer `12`, expected a channel"));

    // Raw bytes instead of an object.
    call.args = Json();
    // With this flag set there are no keys to look up, so the first argument expected from the
    // page, `root`, is named in the refusal.
    call.raw_bytes = true;
    EXPECT_EQ(read_args(app, kSynthetic, call).error(),
              invalid_args("root", "synthetic_command",
                           "command synthetic_command expected a value for key root but the IPC call used a bytes "
                           "payload"));
}

TEST(ArgumentContract, MissingStateIsRefusedFirst) {
    App app;  // nothing managed
    // The page's arguments are all valid, so the unmanaged state is the only possible reason. The
    // message says `state`, not the "font" given to managed_state.
    Call call = make_call("synthetic_command", all_valid(kSynthetic), nullptr);
    EXPECT_EQ(read_args(app, kSynthetic, call).error(),
              "state not managed for field `state` on command `synthetic_command`. You must call `.manage()` "
              "before using this command");
}

}  // namespace
