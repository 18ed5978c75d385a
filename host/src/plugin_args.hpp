#pragma once

// The arguments of one shell operation, read with their types checked. A
// member that is missing or null takes its default; a member of another type
// is refused, and the first refusal becomes the operation's answer. Nothing
// here throws, whatever the page sent.

#include "quarn_app/dispatch.hpp"
#include "quarn_app/json.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::host {

class PluginArgs {
public:
    using Json = quarn::app::Json;

    PluginArgs(std::string_view cmd, const Json& args)
        : cmd_(cmd), args_(args.is_object() ? &args : &empty()), error_(std::make_shared<std::string>()) {
        if (!args.is_object() && !args.is_null()) refuse("args", args, "a map");
    }

    // An object member (options), read the same way; its refusals are this reader's.
    PluginArgs in(std::string_view key) const {
        const Json* v = member(key);
        PluginArgs nested(cmd_, v && v->is_object() ? *v : empty(), error_, prefix_ + std::string(key) + ".");
        if (v && !v->is_object()) refuse(key, *v, "a map");
        return nested;
    }

    std::string text(std::string_view key, std::string fallback = {}) const {
        const Json* v = member(key);
        if (!v) return fallback;
        if (!v->is_string()) return refuse(key, *v, "a string"), fallback;
        return v->get<std::string>();
    }

    bool flag(std::string_view key, bool fallback = false) const {
        const Json* v = member(key);
        if (!v) return fallback;
        if (!v->is_boolean()) return refuse(key, *v, "a boolean"), fallback;
        return v->get<bool>();
    }

    // A whole number 0 .. 2^64-1.
    std::optional<std::uint64_t> whole(std::string_view key) const {
        const Json* v = member(key);
        if (!v) return std::nullopt;
        if (!v->is_number_unsigned()) return refuse(key, *v, "u64"), std::nullopt;
        return v->get<std::uint64_t>();
    }

    std::optional<double> number(std::string_view key) const {
        const Json* v = member(key);
        if (!v) return std::nullopt;
        if (!v->is_number()) return refuse(key, *v, "a number"), std::nullopt;
        return v->get<double>();
    }

    // An array member, or nullptr.
    const Json* list(std::string_view key) const {
        const Json* v = member(key);
        if (v && !v->is_array()) return refuse(key, *v, "a sequence"), nullptr;
        return v;
    }

    // The raw member, or nullptr when missing or null.
    const Json* member(std::string_view key) const {
        auto it = args_->find(key);
        return it == args_->end() || it->is_null() ? nullptr : &*it;
    }

    // A required member: missing counts as a refusal.
    bool has(std::string_view key) const {
        if (member(key)) return true;
        if (error_->empty()) *error_ = fmt::format("command {} missing required key {}{}", cmd_, prefix_, key);
        return false;
    }

    bool ok() const { return error_->empty(); }
    const std::string& error() const { return *error_; }

    // Records a refusal of `v`, read as `expected`.
    void refuse(std::string_view key, const Json& v, std::string_view expected) const {
        if (!error_->empty()) return;
        *error_ = fmt::format("invalid args `{}{}` for command {}: invalid type: {}, expected {}", prefix_, key, cmd_,
                              quarn::app::describe_json_value(v), expected);
    }

private:
    PluginArgs(std::string_view cmd, const Json& args, std::shared_ptr<std::string> error, std::string prefix)
        : cmd_(cmd), args_(&args), error_(std::move(error)), prefix_(std::move(prefix)) {}

    static const Json& empty() {
        static const Json value = Json::object();
        return value;
    }

    std::string cmd_;
    const Json* args_;
    std::shared_ptr<std::string> error_;
    std::string prefix_;
};

}  // namespace quarn::host
