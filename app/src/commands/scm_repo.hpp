#pragma once

// What the two source-control modules share: finding and opening the
// repository that belongs to a folder, and git's rules for reference names.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct git_repository;

namespace quarn::app::scm {

struct RepoDeleter {
    void operator()(git_repository* repo) const noexcept;
};
using RepoPtr = std::unique_ptr<git_repository, RepoDeleter>;

// Makes sure the git library is set up for this process (once).
void ensure_git_library();

// Finds the repository for `path` by searching upward from it (no ceiling, no
// environment overrides, repositories of any owner) and opens it. The failure
// is "打开仓库失败: {reason}".
std::expected<RepoPtr, std::string> open_repo(const std::string& path);

// Where git runs for `path`, read from the repository found for it.
struct GitPlace {
    // The work-tree folder without a trailing slash; nothing for a bare repository.
    std::optional<std::string> workdir;
    // Configuration, as key and value, that takes away every filter-driver
    // setting the repository's own configuration makes (the programs `clean`,
    // `smudge`, `process`, and `required`): each such key gets the user's own
    // value back, or no program ("false" for `required`). Only filled when
    // asked for.
    std::vector<std::pair<std::string, std::string>> filter_overrides;
};

// The failure is open_repo's, also for a configuration that cannot be read.
std::expected<GitPlace, std::string> git_place(const std::string& path, bool with_filter_overrides);

// Why `name` (a full reference name such as "refs/heads/x") breaks git's rules
// for reference names, or nothing when it is valid.
std::optional<std::string> reference_name_error(std::string_view name);

// A URL with its password, if it carries one, replaced by "redacted".
std::string redact_url_password(std::string_view url);

}  // namespace quarn::app::scm
