/*
 * Lists the commits reachable from HEAD, newest committer time first, until the limit is reached.
 * A commit is read raw when it joins the queue, because its time decides its place, and its fields
 * are decoded in full only when it is taken out. The seen set keeps a commit reached by several
 * paths from being queued twice, and the shallow set marks where the walk must not go on to
 * parents. A commit that cannot be read or decoded when its turn comes ends the walk with an error
 * instead of a partial list.
 */
#include "quarn_git/history.hpp"

#include "quarn_git/commit.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <queue>

namespace quarn::git {
namespace {

// A commit waiting in the history walk: read when it joins the walk, since its
// committer time decides its place.
struct PendingCommit {
    git_oid id{};
    std::int64_t time = 0;  // committer time; 0 when it cannot be read, as git orders such a commit
    std::uint64_t arrival = 0;
    std::string raw;               // the commit object's content
    std::optional<Error> failure;  // why it could not be read as a commit, in words
};

// Newest committer time first; among equal times, the one that joined first.
struct ComesLater {
    bool operator()(const PendingCommit& a, const PendingCommit& b) const {
        // priority_queue keeps the greatest element on top, so true means that a leaves after b.
        // With times 50 and 70, the 50 is "less" and the 70 comes out first; with equal times,
        // arrival 1 leaves before arrival 2.
        return a.time != b.time ? a.time < b.time : a.arrival > b.arrival;
    }
};

// A commit that cannot be read as one, in words; `detail` is the reader's.
Error damaged(std::string_view detail) {
    return failure_in_words("", library_meaning(GIT_ERROR_OBJECT), detail);
}

}  // namespace

std::expected<std::vector<LogEntry>, Error> history(git_repository* r, std::uint64_t limit) {
    auto start = head_commit(r);
    if (!start) {
        git_error_clear();
        return std::unexpected(Error{"无提交历史（仓库为空）"});
    }
    constexpr std::string_view kSetUpStep = "遍历历史失败";
    auto shallow = shallow_commits(r);
    if (!shallow)
        return std::unexpected(failure_in_words(
            kSetUpStep, "仓库的 shallow 文件（.git/shallow）读不了或已损坏。请在终端中运行 git fetch --unshallow 或重新克隆后重试",
            shallow.error().text()));
    Odb odb;
    if (git_repository_odb(odb.out(), r) != 0) return std::unexpected(library_failure(kSetUpStep));

    std::uint64_t arrivals = 0;
    // A failure is stored in the result, not returned at once, so a damaged commit matters only if
    // its turn comes before the limit. Its time stays 0, which places it behind commits with later
    // times.
    auto read = [&](const git_oid& id) {
        PendingCommit c;
        c.id = id;
        c.arrival = arrivals++;
        OdbObject obj;
        if (const int rc = git_odb_read(obj.out(), odb.get(), &id); rc != 0) {
            c.failure = library_failure("", rc);
            return c;
        }
        if (git_odb_object_type(obj.get()) != GIT_OBJECT_COMMIT) {
            c.failure = damaged(kind_mismatch(&id, GIT_OBJECT_COMMIT, git_odb_object_type(obj.get())));
            return c;
        }
        // The content is copied because obj is released when the lambda returns, while the commit
        // may wait in the queue much longer.
        c.raw.assign(static_cast<const char*>(git_odb_object_data(obj.get())), git_odb_object_size(obj.get()));
        c.time = committer_time(split_commit(c.raw)).value_or(0);
        return c;
    };

    std::priority_queue<PendingCommit, std::vector<PendingCommit>, ComesLater> queue;
    queue.push(read(*start));
    OidSet seen{*start};
    std::vector<LogEntry> entries;
    while (!queue.empty()) {
        // A copy, since pop() destroys the top element, and id below refers into it.
        const PendingCommit current = queue.top();
        queue.pop();
        if (current.failure) return std::unexpected(*current.failure);
        const git_oid& id = current.id;
        const RawCommit commit = split_commit(current.raw);

        auto author_line = header_field(commit, "author");
        auto author = author_line ? parse_signature(*author_line) : std::nullopt;
        if (!author) return std::unexpected(damaged("object parsing failed"));
        auto committer_line = header_field(commit, "committer");
        auto committer = committer_line ? parse_signature(*committer_line) : std::nullopt;
        if (!committer) return std::unexpected(damaged("The commit could not be decoded fully or partially"));
        // While queueing, an unreadable time merely counted as 0; here it is an error.
        auto seconds = parse_seconds(committer->rest);
        if (!seconds) return std::unexpected(damaged("The commit date could not be parsed"));

        std::vector<std::string> parents;
        std::vector<git_oid> parent_ids;
        for (auto line : commit.headers) {
            if (!line.starts_with("parent ")) continue;
            std::string_view hex = line.substr(7);
            git_oid pid;
            if (!is_hex_id(hex) || git_oid_fromstrn(&pid, hex.data(), hex.size()) != 0) {
                git_error_clear();
                return std::unexpected(damaged("object parsing failed"));
            }
            parent_ids.push_back(pid);
            parents.push_back(oid_hex(&pid));
        }

        LogEntry entry;
        entry.hash = oid_hex(&id);
        entry.title = commit.has_message ? quarn::lossy_utf8(message_title(commit.message)) : std::string();
        entry.author = author->name;
        // The date is the committer's, matching the sort order, while name and email are the
        // author's.
        entry.date = format_utc(*seconds);
        entry.email = author->email;
        entry.parents = std::move(parents);
        entries.push_back(std::move(entry));
        // Tested before the parents are queued, so the last listed commit causes no further reads.
        if (entries.size() >= limit) break;

        // The parents of a shallow commit are named in it but their objects are normally absent,
        // so reading them would end the walk with an error. The entry above still lists their ids.
        if (shallow->contains(id)) continue;
        for (const auto& pid : parent_ids) {
            // Inserting before reading means that a parent shared by two branches is read and
            // queued once, by whichever child is taken out first.
            if (seen.insert(pid).second) queue.push(read(pid));
        }
    }
    return entries;
}

}  // namespace quarn::git
