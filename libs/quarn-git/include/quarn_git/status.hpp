#pragma once

// The working-tree status: what is staged and what is changed in the work
// tree, read through libgit2 under the settings git itself applies, and read
// back from git's machine format when the library cannot read the index.

#include "quarn_git/repository.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::git {

// One changed path. `status` is one of "added", "deleted", "modified",
// "renamed", "copied", "untracked", "conflict"; `staged` tells the index side
// from the work-tree side. Paths are as the repository stores them, decoded
// leniently: on this system a backslash is an ordinary character of a name.
struct Change {
    std::string path;
    std::string status;
    bool staged = false;
    bool operator==(const Change&) const = default;
};

// What the status settings of the repository's configuration ask for.
struct StatusSettings {
    bool show_untracked = true;          // status.showUntrackedFiles is not "no" or false
    std::optional<std::string> renames;  // diff.renames as written
    std::int32_t rename_limit = 1000;    // diff.renameLimit
};

// The status of the repository `path` belongs to: the staged changes first
// (in path order), then the work-tree changes.
struct StatusRead {
    std::expected<std::vector<Change>, Error> changes = std::vector<Change>{};
    // When the library cannot read the index (a format it does not know): what
    // git needs to answer in its place; `changes` then holds the library's
    // failure.
    std::optional<StatusSettings> index_refused;
    std::string branch;               // as branch_of_head names it
    std::optional<std::string> root;  // the work tree's folder; nothing when bare
    // Some entries' stat data (time stamps, inode, ...) no longer matches the
    // work tree while their content still does: the content was read and
    // hashed to tell, and will be again on every read until the index's stat
    // data is refreshed (as git status does before it compares).
    bool stat_stale = false;
};

// How a status read shares out its work. A large work tree is compared by
// several threads, each taking some of the top-level entries; the answer is
// the same either way.
struct StatusWork {
    unsigned threads = 4;              // at most this many (never more than the machine's cores)
    std::size_t split_from = 2000;     // index entries from which the work tree is shared out
};

// Failures: open_repo's, "状态查询失败: " when the settings cannot be read,
// "状态迭代失败: " when the comparison fails, each followed by the library's
// failure in words (library_failure).
//
// The repository stays open between reads (a few repositories, each dropped
// after a minute unused), so a polling caller does not load the index and the
// trees it names again while they are unchanged; the index is re-read
// whenever its file changed.
StatusRead read_status(const std::string& path, const StatusWork& work = {});

// The arguments of a git status that answers the same records as read_status
// under `settings`: machine format v2 with NUL-separated records, taking no
// optional lock (it writes nothing).
std::vector<std::string> porcelain_status_args(const StatusSettings& settings);

// The changes in the output of that git status, in read_status's order: the
// changed entries as git orders them (by path), the untracked ones merged in
// by path. Nothing when the output is not in the expected form.
std::optional<std::vector<Change>> parse_porcelain_status(std::string_view out);

}  // namespace quarn::git
