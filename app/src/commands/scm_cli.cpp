// Source control through the git program: staging, commits, checkout, stash,
// fetch, pull, push and diffs.
//
// Every run of git goes through run_git_blocking: the request is checked, the
// repository's work tree is found with open_repo, and git runs there from an
// argument vector (never a shell), in a session of its own with no controlling
// terminal and standard input from /dev/null, so a run that wants a password
// fails at once instead of holding up the one-at-a-time queue. The commands
// that change the repository hold the single permit of the git gate for the
// whole life of their child. What a run keeps git from starting on the
// repository's behalf is told in scm_cli.hpp.

#include "scm_cli.hpp"

#include "concurrency.hpp"
#include "quarn_common/error.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"
#include "command_table.hpp"
#include "quarn_git/names.hpp"
#include "quarn_git/repository.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::app::scm {
namespace {

// The reader's description of the first byte sequence that is not UTF-8.
std::optional<std::string> utf8_error(std::string_view s) {
    auto bad = quarn::find_utf8_error(s);
    if (!bad) return std::nullopt;
    if (bad->incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", bad->index);
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", bad->valid_length, bad->index);
}

bool has_parent_component(std::string_view path) {
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find_first_of("/\\", pos);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(pos, end - pos) == "..") return true;
        pos = end + 1;
    }
    return false;
}

using ConfigEntries = std::vector<std::pair<std::string, std::string>>;

// Runs git to its end; the failure is the runner's "Failed to execute git: {}".
std::expected<proc::Captured, std::string> run_git_child(const proc::Command& cmd) {
    auto run = proc::run_captured(cmd);
    if (!run) return std::unexpected(fmt::format("Failed to execute git: {}", run.error().message));
    return std::move(*run);
}

// "Git error: {}" with git's standard error, decoded leniently and trimmed.
std::string git_error(const proc::Captured& run) {
    return fmt::format("Git error: {}", quarn::trim_white_space(quarn::lossy_utf8(run.err)));
}

// The filter-driver settings (`clean`, `smudge`, `process`, `required`) that
// the repository's own configuration makes, as git itself reads them: its
// config file, its per-worktree file and whatever they include. Each is given
// again with the user's own value (system, global, or the environment's), or
// with no program ("false" for `required`). Only the keys the repository sets
// are given: to git an empty program is not the same as none (an empty
// `process` also switches `clean` off).
std::expected<ConfigEntries, std::string> repository_filter_overrides(const std::string& workdir) {
    proc::Command cmd;
    cmd.program = "git";
    cmd.args = {"config", "--show-scope", "-z", "--get-regexp", R"(^filter\..*\.(clean|smudge|process|required)$)"};
    cmd.cwd = std::filesystem::path(workdir);
    auto run = QUARN_TRY(run_git_child(cmd));
    if (run.status.code == 1 && run.out.empty()) return ConfigEntries{};  // nothing set anywhere
    if (!run.status.success()) return std::unexpected(git_error(run));

    // Records of "scope NUL key [LF value] NUL", weakest scope first.
    std::map<std::string, std::optional<std::string>> user_values;
    std::set<std::string> repository_keys;
    std::string_view rest(run.out);
    auto next = [&] {
        const std::size_t nul = rest.find('\0');
        const std::string_view field = rest.substr(0, nul);
        rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
        return field;
    };
    while (!rest.empty()) {
        const std::string_view scope = next();
        const std::string_view entry = next();
        const std::size_t lf = entry.find('\n');
        const std::string key(entry.substr(0, lf));
        if (scope == "local" || scope == "worktree") {
            repository_keys.insert(key);
        } else {
            // A key written without a value is true.
            user_values[key] = lf == std::string_view::npos ? std::string("true") : std::string(entry.substr(lf + 1));
        }
    }
    ConfigEntries out;
    for (const auto& key : repository_keys) {
        auto user = user_values.find(key);
        if (user != user_values.end() && user->second) out.emplace_back(key, *user->second);
        else out.emplace_back(key, key.ends_with(".required") ? "false" : "");
    }
    return out;
}

// Configuration entries passed through the environment: git reads the
// GIT_CONFIG_COUNT entries as given, so keys of any spelling pass unchanged.
// Entries the user's own environment carries stay, before these.
void add_config_entries(proc::Command& cmd, const ConfigEntries& entries) {
    if (entries.empty()) return;
    std::size_t count = 0;
    if (const char* existing = std::getenv("GIT_CONFIG_COUNT")) {
        const std::string_view text(existing);
        std::size_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && end == text.data() + text.size()) count = n;
    }
    for (const auto& [key, value] : entries) {
        cmd.env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", count), key);
        cmd.env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", count), value);
        ++count;
    }
    cmd.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(count));
}

}  // namespace

GitResult run_git_blocking(const std::string& path, const std::vector<std::string>& args, GitRunMode mode) {
    if (path.empty()) return std::unexpected(std::string("path must not be empty"));
    if (path.find('\0') != std::string::npos) return std::unexpected(std::string("path must not contain NUL bytes"));
    if (has_parent_component(path))
        return std::unexpected(std::string("path must not contain parent directory references (..)"));
    // Positions count over the command's own vector; the items added below
    // are fixed texts.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].find('\0') != std::string::npos)
            return std::unexpected(fmt::format("argument at index {} must not contain NUL bytes", i));
    }
    auto workdir = git::repo_workdir(path);  // the repository is released before git starts
    if (!workdir) return std::unexpected(workdir.error().text());
    if (!*workdir) return std::unexpected(std::string("无法定位仓库工作目录"));

    proc::Command cmd;
    cmd.program = "git";
    cmd.args = {"-c", "core.fsmonitor=false"};
    if (mode.read_only) {
        add_config_entries(cmd, QUARN_TRY(repository_filter_overrides(**workdir)));
        cmd.args.insert(cmd.args.end(), {"-c", "core.hooksPath=/dev/null", "-c", "log.showSignature=false"});
    }
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    if (mode.literal_paths) cmd.env.emplace_back("GIT_LITERAL_PATHSPECS", "1");
    cmd.cwd = std::filesystem::path(**workdir);
    auto run = QUARN_TRY(run_git_child(cmd));
    if (!run.status.success()) return std::unexpected(git_error(run));
    if (!mode.raw_output) {
        if (auto bad = utf8_error(run.out)) return std::unexpected(fmt::format("Git output not valid UTF-8: {}", *bad));
    }
    return std::move(run.out);
}

namespace {

// Runs a job on the blocking pool; a job that does not complete answers
// "Git 任务异常: {}".
template <class Job>
asio::awaitable<GitResult> on_blocking_pool(App& app, Job job) {
    try {
        co_return co_await app.runtime().run_blocking(std::move(job));
    } catch (const std::exception& e) {
        co_return std::unexpected(fmt::format("Git 任务异常: {}", e.what()));
    } catch (...) {
        co_return std::unexpected(std::string("Git 任务异常: unknown failure"));
    }
}

}  // namespace

asio::awaitable<GitResult> run_git(App& app, std::string path, std::vector<std::string> args, GitRunMode mode) {
    auto permit = co_await acquire_job_permit(git_job_semaphore(app));
    auto job = [path = std::move(path), args = std::move(args), mode] { return run_git_blocking(path, args, mode); };
    GitResult result = co_await on_blocking_pool(app, std::move(job));
    permit.reset();
    co_return result;
}

asio::awaitable<void> refresh_index(App& app, std::string path) {
    auto permit = git_job_semaphore(app).try_acquire();
    if (!permit) co_return;
    auto job = [path = std::move(path)] {
        const std::vector<std::string> args{"update-index", "-q", "--refresh"};
        return run_git_blocking(path, args, GitRunMode{.read_only = true});
    };
    co_await on_blocking_pool(app, std::move(job));  // the outcome changes nothing in the answer
}

}  // namespace quarn::app::scm

namespace quarn::app::commands {
namespace {

using scm::GitResult;
using scm::GitRunMode;
using scm::on_blocking_pool;
using scm::run_git;
using scm::run_git_blocking;

constexpr GitRunMode kReadOnly{.read_only = true};
constexpr GitRunMode kWithFiles{.literal_paths = true};

// Both runs of a commit, one after the other under one permit; the second only reads.
GitResult commit_blocking(const std::string& path, const std::string& message) {
    std::vector<std::string> commit{"commit", "-m", message};
    if (auto r = run_git_blocking(path, commit); !r) return r;
    std::vector<std::string> rev_parse{"rev-parse", "--short", "HEAD"};
    return run_git_blocking(path, rev_parse, kReadOnly);
}

CommandResult as_text(GitResult r) {
    return Json(QUARN_TRY(std::move(r)));
}

CommandResult as_null(GitResult r) {
    QUARN_TRY(std::move(r));
    return Json(nullptr);
}

// A remote or branch named by the page must never be read by git as an option.
std::optional<std::string> refuse_option_like(std::string_view what, const std::optional<std::string>& value) {
    if (value && value->starts_with('-')) return fmt::format("{} must not begin with '-': {}", what, *value);
    return std::nullopt;
}

// The remote and branch of a push or pull: a branch is a plain branch name
// (no refspec, no forced update) and needs a remote before it.
std::optional<std::string> check_remote_and_branch(const std::optional<std::string>& remote,
                                                   const std::optional<std::string>& branch) {
    if (auto e = refuse_option_like("remote", remote)) return e;
    if (auto e = refuse_option_like("branch", branch)) return e;
    if (!branch) return std::nullopt;
    if (branch->starts_with('+')) return fmt::format("invalid branch name '{}': it must not begin with '+'", *branch);
    if (auto e = git::reference_name_error("refs/heads/" + *branch))
        return fmt::format("invalid branch name '{}': {}", *branch, e->text());
    if (!remote) return fmt::format("branch given without a remote: {}", *branch);
    return std::nullopt;
}

// "--end-of-options" and then the positional arguments that are present.
void push_positionals(std::vector<std::string>& args, const std::optional<std::string>& a,
                      const std::optional<std::string>& b = std::nullopt) {
    if (!a && !b) return;
    args.emplace_back("--end-of-options");
    if (a) args.push_back(*a);
    if (b) args.push_back(*b);
}

asio::awaitable<CommandResult> scm_stash(App& app, Args args) {
    const auto& action = args.string("action");
    auto message = args.opt_string("message");
    if (action != "pop" && action != "push" && action != "list" && action != "drop")
        co_return std::unexpected(fmt::format("Unknown stash action: {}", action));
    std::vector<std::string> argv{"stash", action};
    if (action == "push" && message) {
        argv.emplace_back("-m");
        argv.push_back(*message);
    }
    const GitRunMode mode = action == "list" ? kReadOnly : GitRunMode{};
    co_return as_text(co_await run_git(app, args.string("path"), std::move(argv), mode));
}

asio::awaitable<CommandResult> scm_checkout(App& app, Args args) {
    const auto& branch = args.string("branch");
    // git checkout does not know "--end-of-options"; a name that could be read
    // as an option is refused instead, and "--" keeps it from naming files.
    if (auto e = refuse_option_like("branch", branch)) co_return std::unexpected(std::move(*e));
    std::vector<std::string> argv{"checkout", branch, "--"};
    co_return as_null(co_await run_git(app, args.string("path"), std::move(argv)));
}

asio::awaitable<CommandResult> remote_command(App& app, const Args& args, const char* word, bool with_branch) {
    auto remote = args.opt_string("remote");
    auto branch = with_branch ? args.opt_string("branch") : std::nullopt;
    if (auto e = check_remote_and_branch(remote, branch)) co_return std::unexpected(std::move(*e));
    std::vector<std::string> argv{word};
    push_positionals(argv, remote, branch);
    co_return as_text(co_await run_git(app, args.string("path"), std::move(argv)));
}

asio::awaitable<CommandResult> scm_pull(App& app, Args args) { co_return co_await remote_command(app, args, "pull", true); }
asio::awaitable<CommandResult> scm_push(App& app, Args args) { co_return co_await remote_command(app, args, "push", true); }
asio::awaitable<CommandResult> scm_fetch(App& app, Args args) {
    co_return co_await remote_command(app, args, "fetch", false);
}

// No permit: a diff only reads, and runs beside a changing command. It shows
// git's own diff of the stored bytes: no external diff program and no text
// conversion program.
asio::awaitable<CommandResult> scm_diff(App&, Args args) {
    auto file = args.opt_string("file");
    std::vector<std::string> argv{"-c", "core.quotepath=false", "diff", "--no-ext-diff", "--no-textconv"};
    if (args.boolean("staged")) argv.emplace_back("--staged");
    if (file) {
        argv.emplace_back("--");
        argv.push_back(*file);
    }
    constexpr GitRunMode mode{.read_only = true, .literal_paths = true};
    co_return as_text(run_git_blocking(args.string("path"), argv, mode));
}

asio::awaitable<CommandResult> scm_commit(App& app, Args args) {
    std::string path = args.string("path");
    std::string message = args.string("message");
    // One permit covers both runs, so no other change slips in between.
    auto permit = co_await acquire_job_permit(git_job_semaphore(app));
    auto job = [path = std::move(path), message = std::move(message)] { return commit_blocking(path, message); };
    GitResult result = co_await on_blocking_pool(app, std::move(job));
    permit.reset();
    if (!result) co_return std::unexpected(std::move(result.error()));
    co_return Json(std::string(quarn::trim_white_space(*result)));
}

asio::awaitable<CommandResult> scm_unstage(App& app, Args args) {
    auto files = args.strings("files");
    // "reset HEAD --" without paths would unstage everything, partial staging included.
    if (files.empty()) co_return Json(nullptr);
    std::vector<std::string> argv{"reset", "HEAD", "--"};
    argv.insert(argv.end(), files.begin(), files.end());
    co_return as_null(co_await run_git(app, args.string("path"), std::move(argv), kWithFiles));
}

asio::awaitable<CommandResult> scm_stage(App& app, Args args) {
    auto files = args.strings("files");
    std::vector<std::string> argv{"-c", "core.quotepath=false", "add", "--"};
    argv.insert(argv.end(), files.begin(), files.end());
    co_return as_null(co_await run_git(app, args.string("path"), std::move(argv), kWithFiles));
}

// No repository and no permit: can git be started at all.
asio::awaitable<CommandResult> scm_check_git(App&, Args) {
    proc::Command cmd;
    cmd.program = "git";
    cmd.args = {"--version"};
    auto run = proc::run_captured(cmd);
    if (!run) co_return std::unexpected(fmt::format("检查 git 失败: {}", run.error().message));
    co_return Json(run->status.code && *run->status.code == 0);
}

constexpr ArgSpec kStash[] = {{"path", ArgKind::String}, {"action", ArgKind::String}, {"message", ArgKind::OptString}};
constexpr ArgSpec kCheckout[] = {{"path", ArgKind::String}, {"branch", ArgKind::String}};
constexpr ArgSpec kPullPush[] = {{"path", ArgKind::String}, {"remote", ArgKind::OptString}, {"branch", ArgKind::OptString}};
constexpr ArgSpec kFetch[] = {{"path", ArgKind::String}, {"remote", ArgKind::OptString}};
constexpr ArgSpec kDiff[] = {{"path", ArgKind::String}, {"file", ArgKind::OptString}, {"staged", ArgKind::Bool}};
constexpr ArgSpec kCommit[] = {{"path", ArgKind::String}, {"message", ArgKind::String}};
constexpr ArgSpec kFiles[] = {{"path", ArgKind::String}, {"files", ArgKind::StringList}};

const CommandSpec kCommands[] = {
    {.name = "scm_stash", .args = kStash, .async = &scm_stash},
    {.name = "scm_checkout", .args = kCheckout, .async = &scm_checkout},
    {.name = "scm_pull", .args = kPullPush, .async = &scm_pull},
    {.name = "scm_push", .args = kPullPush, .async = &scm_push},
    {.name = "scm_fetch", .args = kFetch, .async = &scm_fetch},
    {.name = "scm_diff", .args = kDiff, .async = &scm_diff},
    {.name = "scm_commit", .args = kCommit, .async = &scm_commit},
    {.name = "scm_unstage", .args = kFiles, .async = &scm_unstage},
    {.name = "scm_stage", .args = kFiles, .async = &scm_stage},
    {.name = "scm_check_git", .args = {}, .async = &scm_check_git},
};

}  // namespace

std::span<const CommandSpec> scm_cli_commands() { return kCommands; }

}  // namespace quarn::app::commands
