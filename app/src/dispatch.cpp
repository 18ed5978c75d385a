/*
 * Finds a command by name, checks the call's arguments against the specs that command declares,
 * runs its body and answers through the responder. dispatch_command looks the name up in one
 * static table merged from the command lists, and read_args then builds an Args or the text of the
 * first failure. A sync body runs at once, an async one inside run_async as a spawned task, and
 * both end in answer. A body may return ready JSON text wrapped by json_text, which answer unwraps
 * and resolve_text parses.
 */
#include "quarn_app/dispatch.hpp"

#include "commands/command_table.hpp"
#include "quarn_common/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace quarn::app {
namespace {

// A command with a longer name would stay in the full list but get no by_length entry, so
// find_command could not reach it.
constexpr std::size_t kMaxNameLength = 32;

// Compares two names of the same length in whole 8-byte words (the last word may
// overlap the one before), falling back to bytes for names shorter than a word.
bool same_name(const char* a, const char* b, std::size_t n) {
    if (n < 8) return std::memcmp(a, b, n) == 0;
    std::size_t i = 0;
    // For n = 12 the loop compares bytes 0 to 7 and the tail below compares bytes 4 to 11, so
    // nothing past the end is read. For n = 16 two rounds cover the name and the tail is skipped.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    if (i == n) return true;
    std::uint64_t x, y;
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
}

struct Table {
    std::vector<CommandSpec> all;
    // Commands grouped by the length of their name.
    std::array<std::vector<const CommandSpec*>, kMaxNameLength + 1> by_length;
};

const Table& table() {
    static const Table instance = [] {
        Table t;
        const std::span<const CommandSpec> lists[] = {
            commands::shell_commands(),
            commands::update_commands(),
            commands::project_commands(),
            commands::compile_commands(),
            commands::font_commands(),
            commands::texenv_commands(),
            commands::dependencies_commands(),
            commands::diff_commands(),
            commands::diff_io_commands(),
            commands::diff_stream_commands(),
            commands::scm_repo_commands(),
            commands::scm_cli_commands(),
        };
        for (auto list : lists) t.all.insert(t.all.end(), list.begin(), list.end());
        // The pointers are taken only after every list has been appended, because a growing vector
        // moves its elements. Returning the table keeps them valid, since moving a vector hands
        // over its storage.
        for (const auto& c : t.all) {
            if (c.name.size() <= kMaxNameLength) t.by_length[c.name.size()].push_back(&c);
        }
        return t;
    }();
    return instance;
}

std::string quoted(const std::string& s) { return Json(s).dump(); }

std::string format_number(const Json& v) {
    if (v.is_number_float()) {
        double d = v.get<double>();
        std::string s = fmt::format("{}", d);
        return s;
    }
    return v.dump();
}


// Arguments with these names are file-system paths (or lists of them).
constexpr std::string_view kPathKeys[] = {"path", "root", "projectRoot", "oldPath", "newPath", "file", "files"};

// A path with a NUL byte names a shorter path where the system reads it.
std::optional<std::string> check_path_text(bool path, const Json& v) {
    // The path test comes first and callers check the type before calling, so get_ref sees a
    // string here.
    if (!path || v.get_ref<const std::string&>().find('\0') == std::string::npos) return std::nullopt;
    return fmt::format("invalid value: {}, expected a path without a NUL byte", describe_json_value(v));
}

// The reason a value cannot be read as `kind`, or nothing when it can. `path`:
// the value names files, so a NUL byte is refused too.
std::optional<std::string> check_value(const ArgSpec& spec, const Json& v, bool path) {
    switch (spec.kind) {
        case ArgKind::String:
        case ArgKind::OptString:
            if (v.is_string()) return check_path_text(path, v);
            return invalid_type_message(v, "a string");
        case ArgKind::Bool:
            if (v.is_boolean()) return std::nullopt;
            return invalid_type_message(v, "a boolean");
        case ArgKind::Whole64:
        case ArgKind::OptWhole32: {
            const bool u32 = spec.kind == ArgKind::OptWhole32;
            const char* expected = u32 ? "u32" : "u64";
            // The parser may store a whole number as signed or unsigned, so a signed value that
            // isn't negative is accepted too.
            if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
                // For u32, 4294967295 passes and 4294967296 is refused. The 64-bit kind needs no
                // upper check.
                if (u32 && v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
                    return fmt::format("invalid value: integer `{}`, expected {}", v.dump(), expected);
                return std::nullopt;
            }
            // A negative whole number such as -1 has the right type but a bad value, while 1.5
            // falls through to "invalid type: floating point `1.5`, expected u64" (or u32).
            if (v.is_number_integer())
                return fmt::format("invalid value: integer `{}`, expected {}", v.dump(), expected);
            return invalid_type_message(v, expected);
        }
        case ArgKind::StringList:
            if (!v.is_array()) return invalid_type_message(v, "a sequence");
            for (const auto& e : v) {
                if (!e.is_string()) return invalid_type_message(e, "a string");
                if (auto bad = check_path_text(path, e)) return bad;
            }
            return std::nullopt;
        case ArgKind::Object:
        case ArgKind::OptObject:
            if (v.is_object()) return std::nullopt;
            return invalid_type_message(v, fmt::format("struct {}", spec.record));
        case ArgKind::ChannelRef:
        // read_args handles these two kinds itself before it would call this check.
        case ArgKind::State:
            return std::nullopt;
    }
    return std::nullopt;
}

bool optional_kind(ArgKind k) {
    return k == ArgKind::OptString || k == ArgKind::OptWhole32 || k == ArgKind::OptObject;
}

void answer(Responder& r, CommandResult result) {
    if (!result) return r.reject(std::move(result.error()));
    // take_json_text moves nothing unless the value is a carrier, so an ordinary result reaches
    // the resolve below intact.
    if (auto text = take_json_text(*result)) return r.resolve_text(std::move(*text));
    r.resolve(std::move(*result));
}

// The call is taken by value so that it lives in the coroutine's frame across suspensions. The
// spec can stay a reference because it points into the static table.
asio::awaitable<void> run_async(App& app, const CommandSpec& spec, Call call) {
    auto responder = call.responder;
    CommandResult result;
    try {
        // Reading the arguments inside the try means that an exception from a check is answered as
        // well, not just one from the body.
        auto args = read_args(app, spec, call);
        if (!args)
            result = std::unexpected(std::move(args.error()));
        else
            result = co_await spec.async(app, std::move(*args));
    } catch (const std::exception& e) {
        // A body must report failures as values; an escaped exception still
        // answers the page instead of leaving its call hanging.
        quarn::log::get("quarn_studio_lib")->error("command {} failed: {}", spec.name, e.what());
        result = std::unexpected(std::string(e.what()));
    }
    if (responder) answer(*responder, std::move(result));
}

}  // namespace

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", format_number(v));
        case Json::value_t::string: return fmt::format("string {}", quoted(v.get<std::string>()));
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unknown";
    }
}

bool is_path_argument(std::string_view key) {
    return std::find(std::begin(kPathKeys), std::end(kPathKeys), key) != std::end(kPathKeys);
}

// Path arguments of the commands in scm_cli_commands are exempt from the NUL check made in
// read_args.
bool refuses_nul(const CommandSpec& command, std::string_view key) {
    if (!is_path_argument(key)) return false;
    const auto own = commands::scm_cli_commands();
    return std::none_of(own.begin(), own.end(), [&](const CommandSpec& c) { return c.name == command.name; });
}

namespace {

// An array of whole numbers written as "[n,n,...]" with nothing else in it
// (the bytes of a file), read element by element: the general parser takes
// several times longer for millions of elements. Nothing for any other text.
std::optional<Json> read_number_array(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    Json out = Json::array();
    // The loop would refuse "[]", since it finds a bracket with no digits before it.
    if (text.size() == 2) return out;
    auto& items = out.get_ref<Json::array_t&>();
    // Each element takes at least one digit and one separator or bracket, so half the length is
    // enough room: "[1,2]" has 5 characters and reserves 2.
    items.reserve(text.size() / 2);
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            // "0" alone is fine, but JSON forbids "01".
            if (digits == 1 && value == 0) return std::nullopt;  // a leading zero
            // Eighteen digits fit in 64 bits, so value can't overflow. Longer numbers are left to
            // the general parser.
            if (++digits > 18) return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        } else if ((c == ',' || i + 1 == text.size()) && digits > 0) {
            items.emplace_back(value);
            value = 0;
            digits = 0;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

void Responder::resolve_text(std::string text) {
    if (auto numbers = read_number_array(text)) return resolve(std::move(*numbers));
    // With exceptions turned off, bad text comes back as a discarded value and becomes a rejection
    // instead of a throw.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return reject("the answer is not valid JSON");
    resolve(std::move(value));
}

namespace {

const std::string& json_text_key() {
    // The explicit length keeps the leading NUL and the nine characters after it. Without it the
    // constructor would stop at the NUL and make an empty key.
    static const std::string key("\0json-text", 10);
    return key;
}

}  // namespace

Json json_text(std::string text) {
    Json carrier = Json::object();
    carrier[json_text_key()] = std::move(text);
    return carrier;
}

// Only an object whose single member is a string under the carrier key counts. The view points
// into the value, so it is good only while that value lives unchanged.
std::optional<std::string_view> json_text_of(const Json& value) {
    if (!value.is_object() || value.size() != 1) return std::nullopt;
    auto it = value.find(json_text_key());
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

// The text is moved out of the carrier, so it can be taken only once.
std::optional<std::string> take_json_text(Json& value) {
    if (!json_text_of(value)) return std::nullopt;
    return std::move(value.find(json_text_key())->get_ref<std::string&>());
}

std::string not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string invalid_args_message(std::string_view name, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, name, reason);
}

std::string invalid_type_message(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected);
}

std::string missing_key_message(std::string_view name, std::string_view key) {
    return fmt::format("command {} missing required key {}", name, key);
}

std::span<const CommandSpec> command_table() { return table().all; }

const CommandSpec* find_command(std::string_view name) {
    // This bound also protects the index below, as by_length has slots 0 to 32.
    if (name.size() > kMaxNameLength) return nullptr;
    // The slot holds names of exactly this length, which same_name relies on. If two lists
    // declared the same name, the one merged first would win.
    for (const auto* c : table().by_length[name.size()]) {
        if (same_name(c->name.data(), name.data(), name.size())) return c;
    }
    return nullptr;
}

// An undeclared key throws, whereas a declared key that the call left out gives null, so a
// mismatch between a body and its spec shows up on the first read.
const Json* Args::find(std::string_view key) const {
    if (std::ranges::none_of(declared_, [&](const ArgSpec& a) { return a.key == key; }))
        throw UndeclaredArgument(fmt::format("command `{}` read the argument `{}`, which it does not declare",
                                             command_, key));
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

const Json& Args::required(std::string_view key) const {
    const Json* v = find(key);
    if (!v) throw UndeclaredArgument(fmt::format("command `{}` read the absent argument `{}`", command_, key));
    return *v;
}

void Args::declared_state(std::string_view key) const {
    if (std::ranges::none_of(declared_, [&](const ArgSpec& a) { return a.key == key && a.kind == ArgKind::State; }))
        throw UndeclaredArgument(fmt::format("command `{}` read the state `{}`, which it does not declare",
                                             command_, key));
}

const std::string& Args::string(std::string_view key) const { return required(key).get_ref<const std::string&>(); }

// A missing key and an explicit null both read as nothing.
std::optional<std::string> Args::opt_string(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return v->get<std::string>();
}

bool Args::boolean(std::string_view key) const { return required(key).get<bool>(); }

std::uint64_t Args::whole(std::string_view key) const { return required(key).get<std::uint64_t>(); }

std::optional<std::uint64_t> Args::opt_whole(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return v->get<std::uint64_t>();
}

std::vector<std::string> Args::strings(std::string_view key) const {
    return required(key).get<std::vector<std::string>>();
}

const Json& Args::object(std::string_view key) const {
    // A static null lets a missing key still return a reference that stays valid.
    static const Json null_value;
    const Json* v = find(key);
    return v ? *v : null_value;
}

std::shared_ptr<Channel> Args::channel(std::string_view key) const {
    // Channels are kept apart from the JSON arguments, so find runs here only for its check of the
    // declaration.
    find(key);  // refuses an undeclared key
    for (const auto& [k, ch] : channels_) {
        if (k == key) return ch;
    }
    return nullptr;
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
    return invalid_args_message(command_, key, reason);
}

// Arguments are checked in the order they are declared and the first failure ends the reading, so
// a call with several bad arguments reports just one.
std::expected<Args, std::string> read_args(App& app, const CommandSpec& spec, const Call& call) {
    auto invalid = [&](std::string_view key, std::string_view reason) {
        return std::unexpected(invalid_args_message(spec.name, key, reason));
    };
    auto state_missing = [&] {
        return std::unexpected(fmt::format(
            "state not managed for field `state` on command `{}`. You must call `.manage()` before using this "
            "command",
            spec.name));
    };
    // Arguments that aren't an object are replaced by an empty one, so optional keys read as
    // absent and the first required key is reported missing.
    Args result(spec.name, spec.args, call.args.is_object() ? call.args : Json::object(), app);
    for (const auto& a : spec.args) {
        if (a.kind == ArgKind::State) {
            if (!a.managed || !a.managed(app)) return state_missing();
            continue;
        }
        // State arguments were dealt with above, so a command that declares nothing else still
        // accepts a bytes payload.
        if (call.raw_bytes)
            return invalid(a.key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                                              "payload",
                                              spec.name, a.key));
        auto it = call.args.is_object() ? call.args.find(a.key) : call.args.end();
        const bool present = call.args.is_object() && it != call.args.end();
        // Null counts as absent only for optional kinds. A required string given null goes on to
        // check_value and fails with "invalid type: null, expected a string".
        if (!present || (it->is_null() && optional_kind(a.kind))) {
            if (optional_kind(a.kind)) continue;
            if (!present) return invalid(a.key, missing_key_message(spec.name, a.key));
        }
        if (a.kind == ArgKind::ChannelRef) {
            auto ch = call.open_channel ? call.open_channel(*it) : nullptr;
            if (!ch) return invalid(a.key, invalid_type_message(*it, "a channel"));
            result.channels_.emplace_back(std::string(a.key), std::move(ch));
            continue;
        }
        if (auto reason = check_value(a, *it, refuses_nul(spec, a.key))) return invalid(a.key, *reason);
    }
    return result;
}

// False means that no command has this name and the responder was not used, so the caller has to
// answer. True means that the command was found, even if its arguments were then refused.
bool dispatch_command(App& app, Call call) {
    const CommandSpec* spec = find_command(call.name);
    if (!spec) return false;
    if (spec->sync) {
        CommandResult result;
        auto args = read_args(app, *spec, call);
        if (!args) {
            result = std::unexpected(std::move(args.error()));
        } else {
            // Reading an undeclared or absent argument becomes a logged rejection, so the page
            // still gets its answer.
            try {
                result = spec->sync(app, *args);
            } catch (const UndeclaredArgument& e) {
                quarn::log::get("quarn_studio_lib")->error("command {} failed: {}", spec->name, e.what());
                result = std::unexpected(std::string(e.what()));
            }
        }
        if (call.responder) answer(*call.responder, std::move(result));
        return true;
    }
    // The answer comes later from run_async, after this function has returned true.
    app.runtime().spawn(run_async(app, *spec, std::move(call)));
    return true;
}

}  // namespace quarn::app
