#pragma once

// The arguments of a shell operation: what each operation declares, the check
// of a call against that declaration, and the reader its handler uses.
//
// As for the application's commands, every argument is checked before the
// handler runs, in declaration order, and the first that cannot be read ends
// the call with "invalid args `{key}` for command `{name}`: {reason}"; a
// missing required key gives the reason "command {name} missing required key
// {key}". Members of an options object are named "options.{field}". Keys
// that are not declared are ignored. Nothing here throws, whatever the page
// sent.

#include "quarn_app/dispatch.hpp"
#include "quarn_app/json.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarn::host {

enum class ShellArgKind {
    String,      // a string
    OptString,   // a string, or missing / null
    OptBool,     // true or false, or missing / null
    Whole64,     // a whole number 0 .. 2^64-1
    OptWhole64,  // the same, or missing / null
    Number,      // any number
    OptNumber,   // any number, or missing / null
    StringList,  // an array of strings
    OptList,     // an array of anything (the handler reads its entries), or missing / null
    Object,      // an object (the handler reads its members)
    OptOptions,  // an object of the declared `fields`, or missing / null
    ChannelRef,  // the page's channel object (opened by the handler)
    OptAny,      // any value, or missing / null
};

struct ShellArgSpec {
    std::string_view key;
    ShellArgKind kind;
    std::span<const ShellArgSpec> fields = {};  // for OptOptions
};

// Whether a value of this kind may be missing or null.
bool optional_kind(ShellArgKind kind);

// The kind's name in the table the page is checked against.
std::string_view kind_name(ShellArgKind kind);

// "invalid args `{key}` for command `{name}`: {reason}".
std::string invalid_args(std::string_view name, std::string_view key, std::string_view reason);

// The first argument of `args` that cannot be read as `declared` says, as the
// call's answer; nothing when every argument can be read. Arguments that are
// not an object are refused as `args`.
std::optional<std::string> check_shell_args(std::string_view name, std::span<const ShellArgSpec> declared,
                                            const quarn::app::Json& args);

// Reads the arguments of a call that passed check_shell_args. A member that
// is missing or null (or, defensively, of another type) reads as the fallback.
class PluginArgs {
public:
    using Json = quarn::app::Json;

    PluginArgs(std::string_view name, const Json& args) : PluginArgs(name, args, {}) {}

    // An options object; empty when it was not given.
    PluginArgs in(std::string_view key) const;

    std::string text(std::string_view key, std::string fallback = {}) const;
    bool flag(std::string_view key, bool fallback = false) const;
    std::optional<std::uint64_t> whole(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    // The raw member, or nullptr when missing or null.
    const Json* member(std::string_view key) const;

    // The call's answer for a member that passed the declaration's check but
    // not the handler's: "invalid args ... invalid type: {v}, expected {expected}".
    std::string refusal(std::string_view key, const Json& v, std::string_view expected) const;

private:
    PluginArgs(std::string_view name, const Json& args, std::string prefix);

    std::string name_;
    const Json* args_;
    std::string prefix_;
};

}  // namespace quarn::host
