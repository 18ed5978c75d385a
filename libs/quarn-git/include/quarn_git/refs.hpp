#pragma once

// Branches and remotes: listing them, creating a branch at HEAD, deleting one.

#include "quarn_git/repository.hpp"

#include <expected>
#include <string>
#include <vector>

namespace quarn::git {

struct Branch {
    std::string name;      // without refs/heads/ or refs/remotes/, decoded leniently
    bool current = false;  // the one local branch HEAD names, compared by whole name
    bool remote = false;
    bool operator==(const Branch&) const = default;
};

// Local and remote-tracking branches, in the order of their full names.
// Failures: "读取引用失败: " and the failure in words (library_failure) when
// the references cannot be listed; the failure in words alone when one of
// them cannot be read.
std::expected<std::vector<Branch>, Error> list_branches(git_repository* repo);

// A branch `name` (as branch_ref checks it) at the commit HEAD names.
// Failures: "无提交可创建分支" without a commit, "创建分支失败: {reason}".
std::expected<void, Error> create_branch(git_repository* repo, const std::string& name);

// Deletes the local branch `name` and its reflog; a branch that is not there
// is already deleted. The branch HEAD is on is refused. Failures:
// "删除分支失败: {reason}".
std::expected<void, Error> delete_branch(git_repository* repo, const std::string& name);

struct RemoteUrl {
    std::string name;  // decoded leniently
    std::string url;   // its password hidden, decoded leniently
    std::string type;  // "fetch" or "push"
    bool operator==(const RemoteUrl&) const = default;
};

// Each remote's fetch URL, then its push URL (the fetch URL when none is set),
// remotes by name; a remote the library cannot build is left out.
std::expected<std::vector<RemoteUrl>, Error> list_remotes(git_repository* repo);

}  // namespace quarn::git
