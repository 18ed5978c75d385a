#pragma once

// The history from HEAD read in process, in the order git log shows it.

#include "quarn_git/repository.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace quarn::git {

// One commit as the history lists it.
struct LogEntry {
    std::string hash;
    std::string title;   // the message up to its first empty line, decoded leniently
    std::string author;
    std::string email;   // the author's
    std::string date;    // the committer time, as format_utc writes it
    std::vector<std::string> parents;
};

// The history from HEAD in the order git log shows it: always the newest
// waiting commit next (by committer time), so the most recent commits come
// first however the branches were merged; a commit joins the walk when its
// first child is answered.
//
// At most `limit` commits (at least one). Failures: "无提交历史（仓库为空）"
// when HEAD names no commit, "遍历历史失败: " when the walk cannot start, then
// the failure in words (library_failure); for a commit that cannot be read,
// the failure in words alone.
std::expected<std::vector<LogEntry>, Error> history(git_repository* repo, std::uint64_t limit);

}  // namespace quarn::git
