#pragma once

// TeX Live package names that come from the page or from documents are checked
// here before they reach any program: a name starts with an ASCII letter or
// digit and holds only ASCII letters, digits, ".", "_", "+" and "-". So a name
// can never be read as an option ("--repository=x") or a path ("../x").

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quarn {

bool is_valid_package_name(std::string_view name) noexcept;

// The first name that fails, as the message
// "invalid package name \"--x\": a TeX Live package name starts with a letter or
// digit and holds only letters, digits, '.', '_', '+' and '-'".
std::expected<void, std::string> check_package_names(std::span<const std::string> names);

}  // namespace quarn
