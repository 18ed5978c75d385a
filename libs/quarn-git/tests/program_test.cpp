// The git program runner called directly: its checks, the settings each kind
// of run adds, the filter settings a repository's own configuration makes, and
// the wording of its failures. A fake git on PATH shows what git receives; the
// commands built on the runner are tested with real git in the app's tests.

#include "quarn_git/program.hpp"

#include "quarn_common/process.hpp"
#include "quarn_test/env_scope.hpp"
#include "quarn_test/temp_dir.hpp"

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
    // Puts a fake git with this shell body first on PATH.
    void fake_git(const std::string& body) {
        const auto file = dir_.write("fakebin/git", "#!/bin/sh\n" + body + "\n");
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
         "打开仓库失败: Failed to access a directory, or path is not a directory: '" + (dir_.path() / "a..b").string() +
             "'"},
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
    fake_git(R"(if [ "$1" = config ]; then exit 1; fi
for a in "$@"; do printf '%s|' "$a"; done; printf '%s|' "${GIT_LITERAL_PATHSPECS-unset}"; pwd)");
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

TEST_F(GitProgram, ARepositorysOwnFiltersAreGivenTheUsersValuesOrNone) {
    // git's answer to the query: scope NUL key LF value NUL, weakest scope first.
    fake_git(R"(if [ "$1" = config ]; then
  printf 'global\0filter.x.clean\nuser-clean\0local\0filter.x.clean\nrepo-clean\0'
  printf 'worktree\0filter.y.required\ntrue\0local\0filter.y.smudge\nrepo-smudge\0global\0filter.z.clean\nonly-user\0'
  exit 0
fi
env | grep -E '^GIT_CONFIG_(COUNT|KEY|VALUE)' | LC_ALL=C sort)");
    env_.set("GIT_CONFIG_COUNT", "1");
    env_.set("GIT_CONFIG_KEY_0", "core.editor");
    env_.set("GIT_CONFIG_VALUE_0", "true");
    auto r = run_git_blocking(repo_.string(), {"diff"}, {.read_only = true});
    ASSERT_TRUE(r) << r.error();
    // The user's own entry stays first; only the keys the repository sets are given.
    EXPECT_EQ(*r, std::string("GIT_CONFIG_COUNT=4\n"
                             "GIT_CONFIG_KEY_0=core.editor\nGIT_CONFIG_KEY_1=filter.x.clean\n"
                             "GIT_CONFIG_KEY_2=filter.y.required\nGIT_CONFIG_KEY_3=filter.y.smudge\n"
                             "GIT_CONFIG_VALUE_0=true\nGIT_CONFIG_VALUE_1=user-clean\n"
                             "GIT_CONFIG_VALUE_2=false\nGIT_CONFIG_VALUE_3=\n"));
    // A run that changes the repository does not ask.
    EXPECT_EQ(run_git_blocking(repo_.string(), {"add"}).value_or("failed"),
              "GIT_CONFIG_COUNT=1\nGIT_CONFIG_KEY_0=core.editor\nGIT_CONFIG_VALUE_0=true\n");
}

TEST_F(GitProgram, FailuresAndOutputAsTheRunnerWordsThem) {
    struct Case {
        const char* script;
        GitRunMode mode;
        quarn::git::GitResult result;
    };
    const std::vector<Case> cases = {
        {"echo 'nothing added to commit'; exit 1", {}, std::unexpected(std::string("Git error: "))},
        {"kill -9 $$", {}, std::unexpected(std::string("Git error: "))},
        {"printf 'ok\\342\\202'", {},
         std::unexpected(std::string("Git output not valid UTF-8: incomplete utf-8 byte sequence from index 2"))},
        {"printf '  fatal: bad \\377 byte \\n\\n' >&2; exit 128", {},
         std::unexpected(std::string("Git error: fatal: bad \xEF\xBF\xBD byte"))},
        {"printf 'ok\\377\\n'", {},
         std::unexpected(std::string("Git output not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 2"))},
        {"printf 'ok\\377\\n'", {.raw_output = true}, std::string("ok\xFF\n")},
        {"if [ \"$1\" = config ]; then echo 'bad config' >&2; exit 3; fi; echo never", {.read_only = true},
         std::unexpected(std::string("Git error: bad config"))},
    };
    for (const auto& c : cases) {
        fake_git(c.script);
        EXPECT_EQ(run_git_blocking(repo_.string(), {"fetch"}, c.mode), c.result) << c.script;
    }
    // git has no terminal and an empty standard input.
    fake_git(R"(if read -r line; then echo "input:$line"; else echo "input:none"; fi
if (: </dev/tty) 2>/dev/null; then echo tty; else echo no-tty; fi)");
    EXPECT_EQ(run_git_blocking(repo_.string(), {"fetch"}), std::string("input:none\nno-tty\n"));
    env_.set("PATH", (dir_.path() / "nowhere").string());
    auto missing = run_git_blocking(repo_.string(), {"fetch"});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to execute git: ")) << missing.error();
}

}  // namespace
