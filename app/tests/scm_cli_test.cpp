// The git command-line commands: the runner's checks and messages (with a fake
// git first on PATH where the test is about the runner itself), and the real
// git against repositories and a local bare remote.

#include "git_fixture.hpp"
#include "concurrency.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_test/files.hpp"
#include "quarn_test/invoke.hpp"

#include <git2.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <filesystem>
#include <thread>

using namespace quarn::app;
using namespace quarn::app::testing;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class ScmCli : public GitTest {
protected:
    void SetUp() override {
        GitTest::SetUp();
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        GitTest::TearDown();
    }
    // Puts a fake git with this shell body first on PATH.
    void fake_git(const std::string& body) {
        const auto bin = root_ / "fakebin";
        write(bin / "git", "#!/bin/sh\n" + body + "\n");
        fs::permissions(bin / "git", fs::perms::owner_all);
        ::setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
    }
    std::vector<std::string> status_lines(const fs::path& dir) {
        std::vector<std::string> out;
        const Json status = ok("scm_status", Json{{"path", dir.string()}});
        for (const auto& c : status["changes"])
            out.push_back(c["path"].get<std::string>() + " " + c["status"].get<std::string>() +
                          (c["staged"].get<bool>() ? " staged" : ""));
        return out;
    }
    // A program that leaves a mark named after itself and passes its input
    // on, as a filter does.
    std::string marking_program(const std::string& name) {
        const auto file = root_ / "bin" / name;
        // (The shell passes a filter's input on itself: starting cat for
        // each would double the processes.)
        write(file, "#!/bin/sh\n: > '" + (marks_dir() / name).string() + "'\n[ $# -eq 0 ] || exec cat \"$@\" 2>/dev/null\n"
                    "while IFS= read -r line; do printf '%s\\n' \"$line\"; done\n"
                    "[ -z \"$line\" ] || printf '%s' \"$line\"\n");
        fs::permissions(file, fs::perms::owner_all);
        return file.string();
    }
    // The marks left since the last call, sorted; they are taken away.
    std::vector<std::string> marks() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(marks_dir())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        for (const auto& e : out) fs::remove(marks_dir() / e);
        return out;
    }
    fs::path marks_dir() {
        fs::create_directories(root_ / "marks");
        return root_ / "marks";
    }
    std::string saved_path_;
};

Json with_path(const fs::path& p, Json extra = Json::object()) {
    Json a{{"path", p.string()}};
    for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
    return a;
}

// ---------------------------------------------------------------------------
// The runner as the commands use it (the runner alone: quarn_git's own tests).

TEST_F(ScmCli, ArgumentVectorsAsGitReceivesThem) {
    const auto dir = committed_repo();
    fake_git(R"(for a in "$@"; do printf '%s|' "$a"; done; printf '%s|' "${GIT_LITERAL_PATHSPECS-unset}"; pwd)");
    const std::string root = fs::canonical(dir).string();
    // What every run starts with, and what a run that only reads adds.
    const std::string every = "-c|core.fsmonitor=false|";
    const std::string reading = every + "-c|core.hooksPath=/dev/null|-c|log.showSignature=false|";
    const std::string diff = reading + "-c|core.quotepath=false|diff|--no-ext-diff|--no-textconv|";
    struct Case {
        const char* command;
        Json args;
        std::string argv;
    };
    const std::vector<Case> cases = {
        {"scm_stash", {{"action", "push"}, {"message", ""}}, every + "stash|push|-m||unset|"},
        {"scm_stash", {{"action", "push"}}, every + "stash|push|unset|"},
        {"scm_stash", {{"action", "list"}, {"message", "ignored"}}, reading + "stash|list|unset|"},
        {"scm_pull", Json::object(), every + "pull|unset|"},
        {"scm_pull", {{"remote", "origin"}, {"branch", "main"}}, every + "pull|--end-of-options|origin|main|unset|"},
        {"scm_push", {{"remote", "origin"}, {"branch", nullptr}}, every + "push|--end-of-options|origin|unset|"},
        {"scm_fetch", {{"remote", "up"}}, every + "fetch|--end-of-options|up|unset|"},
        {"scm_fetch", Json::object(), every + "fetch|unset|"},
        {"scm_diff", {{"staged", true}, {"file", "a b.tex"}}, diff + "--staged|--|a b.tex|1|"},
        {"scm_diff", {{"staged", false}}, diff + "1|"},
        {"scm_diff", {{"staged", false}, {"file", ""}}, diff + "--||1|"},
    };
    for (const auto& c : cases) {
        // From a subfolder: git runs in the work-tree root.
        EXPECT_EQ(ok(c.command, with_path(dir / "src", c.args)), Json(c.argv + root + "\n")) << c.command << c.args;
    }
    EXPECT_EQ(ok("scm_stage", with_path(dir, {{"files", {"-x", ""}}})), Json(nullptr));
    EXPECT_EQ(ok("scm_checkout", with_path(dir, {{"branch", "dev"}})), Json(nullptr));
    EXPECT_EQ(ok("scm_commit", with_path(dir, {{"message", "-m"}})),
              Json(reading + "rev-parse|--short|HEAD|unset|" + root));
}

TEST_F(ScmCli, MissingOrFailingGit) {
    const auto dir = committed_repo();
    fs::create_directories(root_ / "empty");
    ::setenv("PATH", (root_ / "empty").c_str(), 1);
    const std::string no_git = "无法启动 git。请安装 git 并确认它在 PATH 中后重试。详情: Failed to execute git: ";
    EXPECT_THAT(fails("scm_stage", with_path(dir, {{"files", {"main.tex"}}})), StartsWith(no_git));
    EXPECT_THAT(fails("scm_commit", with_path(dir, {{"message", "m"}})), StartsWith(no_git));
    EXPECT_EQ(git_job_semaphore(app_).available(), 1u);
    EXPECT_THAT(fails("scm_check_git", Json::object()), StartsWith("检查 git 失败: "));
    fake_git("exit 3");
    EXPECT_EQ(ok("scm_check_git", Json::object()), Json(false));
    ::setenv("PATH", saved_path_.c_str(), 1);
    EXPECT_EQ(ok("scm_check_git", Json::object()), Json(true));
}

// How long the gate test waits for one step: a gate that never lets a run
// through fails the test after this rather than at CTest's limit.
constexpr auto kGatePatience = std::chrono::seconds(30);

// The answer of a call dispatched with `invoke_async`, or "no answer" (and a
// failure) when it does not come in time. The call's future never blocks on
// destruction, so the test can go on and end.
CommandResult answer_within(std::future<CommandResult>& f, const std::string& what) {
    if (f.wait_for(kGatePatience) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not answer within " << kGatePatience.count() << " s";
        return std::unexpected(std::string("no answer"));
    }
    return f.get();
}

TEST_F(ScmCli, ChangingCommandsNeverOverlapAndDiffSkipsTheGate) {
    using quarn::test_support::invoke_async;
    const auto dir = committed_repo();
    const auto log = root_ / "runs.log";
    // Each run of git logs its start and end; with `pause`, runs that were let
    // overlap would log another's start between them.
    auto logging_git = [&](const std::string& pause) {
        fake_git("echo \"start $1\" >> '" + log.string() + "'; " + pause + "echo \"end $1\" >> '" + log.string() +
                 "'");
    };
    logging_git("");

    // Hold the gate as a running change would.
    std::promise<JobGate::Permit> taken;
    auto taken_future = taken.get_future();
    git_job_semaphore(app_).async_acquire([&](std::error_code, JobGate::Permit p) { taken.set_value(std::move(p)); });
    ASSERT_EQ(taken_future.wait_for(kGatePatience), std::future_status::ready) << "the free gate gave no permit";
    JobGate::Permit held = taken_future.get();

    auto waiting = invoke_async(app_, "scm_stage", with_path(dir, {{"files", {"a"}}}));
    const auto deadline = std::chrono::steady_clock::now() + kGatePatience;
    while (git_job_semaphore(app_).waiting() < 1 &&
           waiting.wait_for(std::chrono::milliseconds(5)) == std::future_status::timeout &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(git_job_semaphore(app_).waiting(), 1u) << "the stage did not wait for the gate";
    // A diff runs while the gate is held.
    auto diff = invoke_async(app_, "scm_diff", with_path(dir, {{"staged", false}}));
    EXPECT_TRUE(answer_within(diff, "scm_diff while the gate is held").has_value());
    // (Every run first asks git what the repository's configuration sets.)
    EXPECT_EQ(quarn::test_support::read_file(log).value_or(""), "start config\nend config\nstart -c\nend -c\n");
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    held.reset();
    EXPECT_TRUE(answer_within(waiting, "scm_stage after the gate was let go").has_value());

    // Three changes started together run one after the other.
    fs::remove(log);
    logging_git("sleep 0.1; ");
    std::vector<std::future<CommandResult>> runs;
    runs.push_back(invoke_async(app_, "scm_fetch", with_path(dir)));
    runs.push_back(invoke_async(app_, "scm_commit", with_path(dir, {{"message", "m"}})));
    runs.push_back(invoke_async(app_, "scm_push", with_path(dir)));
    for (auto& r : runs) EXPECT_TRUE(answer_within(r, "a change started with two others").has_value());
    const auto lines = quarn::test_support::read_file(log).value_or("");
    std::vector<std::string> events;
    for (std::size_t pos = 0; pos < lines.size();) {
        auto nl = lines.find('\n', pos);
        events.push_back(lines.substr(pos, nl - pos));
        pos = nl + 1;
    }
    // Each run asks for the configuration first; the commit runs git twice
    // under one permit.
    ASSERT_EQ(events.size(), 16u) << lines;
    for (std::size_t i = 0; i < events.size(); i += 2) {
        EXPECT_THAT(events[i], StartsWith("start ")) << lines;
        EXPECT_EQ(events[i + 1], "end " + events[i].substr(6)) << lines;
    }
    EXPECT_EQ(git_job_semaphore(app_).available(), 1u);
}

// ---------------------------------------------------------------------------
// With the real git.

TEST_F(ScmCli, StageDiffCommitAndUnstage) {
    const auto dir = committed_repo();
    write(dir / "章节.tex", "one\n");
    EXPECT_EQ(ok("scm_stage", with_path(dir / "src", {{"files", {"章节.tex"}}})), Json(nullptr));
    EXPECT_THAT(ok("scm_diff", with_path(dir, {{"staged", true}})).get<std::string>(), HasSubstr("b/章节.tex"));
    EXPECT_EQ(ok("scm_diff", with_path(dir, {{"staged", false}})), Json(""));
    const auto id = ok("scm_commit", with_path(dir, {{"message", "add chapter"}}));
    EXPECT_EQ(id.get<std::string>() + "\n", git(dir, {"rev-parse", "--short", "HEAD"}));
    // git says why on its standard output: that reaches the page too.
    EXPECT_EQ(fails("scm_commit", with_path(dir, {{"message", "again"}})),
              "没有已暂存的更改可以提交。请先暂存要提交的文件。详情: Git error: On branch main\n"
              "nothing to commit, working tree clean");

    // Partial staging survives an empty unstage.
    write(dir / "main.tex", "staged\n");
    ok("scm_stage", with_path(dir, {{"files", {"main.tex"}}}));
    write(dir / "main.tex", "staged\nand more\n");
    EXPECT_EQ(ok("scm_unstage", with_path(dir, {{"files", Json::array()}})), Json(nullptr));
    EXPECT_EQ(status_lines(dir), (std::vector<std::string>{"main.tex modified staged", "main.tex modified"}));
    EXPECT_THAT(ok("scm_diff", with_path(dir, {{"staged", false}, {"file", "main.tex"}})).get<std::string>(),
                HasSubstr("+and more"));
    EXPECT_EQ(ok("scm_unstage", with_path(dir, {{"files", {"main.tex"}}})), Json(nullptr));
    EXPECT_EQ(status_lines(dir), (std::vector<std::string>{"main.tex modified"}));
    EXPECT_EQ(ok("scm_stage", with_path(dir, {{"files", Json::array()}})), Json(nullptr));
}

// The names the index stages against HEAD, in git's order (what
// `git diff --cached --name-only` lists), read in this process.
std::vector<std::string> staged_names(const fs::path& dir) {
    std::vector<std::string> out;
    git_repository* repo = nullptr;
    git_object* tree = nullptr;
    git_index* index = nullptr;
    git_diff* diff = nullptr;
    EXPECT_EQ(git_repository_open(&repo, dir.c_str()), 0);
    EXPECT_EQ(git_revparse_single(&tree, repo, "HEAD^{tree}"), 0);
    EXPECT_EQ(git_repository_index(&index, repo), 0);
    EXPECT_EQ(git_diff_tree_to_index(&diff, repo, reinterpret_cast<git_tree*>(tree), index, nullptr), 0);
    for (std::size_t i = 0, n = diff ? git_diff_num_deltas(diff) : 0; i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        out.push_back(d->status == GIT_DELTA_DELETED ? d->old_file.path : d->new_file.path);
    }
    git_diff_free(diff);
    git_index_free(index);
    git_object_free(tree);
    git_repository_free(repo);
    return out;
}

TEST_F(ScmCli, FileNamesAreNeverPatterns) {
    const auto dir = committed_repo();
    // Each would be a pattern or magic to git if read as a pathspec.
    const std::vector<std::string> names = {":colon.tex", "*.tex", ":!x.tex", ":(glob)a.tex", "[ab].tex"};
    for (const auto& name : names) write(dir / name, name + "\n");
    for (const char* other : {"a.tex", "b.tex", "x.tex"}) write(dir / other, "other\n");

    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ok("scm_stage", with_path(dir, {{"files", {name}}})), Json(nullptr));
        EXPECT_EQ(staged_names(dir), std::vector<std::string>{name});
        EXPECT_EQ(ok("scm_unstage", with_path(dir, {{"files", {name}}})), Json(nullptr));
        EXPECT_EQ(staged_names(dir), std::vector<std::string>{});
    }
    // ":/" would name the whole tree; as a name it names nothing.
    EXPECT_EQ(fails("scm_stage", with_path(dir, {{"files", {":/"}}})),
              "git 未能完成这个操作。请按详情中 git 的说明处理后重试。详情: Git error: fatal: pathspec ':/' did not "
              "match any files");
    EXPECT_EQ(staged_names(dir), std::vector<std::string>{});

    commit_all(dir, "all");
    for (const auto& name : names) write(dir / name, "changed\n");
    write(dir / "a.tex", "changed\n");
    for (const auto& name : names) {
        const auto diff = ok("scm_diff", with_path(dir, {{"staged", false}, {"file", name}})).get<std::string>();
        EXPECT_THAT(diff, StartsWith("diff --git a/" + name + " b/" + name + "\n")) << name;
        EXPECT_EQ(diff.find("diff --git", 1), std::string::npos) << name;
    }
    // (`git add -A`)
    auto changed = names;
    changed.push_back("a.tex");
    stage(dir, changed);
    EXPECT_EQ(ok("scm_unstage", with_path(dir, {{"files", {"*.tex"}}})), Json(nullptr));
    EXPECT_EQ(staged_names(dir), (std::vector<std::string>{":!x.tex", ":(glob)a.tex", ":colon.tex", "[ab].tex", "a.tex"}));
}

TEST_F(ScmCli, ARepositorysOwnProgramsNeverRunWhenItIsLookedAt) {
    const auto dir = committed_repo();
    write(dir / "refs.bib", "@book{x}\n");
    write(dir / "style.sty", "% style\n");
    write(dir / "thesis.cls", "% class\n");
    write(dir / "local.cfg", "% cfg\n");
    commit_all(dir, "more");

    auto program = [&](const std::string& name) { return marking_program(name); };
    auto marked = [&] { return marks(); };
    // What the repository's own configuration names ...
    repo_config(dir, "core.fsmonitor", program("fsmonitor"));
    repo_config(dir, "diff.external", program("external-diff"));
    repo_config(dir, "diff.conv.textconv", program("textconv"));
    repo_config(dir, "filter.evil.clean", program("repo-clean"));
    repo_config(dir, "filter.evil.smudge", program("repo-smudge"));
    repo_config(dir, "filter.evil.required", "true");
    repo_config(dir, "filter.shared.clean", program("repo-shared-clean"));
    // Also where only git looks: a per-worktree file, and an include on a
    // condition (a remote's address) that the repository library does not know.
    repo_config(dir, "extensions.worktreeConfig", "true");
    repo_config(dir, "filter.wt.clean", program("worktree-clean"), "config.worktree");
    write(root_ / "hidden.cfg", "[filter \"hidden\"]\n\tclean = " + program("included-clean") + "\n");
    // (`git remote add origin https://example.org/x.git`)
    repo_config(dir, "remote.origin.url", "https://example.org/x.git");
    repo_config(dir, "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*");
    repo_config(dir, "includeIf.hasconfig:remote.*.url:https://example.org/**.path", (root_ / "hidden.cfg").string());
    write(dir / ".git" / "info" / "attributes",
          "*.tex diff=conv filter=evil\n*.bib filter=shared\n*.sty filter=mine\n*.cls filter=hidden\n*.cfg filter=wt\n");
    write(dir / ".git" / "hooks" / "post-index-change", "#!/bin/sh\nexec '" + program("hook") + "'\n");
    fs::permissions(dir / ".git" / "hooks" / "post-index-change", fs::perms::owner_all);
    // ... and the user's own filter drivers, which stay.
    user_config("filter.mine.clean", program("user-clean"));
    user_config("filter.shared.clean", program("user-shared-clean"));

    write(dir / "main.tex", "changed\n");
    write(dir / "refs.bib", "@book{y}\n");
    write(dir / "style.sty", "% changed\n");
    write(dir / "thesis.cls", "% changed\n");
    write(dir / "local.cfg", "% changed\n");
    // git itself runs them all.
    EXPECT_THAT(git(dir, {"diff", "--stat"}), HasSubstr("5 files changed"));
    EXPECT_EQ(marked(), (std::vector<std::string>{"fsmonitor", "included-clean", "repo-clean", "repo-shared-clean",
                                                  "user-clean", "worktree-clean"}));
    fs::last_write_time(dir / "src" / "part.tex", fs::file_time_type::clock::now() + std::chrono::hours(1));
    marked();
    const std::vector<std::string> users_own{"user-clean", "user-shared-clean"};

    const auto diff = ok("scm_diff", with_path(dir, {{"staged", false}})).get<std::string>();
    EXPECT_THAT(diff, HasSubstr("+changed"));
    EXPECT_THAT(diff, HasSubstr("-\\documentclass{article}"));
    EXPECT_EQ(marked(), users_own);
    ok("scm_diff", with_path(dir, {{"staged", false}, {"file", "main.tex"}}));
    ok("scm_diff", with_path(dir, {{"staged", true}}));
    ok("scm_stash", with_path(dir, {{"action", "list"}}));
    EXPECT_THAT(marked(), ::testing::IsSubsetOf(users_own));

    // Configuration the user's environment gives stays, ahead of what the run adds.
    ::setenv("GIT_CONFIG_COUNT", "1", 1);
    ::setenv("GIT_CONFIG_KEY_0", "filter.mine.clean", 1);
    const auto env_clean = program("env-clean");
    ::setenv("GIT_CONFIG_VALUE_0", env_clean.c_str(), 1);
    ok("scm_diff", with_path(dir, {{"staged", false}}));
    for (const char* v : {"GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0"}) ::unsetenv(v);
    EXPECT_EQ(marked(), (std::vector<std::string>{"env-clean", "user-shared-clean"}));

    // An index only git can read: the status comes from git, just as safely.
    git(dir, {"update-index", "--split-index"});
    marked();
    EXPECT_EQ(ok("scm_status", with_path(dir))["changes"].size(), 5u);
    EXPECT_THAT(marked(), ::testing::IsSubsetOf(users_own));

    // Changing commands run what git runs for them, but never the monitor.
    ok("scm_stage", with_path(dir, {{"files", {"main.tex"}}}));
    ok("scm_unstage", with_path(dir, {{"files", {"main.tex"}}}));
    ok("scm_stage", with_path(dir, {{"files", {"refs.bib"}}}));
    ok("scm_commit", with_path(dir, {{"message", "m"}}));
    EXPECT_THAT(marked(), ::testing::Not(::testing::Contains("fsmonitor")));
}

// A repository that arrives as a copy of a working copy carries its
// .git/config: the changing commands (stage, commit, stash, checkout, fetch,
// push, pull) run none of the programs it names, and those of the user's own
// configuration as before. Its hooks run, as git runs them.
TEST_F(ScmCli, ARepositorysOwnProgramsNeverRunWhenItIsChanged) {
    const auto dir = committed_repo();
    write(dir / "style.sty", "% style\n");
    commit_all(dir, "style");
    make_ref(dir, "refs/heads/old", "HEAD~1");
    clone(dir.string(), "remote.git", true);

    // What the repository's own configuration names ...
    repo_config(dir, "filter.evil.clean", marking_program("repo-clean"));
    repo_config(dir, "filter.evil.smudge", marking_program("repo-smudge"));
    repo_config(dir, "filter.evil.required", "true");
    repo_config(dir, "commit.gpgsign", "true");
    repo_config(dir, "gpg.program", marking_program("repo-gpg"));
    repo_config(dir, "core.editor", marking_program("repo-editor"));
    repo_config(dir, "core.sshCommand", marking_program("repo-ssh"));
    repo_config(dir, "credential.helper", marking_program("repo-credential"));
    repo_config(dir, "remote.origin.url", (root_ / "remote.git").string());
    repo_config(dir, "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*");
    repo_config(dir, "remote.origin.uploadpack", marking_program("repo-upload-pack"));
    repo_config(dir, "remote.origin.receivepack", marking_program("repo-receive-pack"));
    write(dir / ".git" / "info" / "attributes", "*.tex filter=evil\n*.sty filter=mine\n");
    write(dir / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nexec '" + marking_program("hook") + "'\n");
    fs::permissions(dir / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
    // ... and the user's own filter (as git-lfs sets itself up), which runs.
    user_config("filter.mine.clean", marking_program("user-clean"));
    marks();

    write(dir / "main.tex", "changed\n");
    write(dir / "style.sty", "% changed\n");
    ok("scm_stage", with_path(dir, {{"files", {"main.tex", "style.sty"}}}));
    EXPECT_EQ(marks(), (std::vector<std::string>{"user-clean"}));
    ok("scm_commit", with_path(dir, {{"message", "changed"}}));
    EXPECT_EQ(git(dir, {"log", "-1", "--format=%s|%G?"}), "changed|N\n");
    // git may run the user's clean filter again on a file it cannot tell
    // unchanged by its time stamp alone; the hook runs, and nothing else.
    const auto committed = marks();
    EXPECT_THAT(committed, ::testing::Contains("hook"));
    EXPECT_THAT(committed, ::testing::IsSubsetOf(std::vector<std::string>{"hook", "user-clean"}));

    write(dir / "main.tex", "stashed\n");
    ok("scm_stash", with_path(dir, {{"action", "push"}, {"message", "s"}}));
    ok("scm_stash", with_path(dir, {{"action", "pop"}}));
    write(dir / "main.tex", "changed\n");
    ok("scm_checkout", with_path(dir, {{"branch", "old"}}));
    EXPECT_NE(quarn::test_support::read_file(dir / "main.tex").value_or(""), "changed\n");
    ok("scm_checkout", with_path(dir, {{"branch", "main"}}));
    EXPECT_THAT(marks(), ::testing::IsSubsetOf(std::vector<std::string>{"user-clean"}));

    ok("scm_fetch", with_path(dir, {{"remote", "origin"}}));
    ok("scm_push", with_path(dir, {{"remote", "origin"}, {"branch", "main"}}));
    EXPECT_EQ(git(root_ / "remote.git", {"log", "-1", "--format=%s", "main"}), "changed\n");
    ok("scm_pull", with_path(dir, {{"remote", "origin"}, {"branch", "main"}}));
    EXPECT_THAT(marks(), ::testing::IsSubsetOf(std::vector<std::string>{"user-clean"}));
}

TEST_F(ScmCli, StashActions) {
    const auto dir = committed_repo();
    write(dir / "main.tex", "work in progress\n");
    EXPECT_EQ(fails("scm_stash", with_path(dir, {{"action", "Push"}})), "Unknown stash action: Push");
    EXPECT_EQ(status_lines(dir), (std::vector<std::string>{"main.tex modified"}));
    ok("scm_stash", with_path(dir, {{"action", "push"}, {"message", "wip"}}));
    EXPECT_EQ(status_lines(dir), std::vector<std::string>{});
    EXPECT_THAT(ok("scm_stash", with_path(dir, {{"action", "list"}, {"message", "x"}})).get<std::string>(),
                HasSubstr("On main: wip"));
    ok("scm_stash", with_path(dir, {{"action", "pop"}}));
    EXPECT_EQ(quarn::test_support::read_file(dir / "main.tex").value(), "work in progress\n");
    EXPECT_EQ(fails("scm_stash", with_path(dir, {{"action", "drop"}})),
              "没有储藏的更改。详情: Git error: No stash entries found.");
}

TEST_F(ScmCli, CheckoutSwitchesBranchesNeverFiles) {
    const auto dir = committed_repo();
    git(dir, {"branch", "main.tex"});
    write(dir / "src" / "part.tex", "edited\n");
    EXPECT_EQ(ok("scm_checkout", with_path(dir, {{"branch", "main.tex"}})), Json(nullptr));
    EXPECT_EQ(git(dir, {"branch", "--show-current"}), "main.tex\n");
    EXPECT_EQ(quarn::test_support::read_file(dir / "src" / "part.tex").value(), "edited\n");
    EXPECT_EQ(fails("scm_checkout", with_path(dir, {{"branch", "-b"}})), "branch must not begin with '-': -b");
    EXPECT_EQ(fails("scm_checkout", with_path(dir, {{"branch", "--orphan=x"}})),
              "branch must not begin with '-': --orphan=x");
    EXPECT_EQ(fails("scm_checkout", with_path(dir, {{"branch", "nowhere"}})),
              "没有这个分支。请确认分支名后重试。详情: Git error: fatal: invalid reference: nowhere");
    EXPECT_EQ(git(dir, {"branch", "--show-current"}), "main.tex\n");
}

TEST_F(ScmCli, PushFetchAndPullThroughABareRemote) {
    const auto seed = committed_repo("seed");
    clone(seed.string(), "remote.git", true);
    const std::string url = "file://" + (root_ / "remote.git").string();
    const auto a = clone(url, "a"), b = clone(url, "b");

    write(a / "main.tex", "from a\n");
    ok("scm_stage", with_path(a, {{"files", {"main.tex"}}}));
    ok("scm_commit", with_path(a, {{"message", "from a"}}));
    EXPECT_TRUE(ok("scm_push", with_path(a, {{"remote", "origin"}, {"branch", "main"}})).is_string());
    EXPECT_EQ(git(root_ / "remote.git", {"log", "-1", "--format=%s", "main"}), "from a\n");

    EXPECT_TRUE(ok("scm_fetch", with_path(b)).is_string());
    EXPECT_EQ(git(b, {"log", "-1", "--format=%s", "origin/main"}), "from a\n");
    EXPECT_TRUE(ok("scm_pull", with_path(b)).is_string());
    EXPECT_EQ(quarn::test_support::read_file(b / "main.tex").value(), "from a\n");

    // And back with the bare commands.
    write(b / "new.tex", "b\n");
    ok("scm_stage", with_path(b, {{"files", {"new.tex"}}}));
    ok("scm_commit", with_path(b, {{"message", "from b"}}));
    ok("scm_push", with_path(b));

    // A push behind the remote is refused: the page is told what to do first.
    write(a / "late.tex", "a\n");
    ok("scm_stage", with_path(a, {{"files", {"late.tex"}}}));
    ok("scm_commit", with_path(a, {{"message", "late"}}));
    EXPECT_THAT(fails("scm_push", with_path(a)),
                StartsWith("远程分支上有本地没有的提交，推送被拒绝。请先拉取并合并后再推送。详情: Git error: To file://"));
    git(a, {"reset", "-q", "--hard", "HEAD~1"});

    ok("scm_pull", with_path(a, {{"remote", "origin"}, {"branch", "main"}}));
    EXPECT_EQ(git(a, {"log", "-1", "--format=%s"}), "from b\n");

    // Values that git could read as options or refspecs are refused before anything runs.
    const std::vector<std::pair<Json, std::string>> refused = {
        {{{"remote", "--upload-pack=touch x"}}, "remote must not begin with '-': --upload-pack=touch x"},
        {{{"remote", "origin"}, {"branch", "-f"}}, "branch must not begin with '-': -f"},
        {{{"remote", "origin"}, {"branch", "main:other"}},
         "invalid branch name 'main:other': Reference name cannot contain ':'"},
        {{{"remote", "origin"}, {"branch", "+main"}}, "invalid branch name '+main': it must not begin with '+'"},
        {{{"branch", "main"}}, "branch given without a remote: main"},
    };
    for (const auto& [extra, message] : refused) {
        EXPECT_EQ(fails("scm_push", with_path(a, extra)), message) << extra;
        EXPECT_EQ(fails("scm_pull", with_path(a, extra)), message) << extra;
    }
    EXPECT_EQ(fails("scm_fetch", with_path(a, {{"remote", "-q"}})), "remote must not begin with '-': -q");
    EXPECT_EQ(git_job_semaphore(app_).available(), 1u);
}

// A loopback HTTP server that asks every request for a password.
class PasswordServer {
public:
    PasswordServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        ::listen(fd_, 8);
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0 || stop_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                char buf[4096];
                (void)::recv(c, buf, sizeof buf, 0);
                const std::string reply =
                    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n"
                    "Connection: close\r\n\r\n";
                (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    ~PasswordServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        int c = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port_);
        (void)::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::close(c);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ScmCli, APushThatWantsAPasswordFailsAtOnce) {
    const auto dir = committed_repo();
    ::unsetenv("GIT_TERMINAL_PROMPT");
    ::unsetenv("GIT_ASKPASS");
    ::unsetenv("SSH_ASKPASS");
    PasswordServer server;
    git(dir, {"remote", "add", "origin", "http://127.0.0.1:" + std::to_string(server.port()) + "/repo.git"});
    EXPECT_THAT(fails("scm_push", with_path(dir, {{"remote", "origin"}, {"branch", "main"}})),
                HasSubstr("could not read Username"));
    ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
}

}  // namespace
