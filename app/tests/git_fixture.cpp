#include "git_fixture.hpp"

#include "quarn_test/invoke.hpp"

#include "quarn_git/repository.hpp"
#include "quarn_common/fs.hpp"

#include <git2.h>

#include "quarn_common/process.hpp"

#include <fstream>
#include <random>

namespace quarn::app::testing {

RunResult run_program(const std::filesystem::path& cwd, const std::vector<std::string>& argv) {
    RunResult result;
    quarn::proc::Command cmd;
    cmd.program = argv.at(0);
    cmd.args.assign(argv.begin() + 1, argv.end());
    cmd.cwd = cwd;
    auto run = quarn::proc::run_captured(cmd);
    if (!run) {
        result.err = run.error().message;
        return result;
    }
    result.code = run->status.code.value_or(-1);
    result.out = std::move(run->out);
    result.err = std::move(run->err);
    return result;
}

CommandResult invoke(App& app, const std::string& name, Json args) {
    return quarn::test_support::invoke_async(app, name, std::move(args)).get();
}

void GitTest::SetUp() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("quarn-git-test-" + std::to_string(rd()) + std::to_string(rd()));
    home_ = root_ / "home";
    std::filesystem::create_directories(home_ / ".config" / "git");
    std::filesystem::create_directories(root_ / "nosystem");
    // No `git maintenance run --auto` after every commit the tests make: it
    // would double the processes a test starts and check nothing here.
    write(home_ / ".gitconfig", "[maintenance]\n\tauto = false\n");
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
    ::setenv("LC_ALL", "C", 1);
    ::setenv("GIT_AUTHOR_NAME", "Ada Tester", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "ada@example.org", 1);
    ::setenv("GIT_AUTHOR_DATE", "1700000000 +0000", 1);
    ::setenv("GIT_COMMITTER_NAME", "Ada Tester", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "ada@example.org", 1);
    ::setenv("GIT_COMMITTER_DATE", "1700000000 +0000", 1);
    for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CEILING_DIRECTORIES", "GIT_CONFIG_GLOBAL",
                          "GIT_CONFIG_SYSTEM", "GIT_OBJECT_DIRECTORY"})
        ::unsetenv(v);
    quarn::git::ensure_git_library();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home_.c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, (home_ / ".config" / "git").c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, (root_ / "nosystem").c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_PROGRAMDATA, (root_ / "nosystem").c_str());
}

void GitTest::TearDown() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

RunResult GitTest::git_result(const std::filesystem::path& dir, std::initializer_list<std::string> args) {
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(dir, argv);
}

std::string GitTest::git(const std::filesystem::path& dir, std::initializer_list<std::string> args) {
    auto r = git_result(dir, args);
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    EXPECT_EQ(r.code, 0) << "git" << joined << "\n" << r.err;
    return r.out;
}

std::filesystem::path GitTest::make_repo(const std::string& name) {
    const auto dir = root_ / name;
    std::filesystem::create_directories(dir);
    git(dir, {"init", "-q", "-b", "main"});
    return dir;
}

std::filesystem::path GitTest::committed_repo(const std::string& name) {
    auto dir = make_repo(name);
    write(dir / "main.tex", "\\documentclass{article}\r\n\\begin{document}\r\nx\r\n\\end{document}\r\n");
    write(dir / "src" / "part.tex", "part one\npart two\npart three\npart four\npart five\n");
    git(dir, {"add", "."});
    git(dir, {"commit", "-q", "-m", "first"});
    return dir;
}

void GitTest::write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

void GitTest::user_config(const std::string& key, const std::string& value) {
    git(root_, {"config", "--global", key, value});
}

Json GitTest::ok(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    return r ? *r : Json();
}

std::string GitTest::fails(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.has_value()) << name << " answered " << (r ? r->dump() : "");
    return r ? std::string() : r.error();
}

}  // namespace quarn::app::testing
