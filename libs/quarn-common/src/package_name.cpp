/*
 * Checks package names against a fixed ASCII set, independent of the locale, and reports the first
 * bad one; an empty list passes.
 */
#include "quarn_common/package_name.hpp"

#include "quarn_common/text.hpp"

namespace quarn {
namespace {

constexpr bool is_alnum(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_valid_package_name(std::string_view name) noexcept {
    // The first character is held to a stricter rule: "-x" and ".x" fail although both characters
    // may follow later, so a name cannot look like an option.
    if (name.empty() || !is_alnum(name.front())) return false;
    for (char c : name) {
        if (!is_alnum(c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
    }
    return true;
}

std::expected<void, std::string> check_package_names(std::span<const std::string> names) {
    for (const auto& n : names) {
        if (!is_valid_package_name(n)) {
            // Quoted and escaped, so that control characters stay visible.
            return std::unexpected(
                "invalid package name " + debug_quote(n) +
                ": a TeX Live package name starts with a letter or digit and holds only letters, digits, '.', "
                "'_', '+' and '-'");
        }
    }
    return {};
}

}  // namespace quarn
