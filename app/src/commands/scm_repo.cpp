// Source control, read in process through the git library: repository
// detection and creation, working-tree status, history, branches, remotes and
// files at HEAD. The bodies read the arguments, call the library and build the
// JSON answers.
//
// Every command opens the repository afresh, does its whole work on the worker
// thread that runs it (no waiting point, no job permit) and keeps nothing
// between calls, so the page's polling always sees the disk as it is now. The
// exceptions: a status whose index the library cannot read is answered by
// git status, which waits for the git gate like every run of git; and a status
// that had to read files whose time stamps changed while their content did
// not has git refresh the index's stat data afterwards (as git status itself
// does), so the next poll does not read them again.

#include "scm_cli.hpp"

#include "quarn_git/files.hpp"
#include "quarn_git/history.hpp"
#include "quarn_git/refs.hpp"
#include "quarn_git/repository.hpp"
#include "quarn_git/status.hpp"
#include "command_table.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace quarn::app::commands {
namespace {

using namespace quarn::git;
using scm::GitResult;
using scm::GitRunMode;
using scm::run_git;

// ---------------------------------------------------------------------------
// Detection, creation and status.

// True also for a `.git` the library cannot open: the page then shows why
// the repository cannot be read instead of offering to create one.
CommandResult is_repo(const std::string& path) { return Json(holds_repository(path)); }

CommandResult init_repo(const std::string& path) {
    QUARN_TRY(init_repository(path));
    return Json(nullptr);
}

// `root` is the work tree's folder (change paths are relative to it; a project
// may be one of its sub-folders), null for a repository without a work tree.
Json status_record(const std::string& branch, const std::optional<std::string>& root,
                   const std::vector<Change>& changes) {
    Json list = Json::array();
    for (const auto& c : changes) {
        Json entry = Json::object();
        entry["path"] = c.path;
        entry["status"] = c.status;
        entry["staged"] = c.staged;
        list.push_back(std::move(entry));
    }
    Json answer = Json::object();
    answer["branch"] = branch;
    answer["upstream"] = nullptr;
    answer["changes"] = std::move(list);
    answer["root"] = root ? Json(*root) : Json(nullptr);
    return answer;
}

// ---------------------------------------------------------------------------
// History.

Json log_entry_record(const git::LogEntry& c) {
    Json entry = Json::object();
    entry["hash"] = c.hash;
    entry["message"] = c.title;
    entry["author"] = c.author;
    entry["date"] = c.date;
    entry["email"] = c.email;
    entry["parentHashes"] = c.parents;
    return entry;
}

// The history from HEAD, newest first, as git log shows it.
CommandResult log(const std::string& path, std::uint64_t limit) {
    auto repo = QUARN_TRY(open_repo(path));
    auto commits = QUARN_TRY(history(repo.get(), limit));
    Json entries = Json::array();
    for (const auto& c : commits) entries.push_back(log_entry_record(c));
    return entries;
}

// ---------------------------------------------------------------------------
// Branches, remotes and files at HEAD.

Json branch_record(const git::Branch& branch) {
    Json b = Json::object();
    b["name"] = branch.name;
    b["current"] = branch.current;
    b["remote"] = branch.remote;
    return b;
}

Json remote_record(const git::RemoteUrl& remote) {
    Json e = Json::object();
    e["name"] = remote.name;
    e["url"] = remote.url;
    e["type"] = remote.type;
    return e;
}

// Examples of the answers with every key, for the command table dump.
Json status_example() { return status_record("", std::string(), {}); }
Json log_entry_example() { return log_entry_record({}); }
Json branch_example() { return branch_record({}); }
Json remote_example() { return remote_record({}); }

CommandResult branches(const std::string& path) {
    auto repo = QUARN_TRY(open_repo(path));
    auto list = QUARN_TRY(list_branches(repo.get()));
    Json out = Json::array();
    for (const auto& branch : list) out.push_back(branch_record(branch));
    return out;
}

CommandResult create_branch(const std::string& path, const std::string& name) {
    auto repo = QUARN_TRY(open_repo(path));
    QUARN_TRY(git::create_branch(repo.get(), name));
    return Json(nullptr);
}

CommandResult delete_branch(const std::string& path, const std::string& name) {
    auto repo = QUARN_TRY(open_repo(path));
    QUARN_TRY(git::delete_branch(repo.get(), name));
    return Json(nullptr);
}

CommandResult remote_list(const std::string& path) {
    auto repo = QUARN_TRY(open_repo(path));
    auto remotes = QUARN_TRY(list_remotes(repo.get()));
    Json out = Json::array();
    for (const auto& remote : remotes) out.push_back(remote_record(remote));
    return out;
}

// The largest file shown from HEAD: the editor's own bound for a file it opens.
constexpr std::size_t kMaxShownFileBytes = std::size_t{256} << 20;

// Bytes in base64 (RFC 4648, with padding): a third more than the bytes, where
// a JSON list of numbers takes up to four times as much.
std::string base64_text(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out.push_back(kDigits[(v >> shift) & 63]);
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        out.push_back(kDigits[(v >> 18) & 63]);
        out.push_back(kDigits[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kDigits[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

CommandResult show(const std::string& path, const std::string& file) {
    auto repo = QUARN_TRY(open_repo(path));
    auto blob = QUARN_TRY(read_head_file(repo.get(), file, kMaxShownFileBytes));
    return Json(base64_text(blob.bytes()));
}

// ---------------------------------------------------------------------------
// Command bodies: each runs whole on the worker thread that started it.

asio::awaitable<CommandResult> scm_is_repo(App&, Args args) { co_return is_repo(args.string("path")); }
asio::awaitable<CommandResult> scm_init(App&, Args args) { co_return init_repo(args.string("path")); }
// When the library cannot read the index, git answers the same record under
// the git gate; when git cannot either, the library's failure stands.
asio::awaitable<CommandResult> scm_status(App& app, Args args) {
    std::string path = args.string("path");
    StatusRead read = read_status(path);
    if (read.changes) {
        if (read.stat_stale) co_await scm::refresh_index(app, path);
        co_return status_record(read.branch, read.root, *read.changes);
    }
    if (read.index_refused) {
        constexpr GitRunMode mode{.read_only = true, .raw_output = true};
        std::vector<std::string> git_args = porcelain_status_args(*read.index_refused);
        GitResult out = co_await run_git(app, std::move(path), std::move(git_args), mode);
        if (out) {
            if (auto changes = parse_porcelain_status(*out)) co_return status_record(read.branch, read.root, *changes);
        }
    }
    co_return std::unexpected<CommandError>(read.changes.error());
}
asio::awaitable<CommandResult> scm_log(App&, Args args) {
    co_return log(args.string("path"), args.opt_whole("limit").value_or(50));
}
asio::awaitable<CommandResult> scm_branches(App&, Args args) { co_return branches(args.string("path")); }
asio::awaitable<CommandResult> scm_create_branch(App&, Args args) {
    // `startPoint` is read and checked but not used: a branch always starts at HEAD.
    co_return create_branch(args.string("path"), args.string("name"));
}
asio::awaitable<CommandResult> scm_delete_branch(App&, Args args) {
    co_return delete_branch(args.string("path"), args.string("name"));
}
asio::awaitable<CommandResult> scm_remote_list(App&, Args args) { co_return remote_list(args.string("path")); }
asio::awaitable<CommandResult> scm_show(App&, Args args) { co_return show(args.string("path"), args.string("file")); }

constexpr ArgSpec kPath[] = {{"path", ArgKind::String}};
constexpr ArgSpec kLog[] = {{"path", ArgKind::String}, {"limit", ArgKind::OptWhole32}};
constexpr ArgSpec kCreate[] = {{"path", ArgKind::String}, {"name", ArgKind::String}, {"startPoint", ArgKind::OptString}};
constexpr ArgSpec kDelete[] = {{"path", ArgKind::String}, {"name", ArgKind::String}};
constexpr ArgSpec kShow[] = {{"path", ArgKind::String}, {"file", ArgKind::String}};

const CommandSpec kCommands[] = {
    {.name = "scm_is_repo", .args = kPath, .async = &scm_is_repo, .answer = answers(AnswerShape::Boolean)},
    {.name = "scm_init", .args = kPath, .async = &scm_init, .answer = answers(AnswerShape::Null)},
    {.name = "scm_status", .args = kPath, .async = &scm_status, .answer = {AnswerShape::Record, &status_example}},
    {.name = "scm_log", .args = kLog, .async = &scm_log, .answer = {AnswerShape::Records, &log_entry_example}},
    {.name = "scm_branches", .args = kPath, .async = &scm_branches, .answer = {AnswerShape::Records, &branch_example}},
    {.name = "scm_create_branch", .args = kCreate, .async = &scm_create_branch, .answer = answers(AnswerShape::Null)},
    {.name = "scm_delete_branch", .args = kDelete, .async = &scm_delete_branch, .answer = answers(AnswerShape::Null)},
    {.name = "scm_remote_list", .args = kPath, .async = &scm_remote_list, .answer = {AnswerShape::Records, &remote_example}},
    {.name = "scm_show", .args = kShow, .async = &scm_show, .answer = answers(AnswerShape::Text)},
};

}  // namespace

std::span<const CommandSpec> scm_repo_commands() { return kCommands; }

}  // namespace quarn::app::commands
