#pragma once

// What the two source-control modules share: finding and opening the
// repository that belongs to a folder, and git's rules for reference names.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The work-tree folder of the repository found for `path`, without a trailing
// slash; nothing when the repository is bare. The failure is open_repo's.
std::expected<std::optional<std::string>, std::string> repo_workdir(const std::string& path);

// Why `name` (a full reference name such as "refs/heads/x") breaks git's rules
// for reference names, or nothing when it is valid.
std::optional<std::string> reference_name_error(std::string_view name);

// A URL with its password, if it carries one, replaced by "redacted".
std::string redact_url_password(std::string_view url);

}  // namespace quarn::app::scm
