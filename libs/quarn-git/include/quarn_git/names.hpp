#pragma once

// Names and addresses as git takes them: reference-name rules, new branch names, paths inside trees, remote URLs with their password hidden.

#include "quarn_git/repository.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::git {

// Why `name` (a full reference name such as "refs/heads/x") breaks git's rules
// for reference names, or nothing when it is valid.
std::optional<Error> reference_name_error(std::string_view name);

// The full name of a new branch the page named, or why it is refused. Like
// git, no branch may be called HEAD: the name would shadow HEAD itself.
std::expected<std::string, Error> branch_ref(const std::string& name);

// The components of a path inside a tree: "/" separates (a backslash is an
// ordinary name character on this system), empty and "." components are
// dropped except a leading "."; a leading "/" becomes a component no tree
// entry can have.
std::vector<std::string> tree_path_components(std::string_view file);

// A URL with its password, if it carries one, replaced by "redacted".
std::string redact_url_password(std::string_view url);

}  // namespace quarn::git
