#pragma once

// Shared by the source-control tests: an isolated git environment in a
// temporary folder (HOME, XDG_CONFIG_HOME, no system configuration, fixed
// identities and dates, libgit2's configuration search pointed at the same
// folder), the real git program where a test needs what git itself does, and
// a way to run a command through the dispatcher and wait for its one answer.
//
// Starting a program is costly, so the plain parts of a fixture (a new
// repository, a commit of the work tree, a configuration value) are written in
// this process, as git writes them, with libgit2 or as files.

#include "quarn_app/dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <string>
#include <vector>

namespace quarn::app::testing {

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell) in `cwd`, standard input from
// /dev/null, both outputs captured.
RunResult run_program(const std::filesystem::path& cwd, const std::vector<std::string>& argv);

// Dispatches one call and waits for its answer.
CommandResult invoke(App& app, const std::string& name, Json args);

class GitTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:

    // Runs git in `dir` and expects it to succeed; answers its standard output.
    std::string git(const std::filesystem::path& dir, std::initializer_list<std::string> args);
    RunResult git_result(const std::filesystem::path& dir, std::initializer_list<std::string> args);

    // A fresh repository on branch main, the files `git init -q -b main` writes
    // (without the sample hooks).
    std::filesystem::path make_repo(const std::string& name);
    // A repository with one commit of main.tex (CRLF lines) and src/part.tex.
    std::filesystem::path committed_repo(const std::string& name = "repo");
    // Stages the whole work tree as `git add -A` does and commits the index on
    // HEAD (or makes the first commit of HEAD's branch), as `git commit -q -m`
    // would with the environment's identities and dates: an empty commit where
    // nothing changed. `merged` are further parents after HEAD. Answers the id.
    static std::string commit_all(const std::filesystem::path& dir, const std::string& message,
                                  const std::vector<std::string>& merged = {});
    // A clone of `url` in root_/name, as `git clone -q [--bare]` makes it, by
    // libgit2's own local transport.
    std::filesystem::path clone(const std::string& url, const std::string& name, bool bare = false);
    // Stages the work-tree content of `add` and takes `remove` out of the
    // index, as `git add` and `git rm --cached` do.
    static void stage(const std::filesystem::path& dir, const std::vector<std::string>& add,
                      const std::vector<std::string>& remove = {});
    // Points a new reference (`refs/heads/x`, `refs/tags/v1`) at the commit
    // `start` names, as `git branch x start` and `git tag v1 start` do.
    static void make_ref(const std::filesystem::path& dir, const std::string& ref, const std::string& start = "HEAD");
    // Points HEAD at a branch (`refs/heads/x`), or detached at the commit any
    // other revision names, as `git checkout -q` does where the work tree
    // and index stay as they are.
    static void set_head(const std::filesystem::path& dir, const std::string& target);
    // The id of the object a revision names, as `git rev-parse` answers it
    // (empty where it names none).
    static std::string rev(const std::filesystem::path& dir, const std::string& spec);
    // Writes a file (folders created), bytes as given.
    static void write(const std::filesystem::path& file, const std::string& bytes);
    // Sets a value in the user's git configuration (`git config --global`).
    void user_config(const std::string& key, const std::string& value);
    // Sets a value in a repository's configuration (`git config`; with
    // `file` "config.worktree", `git config --worktree`).
    static void repo_config(const std::filesystem::path& dir, const std::string& key, const std::string& value,
                            const std::string& file = "config");

    CommandResult call(const std::string& name, Json args) { return invoke(app_, name, std::move(args)); }
    // Expects success and answers the value.
    Json ok(const std::string& name, Json args);
    // Expects failure and answers the message.
    std::string fails(const std::string& name, Json args);

    std::filesystem::path root_;  // everything of one test lives here
    std::filesystem::path home_;
    App app_;
};

}  // namespace quarn::app::testing
