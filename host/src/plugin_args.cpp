/*
 * Checks a call's JSON arguments against a declared list and gives the handler a typed reader over
 * the same JSON. check_shell_args hands the declaration to check_members, which passes values to
 * check_value and calls itself for nested options. The dotted prefix built on that walk is built
 * the same way by PluginArgs::in, so refusals from the check and from a handler name a nested
 * member alike. The reader keeps a pointer and not a copy, so the JSON must outlive it.
 */
#include "plugin_args.hpp"

#include <fmt/format.h>

namespace quarn::host {
namespace {

using quarn::app::Json;

using quarn::app::invalid_type_message;

// JSON numbers are held as signed, unsigned or floating, and a non-negative one may be in signed
// form, hence the second test. 5 passes in either form; -1 and 5.0 do not.
bool is_whole(const Json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// Static, because PluginArgs keeps the address of what it is given: a temporary empty object would
// leave it dangling.
const Json& empty_object() {
    static const Json value = Json::object();
    return value;
}

// The reason `v` cannot be read as `kind`, or nothing when it can.
std::optional<std::string> check_value(ShellArgKind kind, const Json& v) {
    switch (kind) {
        case ShellArgKind::String:
        case ShellArgKind::OptString:
            if (v.is_string()) return std::nullopt;
            return invalid_type_message(v, "a string");
        case ShellArgKind::OptBool:
            if (v.is_boolean()) return std::nullopt;
            return invalid_type_message(v, "a boolean");
        case ShellArgKind::Whole64:
        case ShellArgKind::OptWhole64:
            if (is_whole(v)) return std::nullopt;
            // A negative integer has the right type but a value out of range, so -3 gives "invalid
            // value: integer `-3`, expected u64", while 1.5 or a string gets the type message
            // below.
            if (v.is_number_integer()) return fmt::format("invalid value: integer `{}`, expected u64", v.dump());
            return invalid_type_message(v, "u64");
        case ShellArgKind::Number:
        case ShellArgKind::OptNumber:
            if (v.is_number()) return std::nullopt;
            return invalid_type_message(v, "a number");
        case ShellArgKind::StringList:
            if (!v.is_array()) return invalid_type_message(v, "a sequence");
            // The first entry that is not a string ends the check; the message describes that
            // entry, but the caller reports it under the list's key, without an index. An empty
            // list passes.
            for (const auto& e : v)
                if (!e.is_string()) return invalid_type_message(e, "a string");
            return std::nullopt;
        case ShellArgKind::OptList:
            if (v.is_array()) return std::nullopt;
            return invalid_type_message(v, "a sequence");
        case ShellArgKind::Object:
        case ShellArgKind::OptOptions:
            if (v.is_object()) return std::nullopt;
            return invalid_type_message(v, "a map");
        // Any value passes, even an explicit null for ChannelRef: for that kind only a missing key
        // is refused.
        case ShellArgKind::ChannelRef:
        case ShellArgKind::OptAny:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> check_members(std::string_view name, std::span<const ShellArgSpec> declared,
                                         const Json& args, const std::string& prefix) {
    for (const auto& a : declared) {
        const std::string key = prefix + std::string(a.key);
        auto it = args.find(a.key);
        if (it == args.end() || it->is_null()) {
            if (optional_kind(a.kind)) continue;
            // Missing and null part ways here: a required String that is absent gets the
            // missing-key reason, while one sent as null goes on to check_value and is refused for
            // its type.
            if (it == args.end())
                return invalid_args(name, key, quarn::app::missing_key_message(name, key));
        }
        if (auto reason = check_value(a.kind, *it)) return invalid_args(name, key, *reason);
        // With the key "options", a bad field "title" is reported as "options.title". Options that
        // are missing or null were skipped above, so required fields inside them are not asked
        // for.
        if (a.kind == ShellArgKind::OptOptions) {
            if (auto refused = check_members(name, a.fields, *it, key + ".")) return refused;
        }
    }
    return std::nullopt;
}

}  // namespace

// A new optional kind must be listed here, or the default makes its absence an error.
bool optional_kind(ShellArgKind kind) {
    switch (kind) {
        case ShellArgKind::OptString:
        case ShellArgKind::OptBool:
        case ShellArgKind::OptWhole64:
        case ShellArgKind::OptNumber:
        case ShellArgKind::OptList:
        case ShellArgKind::OptOptions:
        case ShellArgKind::OptAny:
            return true;
        default:
            return false;
    }
}

std::string_view kind_name(ShellArgKind kind) {
    switch (kind) {
        case ShellArgKind::String: return "String";
        case ShellArgKind::OptString: return "OptString";
        case ShellArgKind::OptBool: return "OptBool";
        case ShellArgKind::Whole64: return "Whole64";
        case ShellArgKind::OptWhole64: return "OptWhole64";
        case ShellArgKind::Number: return "Number";
        case ShellArgKind::OptNumber: return "OptNumber";
        case ShellArgKind::StringList: return "StringList";
        case ShellArgKind::OptList: return "OptList";
        case ShellArgKind::Object: return "Object";
        case ShellArgKind::OptOptions: return "OptOptions";
        case ShellArgKind::ChannelRef: return "ChannelRef";
        case ShellArgKind::OptAny: return "OptAny";
    }
    return "unknown";
}

std::string invalid_args(std::string_view name, std::string_view key, std::string_view reason) {
    return quarn::app::invalid_args_message(name, key, reason);
}

std::optional<std::string> check_shell_args(std::string_view name, std::span<const ShellArgSpec> declared,
                                            const Json& args) {
    // Null counts as no arguments: it passes when all declared keys are optional, otherwise the
    // first required one is reported missing.
    if (args.is_null()) return check_members(name, declared, empty_object(), {});
    if (!args.is_object()) return invalid_args(name, "args", invalid_type_message(args, "a map"));
    return check_members(name, declared, args, {});
}

// Anything but an object is read as empty, so the lookup in member() always works on an object.
PluginArgs::PluginArgs(std::string_view name, const Json& args, std::string prefix)
    : name_(name), args_(args.is_object() ? &args : &empty_object()), prefix_(std::move(prefix)) {}

// The new reader points into the same JSON, and its prefix grows by one step: in("options")
// followed by refusal("title", ...) names "options.title".
PluginArgs PluginArgs::in(std::string_view key) const {
    const Json* v = member(key);
    return PluginArgs(name_, v ? *v : empty_object(), prefix_ + std::string(key) + ".");
}

std::string PluginArgs::text(std::string_view key, std::string fallback) const {
    const Json* v = member(key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

bool PluginArgs::flag(std::string_view key, bool fallback) const {
    const Json* v = member(key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// The check comes before the conversion because get would turn -1 into a huge unsigned number
// instead of failing.
std::optional<std::uint64_t> PluginArgs::whole(std::string_view key) const {
    const Json* v = member(key);
    if (!v || !is_whole(*v)) return std::nullopt;
    return v->get<std::uint64_t>();
}

std::optional<double> PluginArgs::number(std::string_view key) const {
    const Json* v = member(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

// The pointer refers into the caller's JSON and holds only while that is neither changed nor
// destroyed.
const PluginArgs::Json* PluginArgs::member(std::string_view key) const {
    auto it = args_->find(key);
    return it == args_->end() || it->is_null() ? nullptr : &*it;
}

std::string PluginArgs::refusal(std::string_view key, const Json& v, std::string_view expected) const {
    return invalid_args(name_, prefix_ + std::string(key), invalid_type_message(v, expected));
}

}  // namespace quarn::host
