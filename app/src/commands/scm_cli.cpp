// Source control through the git program: staging, commits, checkout, stash,
// fetch, pull, push and diffs.
//
// Every run of git goes through quarn_git's runner (quarn_git/program.hpp),
// which checks the request, finds the repository's work tree and runs git
// there so that a run that wants a password fails at once instead of holding
// up the one-at-a-time queue. The commands that change the repository hold the
// single permit of the git gate for the whole life of their child.

#include "scm_cli.hpp"

#include "concurrency.hpp"
#include "quarn_common/error.hpp"
#include "quarn_common/process.hpp"
#include "quarn_common/text.hpp"
#include "command_table.hpp"
#include "quarn_git/names.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn::app::scm {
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
    {.name = "scm_stash", .args = kStash, .async = &scm_stash, .answer = answers(AnswerShape::Text)},
    {.name = "scm_checkout", .args = kCheckout, .async = &scm_checkout, .answer = answers(AnswerShape::Null)},
    {.name = "scm_pull", .args = kPullPush, .async = &scm_pull, .answer = answers(AnswerShape::Text)},
    {.name = "scm_push", .args = kPullPush, .async = &scm_push, .answer = answers(AnswerShape::Text)},
    {.name = "scm_fetch", .args = kFetch, .async = &scm_fetch, .answer = answers(AnswerShape::Text)},
    {.name = "scm_diff", .args = kDiff, .async = &scm_diff, .answer = answers(AnswerShape::Text)},
    {.name = "scm_commit", .args = kCommit, .async = &scm_commit, .answer = answers(AnswerShape::Text)},
    {.name = "scm_unstage", .args = kFiles, .async = &scm_unstage, .answer = answers(AnswerShape::Null)},
    {.name = "scm_stage", .args = kFiles, .async = &scm_stage, .answer = answers(AnswerShape::Null)},
    {.name = "scm_check_git", .args = {}, .async = &scm_check_git, .answer = answers(AnswerShape::Boolean)},
};

}  // namespace

std::span<const CommandSpec> scm_cli_commands() { return kCommands; }

}  // namespace quarn::app::commands
