// Source control through the git program: staging, commits, checkout, stash,
// fetch, pull, push and diffs.
//
// Every run of git goes through run_git_blocking: the request is checked, the
// repository's work tree is found with open_repo, and git runs there from an
// argument vector (never a shell), in a session of its own with no controlling
// terminal and standard input from /dev/null, so a run that wants a password
// fails at once instead of holding up the one-at-a-time queue. The commands
// that change the repository hold the single permit of the git gate for the
// whole life of their child.

#include "quarn_app/concurrency.hpp"
#include "quarn_common/error.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"
#include "registry.hpp"
#include "scm_repo.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app::commands {
namespace {

using GitResult = std::expected<std::string, std::string>;

// Where the first invalid UTF-8 sequence starts and how long it is, or nothing.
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

// Runs git in the work tree of the repository found for `path` and answers its
// standard output. Blocks until git exits.
GitResult run_git_blocking(const std::string& path, const std::vector<std::string>& args) {
    if (path.empty()) return std::unexpected(std::string("path must not be empty"));
    if (path.find('\0') != std::string::npos) return std::unexpected(std::string("path must not contain NUL bytes"));
    if (has_parent_component(path))
        return std::unexpected(std::string("path must not contain parent directory references (..)"));
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].find('\0') != std::string::npos)
            return std::unexpected(fmt::format("argument at index {} must not contain NUL bytes", i));
    }
    // The repository is released before git starts.
    const std::optional<std::string> workdir = QUARN_TRY(scm::repo_workdir(path));
    if (!workdir) return std::unexpected(std::string("无法定位仓库工作目录"));

    proc::Command cmd;
    cmd.program = "git";
    cmd.args = args;
    cmd.cwd = std::filesystem::path(*workdir);
    auto run = proc::run_captured(cmd);
    if (!run) return std::unexpected(fmt::format("Failed to execute git: {}", run.error().message));
    if (!run->status.success()) {
        const std::string err = quarn::lossy_utf8(run->err);
        return std::unexpected(fmt::format("Git error: {}", quarn::trim_white_space(err)));
    }
    if (auto bad = utf8_error(run->out)) return std::unexpected(fmt::format("Git output not valid UTF-8: {}", *bad));
    return std::move(run->out);
}

// The blocking runs, as coroutines of their own that the blocking pool runs.
// (They take plain values: g++ 12 mishandles capturing lambdas that travel
// through coroutine parameters, so no closure is handed across.)
asio::awaitable<GitResult> git_job(std::string path, std::vector<std::string> args) {
    co_return run_git_blocking(path, args);
}

asio::awaitable<GitResult> commit_job(std::string path, std::string message) {
    std::vector<std::string> commit{"commit", "-m"};
    commit.push_back(std::move(message));
    if (auto r = run_git_blocking(path, commit); !r) co_return r;
    std::vector<std::string> rev_parse{"rev-parse", "--short", "HEAD"};
    co_return run_git_blocking(path, rev_parse);
}

// Awaits a job on the blocking pool; a job that does not complete answers
// "Git 任务异常: {}".
asio::awaitable<GitResult> on_blocking_pool(App& app, asio::awaitable<GitResult> job) {
    try {
        co_return co_await asio::co_spawn(app.runtime().blocking(), std::move(job), asio::use_awaitable);
    } catch (const std::exception& e) {
        co_return std::unexpected(fmt::format("Git 任务异常: {}", e.what()));
    } catch (...) {
        co_return std::unexpected(std::string("Git 任务异常: unknown failure"));
    }
}

// Takes the git permit, runs git on the blocking pool and gives the permit
// back as soon as the outcome is in.
asio::awaitable<GitResult> run_git(App& app, std::string path, std::vector<std::string> args) {
    auto permit = co_await acquire_job_permit(git_job_semaphore());
    GitResult result = co_await on_blocking_pool(app, git_job(std::move(path), std::move(args)));
    permit.reset();
    co_return result;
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
    if (auto e = scm::reference_name_error("refs/heads/" + *branch))
        return fmt::format("invalid branch name '{}': {}", *branch, *e);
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
    co_return as_text(co_await run_git(app, args.string("path"), std::move(argv)));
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

// No permit: a diff only reads, and runs beside a changing command.
asio::awaitable<CommandResult> scm_diff(App&, Args args) {
    auto file = args.opt_string("file");
    std::vector<std::string> argv{"-c", "core.quotepath=false", "diff"};
    if (args.boolean("staged")) argv.emplace_back("--staged");
    if (file) {
        argv.emplace_back("--");
        argv.push_back(*file);
    }
    co_return as_text(run_git_blocking(args.string("path"), argv));
}

asio::awaitable<CommandResult> scm_commit(App& app, Args args) {
    std::string path = args.string("path");
    std::string message = args.string("message");
    // One permit covers both runs, so no other change slips in between.
    auto permit = co_await acquire_job_permit(git_job_semaphore());
    GitResult result = co_await on_blocking_pool(app, commit_job(std::move(path), std::move(message)));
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
    co_return as_null(co_await run_git(app, args.string("path"), std::move(argv)));
}

asio::awaitable<CommandResult> scm_stage(App& app, Args args) {
    auto files = args.strings("files");
    std::vector<std::string> argv{"-c", "core.quotepath=false", "add", "--"};
    argv.insert(argv.end(), files.begin(), files.end());
    co_return as_null(co_await run_git(app, args.string("path"), std::move(argv)));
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
