// The git program runner called directly: its checks, the settings each kind
// of run adds, the filter settings a repository's own configuration makes, and
// the wording of its failures. A fake git on PATH shows what git receives; the
// commands built on the runner are tested with real git in the app's tests.

#include "quarn_git/program.hpp"

#include "quarn_common/process.hpp"
#include "quarn_test/env_scope.hpp"
#include "quarn_test/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quarn::git::GitRunMode;
using quarn::git::run_git_blocking;

class GitProgram : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", dir_.path().string());
        env_.set("XDG_CONFIG_HOME", (dir_.path() / "xdg").string());
        env_.set("GIT_CONFIG_NOSYSTEM", "1");
        for (const char* v : {"GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0", "GIT_LITERAL_PATHSPECS"})
            env_.set(v, std::nullopt);
        repo_ = dir_.path() / "repo";
        fs::create_directories(repo_ / "sub");
        init_repo({repo_.string()});
        const char* path = std::getenv("PATH");
        path_ = path ? path : "";
    }
    // Runs the real git's `init -q` with these arguments.
    static void init_repo(const std::vector<std::string>& args) {
        quarn::proc::Command init;
        init.program = "git";
        init.args = {"init", "-q"};
        init.args.insert(init.args.end(), args.begin(), args.end());
        auto run = quarn::proc::run_captured(init);
        ASSERT_TRUE(run && run->status.success());
    }
    // Puts a fake git with this shell body first on PATH. Unless the body
    // answers it, the query of the repository's configuration finds nothing.
    void fake_git(const std::string& body, bool answers_config = false) {
        const std::string nothing_set = answers_config ? "" : "if [ \"$1\" = config ]; then exit 1; fi\n";
        const auto file = dir_.write("fakebin/git", "#!/bin/sh\n" + nothing_set + body + "\n");
        fs::permissions(file, fs::perms::owner_all);
        env_.set("PATH", file.parent_path().string() + ":" + path_);
    }

    quarn::test_support::TempDir dir_{"quarn-git-program"};
    quarn::test_support::EnvScope env_;
    fs::path repo_;
    std::string path_;
};

TEST_F(GitProgram, ChecksComeBeforeAnyRun) {
    init_repo({"--bare", (dir_.path() / "bare.git").string()});
    fake_git("touch \"$HOME/ran\"");
    const std::string nul_path("a\0b", 3);
    struct Case {
        std::string path;
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", {"status"}, "path must not be empty"},
        {nul_path, {"status"}, "path must not contain NUL bytes"},
        {(repo_ / "sub" / "..").string(), {"status"}, "path must not contain parent directory references (..)"},
        {repo_.string() + "\\..\\x", {"status"}, "path must not contain parent directory references (..)"},
        // Positions count over the caller's own vector.
        {repo_.string(), {"add", std::string("x\0y", 3)}, "argument at index 1 must not contain NUL bytes"},
        // ".." inside a name is no parent reference: the folder is looked for, and is not there.
        {(dir_.path() / "a..b").string(), {"status"},
         "打开仓库失败: 文件夹 " + (dir_.path() / "a..b").string() +
             " 不存在或不是文件夹。请确认工程文件夹还在，然后重新打开工程。详情: Failed to access a directory, or path "
             "is not a directory: '" + (dir_.path() / "a..b").string() + "'"},
        {(dir_.path() / "bare.git").string(), {"status"}, "无法定位仓库工作目录"},
    };
    for (const auto& c : cases) {
        auto r = run_git_blocking(c.path, c.args);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error(), c.message);
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "ran"));
}

TEST_F(GitProgram, EachKindOfRunAddsItsSettings) {
    // The configuration query finds nothing set; every other run prints its
    // arguments, the literal-pathspec switch and its folder.
    fake_git(R"(for a in "$@"; do printf '%s|' "$a"; done; printf '%s|' "${GIT_LITERAL_PATHSPECS-unset}"; pwd)");
    const std::string root = fs::canonical(repo_).string();
    const std::string every = "-c|core.fsmonitor=false|";
    const std::string reading = every + "-c|core.hooksPath=/dev/null|-c|log.showSignature=false|";
    struct Case {
        GitRunMode mode;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{}, every + "log|unset|" + root + "\n"},
        {{.read_only = true}, reading + "log|unset|" + root + "\n"},
        {{.literal_paths = true}, every + "log|1|" + root + "\n"},
        {{.read_only = true, .literal_paths = true}, reading + "log|1|" + root + "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run_git_blocking((repo_ / "sub").string(), {"log"}, c.mode), c.out);
}

// Every run, changing or reading, gives each program the repository's own
// configuration names the user's own value, or none.
TEST_F(GitProgram, ARepositorysOwnProgramsAreGivenTheUsersValuesOrNone) {
    // git's answer to the query: scope NUL key LF value NUL, weakest scope first.
    fake_git(R"(if [ "$1" = config ]; then
  printf 'global\0filter.x.clean\nuser-clean\0local\0filter.x.clean\nrepo-clean\0'
  printf 'worktree\0filter.y.required\ntrue\0local\0filter.y.smudge\nrepo-smudge\0global\0filter.z.clean\nonly-user\0'
  printf 'system\0credential.helper\nstore\0global\0credential.helper\ncache\0local\0credential.helper\nrepo-helper\0'
  printf 'local\0gpg.program\nrepo-gpg\0local\0commit.gpgsign\ntrue\0local\0gpg.ssh.program\nx\0'
  printf 'local\0core.sshcommand\nrepo-ssh\0local\0core.fsmonitor\nrepo-monitor\0local\0core.hookspath\nhooks\0'
  printf 'local\0diff.external\nx\0local\0diff.tex.textconv\nx\0local\0merge.ours.driver\nx\0'
  printf 'local\0submodule.a.update\n!x\0local\0submodule.b.update\nrebase\0'
  printf 'local\0trailer.sign.command\nx\0local\0core.editor\0local\0protocol.allow\nalways\0'
  printf 'global\0remote.origin.uploadpack\nmy-upload-pack\0local\0remote.origin.uploadpack\nx\0'
  printf 'local\0remote.origin.receivepack\nx\0local\0core.gitproxy\nx\0local\0http.savecookies\ntrue\0'
  exit 0
fi
printf 'args:'; for a in "$@"; do printf ' %s' "$a"; done; echo
echo "proxy=${GIT_PROXY_COMMAND-unset}"
env | grep -E '^GIT_CONFIG_(COUNT|KEY|VALUE)' | LC_ALL=C sort -t= -k1,1V)", true);
    env_.set("GIT_CONFIG_COUNT", "1");
    env_.set("GIT_CONFIG_KEY_0", "user.name");
    env_.set("GIT_CONFIG_VALUE_0", "Me");
    const std::vector<std::pair<std::string, std::string>> given = {
        {"user.name", "Me"},  // the user's own entry stays first
        {"filter.x.clean", "user-clean"},
        {"filter.y.required", "false"},
        {"filter.y.smudge", ""},
        {"credential.helper", ""},  // emptied, then the user's helpers in their order
        {"credential.helper", "store"},
        {"credential.helper", "cache"},
        {"gpg.program", "gpg"},
        {"commit.gpgsign", "false"},
        {"gpg.ssh.program", "ssh-keygen"},
        {"core.sshcommand", "ssh"},
        {"diff.external", ""},
        {"diff.tex.textconv", ""},
        {"merge.ours.driver", ""},
        {"submodule.a.update", "none"},
        {"trailer.sign.command", ""},
        {"core.editor", ""},
        {"http.savecookies", "false"},
        {"protocol.ext.allow", "never"},
    };
    std::string keys, values;
    for (std::size_t i = 0; i < given.size(); ++i) {
        keys += fmt::format("GIT_CONFIG_KEY_{}={}\n", i, given[i].first);
        values += fmt::format("GIT_CONFIG_VALUE_{}={}\n", i, given[i].second);
    }
    // git's proxy is set aside through the environment, which git reads first.
    const std::string expected =
        "proxy=\n" + fmt::format("GIT_CONFIG_COUNT={}\n", given.size()) + keys + values;
    const std::string reading = " -c core.hooksPath=/dev/null -c log.showSignature=false";
    // The programs a remote is reached with take their first value: the runs
    // that reach one are given them on their command line.
    const struct {
        std::vector<std::string> args;
        GitRunMode mode;
        std::string line;
    } runs[] = {
        {{"commit"}, {}, "args: -c core.fsmonitor=false commit"},
        {{"commit"}, {.read_only = true}, "args: -c core.fsmonitor=false" + reading + " commit"},
        {{"fetch", "origin"}, {}, "args: -c core.fsmonitor=false fetch --upload-pack=my-upload-pack origin"},
        {{"-c", "a.b=c", "pull"}, {}, "args: -c core.fsmonitor=false -c a.b=c pull --upload-pack=my-upload-pack"},
        {{"push"}, {}, "args: -c core.fsmonitor=false push --receive-pack=git-receive-pack"},
    };
    for (const auto& run : runs) {
        auto r = run_git_blocking(repo_.string(), run.args, run.mode);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, run.line + "\n" + expected) << run.line;
    }
}

TEST_F(GitProgram, FailuresAndOutputAsTheRunnerWordsThem) {
    struct Case {
        const char* script;
        GitRunMode mode;
        quarn::git::GitResult result;
    };
    const std::vector<Case> cases = {
        {"echo 'nothing added to commit'; exit 1", {}, std::unexpected(std::string("没有已暂存的更改可以提交。请先暂存要提交的文件。详情: Git error: nothing added to commit"))},
        {"kill -9 $$", {}, std::unexpected(std::string("git 未能完成这个操作。请按详情中 git 的说明处理后重试。详情: Git error: "))},
        {"printf 'ok\\342\\202'", {},
         std::unexpected(std::string("Git output not valid UTF-8: incomplete utf-8 byte sequence from index 2"))},
        {"printf '  fatal: bad \\377 byte \\n\\n' >&2; exit 128", {},
         std::unexpected(std::string("git 未能完成这个操作。请按详情中 git 的说明处理后重试。详情: Git error: fatal: bad \xEF\xBF\xBD byte"))},
        {"printf 'ok\\377\\n'", {},
         std::unexpected(std::string("Git output not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"))},
        {"printf 'ok\\377\\n'", {.raw_output = true}, std::string("ok\xFF\n")},
        {"if [ \"$1\" = config ]; then echo 'bad config' >&2; exit 3; fi; echo never", {},
         std::unexpected(std::string("git 未能完成这个操作。请按详情中 git 的说明处理后重试。详情: Git error: bad config"))},
    };
    for (const auto& c : cases) {
        fake_git(c.script, std::string_view(c.script).starts_with("if [ \"$1\" = config ]"));
        EXPECT_EQ(run_git_blocking(repo_.string(), {"fetch"}, c.mode), c.result) << c.script;
    }
    // git has no terminal and an empty standard input.
    fake_git(R"(if read -r line; then echo "input:$line"; else echo "input:none"; fi
if (: </dev/tty) 2>/dev/null; then echo tty; else echo no-tty; fi)");
    EXPECT_EQ(run_git_blocking(repo_.string(), {"fetch"}), std::string("input:none\nno-tty\n"));
    env_.set("PATH", (dir_.path() / "nowhere").string());
    auto missing = run_git_blocking(repo_.string(), {"fetch"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("无法启动 git。请安装 git 并确认它在 PATH 中后重试。详情: Failed to execute git: "))
        << missing.error();
}

// What git says in its common refusals, and what the user is told: what it
// means and what to do, git's words after it.
TEST_F(GitProgram, CommonRefusalsSayWhatToDo) {
    struct Case {
        const char* said;
        const char* meaning;
    };
    const Case cases[] = {
        {"Author identity unknown\n*** Please tell me who you are.",
         "git 不知道提交者是谁。请先设置 user.name 和 user.email（git config --global user.name \"你的名字\"）再提交"},
        {"! [rejected]        main -> main (fetch first)\nerror: failed to push some refs",
         "远程分支上有本地没有的提交，推送被拒绝。请先拉取并合并后再推送"},
        {"fatal: The current branch topic has no upstream branch.",
         "当前分支没有设置上游分支。请在终端中用 git push -u <远程> <分支> 设置后重试"},
        {"fatal: No configured push destination.",
         "没有可用的远程仓库。请先添加远程仓库（git remote add origin <地址>）或检查远程名称后重试"},
        {"fatal: could not read Username for 'https://example.com': terminal prompts disabled",
         "远程仓库要求登录，Quarn 不会询问密码。请在终端中配置凭据（凭据助手或 SSH 密钥）后重试"},
        {"fatal: unable to access 'https://example.com/x.git/': Could not resolve host: example.com",
         "无法连接远程仓库。请检查网络和远程地址后重试"},
        {"CONFLICT (content): Merge conflict in main.tex\nAutomatic merge failed; fix conflicts and then commit the result.",
         "合并时出现冲突。请解决冲突的文件，暂存后提交"},
        {"error: Your local changes to the following files would be overwritten by merge:",
         "本地有未提交的更改会被覆盖。请先提交或储藏（stash）这些更改后重试"},
        {"fatal: invalid reference: nowhere", "没有这个分支。请确认分支名后重试"},
        {"No stash entries found.", "没有储藏的更改"},
    };
    env_.set("QUARN_TEST_SAID", (dir_.path() / "said").string());
    for (const auto& c : cases) {
        dir_.write("said", c.said);
        fake_git("cat \"$QUARN_TEST_SAID\" >&2; exit 1");
        const auto r = run_git_blocking(repo_.string(), {"push"});
        ASSERT_FALSE(r) << c.said;
        EXPECT_EQ(r.error(), fmt::format("{}。详情: Git error: {}", c.meaning, c.said));
    }
}

}  // namespace
