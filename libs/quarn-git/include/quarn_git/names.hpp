#pragma once

// Names and addresses as git takes them: reference-name rules, new branch names, remote URLs with their password hidden.

#include "quarn_git/repository.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::git {

// Why `name` (a full reference name such as "refs/heads/x") breaks git's rules
// for reference names, or nothing when it is valid.
std::optional<Error> reference_name_error(std::string_view name);

// The full name of a new branch the page named, or why it is refused. Like
// git, no branch may be called HEAD: the name would shadow HEAD itself.
std::expected<std::string, Error> branch_ref(const std::string& name);

// A URL with its password, if it carries one, replaced by "redacted".
std::string redact_url_password(std::string_view url);

}  // namespace quarn::git
