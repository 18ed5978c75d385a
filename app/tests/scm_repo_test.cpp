// The repository reads of source control, against repositories made by the
// real git in an isolated configuration.

#include "git_fixture.hpp"
#include "concurrency.hpp"
#include "quarn_common/fs.hpp"
#include "quarn_test/files.hpp"
#include "quarn_git/files.hpp"
#include "quarn_git/repository.hpp"
#include "quarn_git/status.hpp"

#include <quarn_test/env_scope.hpp>

#include <fmt/format.h>
#include <git2.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

using namespace quarn::app;
using namespace quarn::app::testing;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace quarn::git {
void PrintTo(const Change& c, std::ostream* os) { *os << c.path << " " << c.status << (c.staged ? " staged" : ""); }
}  // namespace quarn::git

namespace {

// The bytes of base64 text (RFC 4648, padded), as the page decodes them.
std::string from_base64(std::string_view text) {
    static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(kDigits.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

Json args_path(const fs::path& p) { return Json{{"path", p.string()}}; }

// The changes of a status answer as "path status staged" lines, in answer order.
std::vector<std::string> change_lines(const Json& status) {
    std::vector<std::string> out;
    for (const auto& c : status["changes"])
        out.push_back(c["path"].get<std::string>() + " " + c["status"].get<std::string>() + " " +
                      (c["staged"].get<bool>() ? "staged" : "unstaged"));
    return out;
}

class ScmRepo : public GitTest {
protected:
    // Writes a commit object as given, unchecked (`git hash-object -t commit -w
    // --literally`), and points HEAD at it (detached).
    std::string literal_commit(const fs::path& dir, const std::string& body) {
        git_repository* repo = nullptr;
        EXPECT_EQ(git_repository_open(&repo, dir.c_str()), 0);
        git_odb* odb = nullptr;
        EXPECT_EQ(git_repository_odb(&odb, repo), 0);
        git_oid oid;
        EXPECT_EQ(git_odb_write(&oid, odb, body.data(), body.size(), GIT_OBJECT_COMMIT), 0);
        git_odb_free(odb);
        git_repository_free(repo);
        const std::string id = git_oid_tostr_s(&oid);
        write(dir / ".git" / "HEAD", id + "\n");
        return id;
    }
};

// ---------------------------------------------------------------------------

TEST_F(ScmRepo, OpenRepoReasonsNameThePath) {
    const auto missing = root_ / "no" / "such";
    EXPECT_EQ(quarn::git::open_repo(missing.string()).error().text(),
              "打开仓库失败: 文件夹 " + missing.string() +
                  " 不存在或不是文件夹。请确认工程文件夹还在，然后重新打开工程。详情: Failed to access a directory, or "
                  "path is not a directory: '" + missing.string() + "'");
    const auto plain = root_ / "plain";
    fs::create_directories(plain);
    EXPECT_EQ(quarn::git::open_repo(plain.string()).error().text(),
              "打开仓库失败: " + plain.string() +
                  " 及其上级文件夹中都没有 git 仓库。请先在「源代码管理」中初始化仓库。详情: Could not find a git "
                  "repository in '" + plain.string() + "' or in any of its parents");
    write(plain / "file.txt", "x");
    EXPECT_THAT(quarn::git::open_repo((plain / "file.txt").string()).error().text(), HasSubstr("path is not a directory"));
    // The page stops polling on these phrases.
    EXPECT_THAT(fails("scm_status", args_path(missing)), HasSubstr("Failed to access a directory"));
}

// The reads on repositories broken in the ways repositories break: what broke
// and what to do, then the library's own words after "详情: ".
TEST_F(ScmRepo, ReadFailuresSayWhatBrokeAndWhatToDo) {
    const std::string damaged =
        "仓库中的 git 对象已损坏，无法读取。请在终端中运行 git fsck 检查，必要时从远程仓库重新克隆";
    struct Case {
        std::string name;
        // Breaks a repository of two commits; answers the command, its
        // arguments and the whole message expected.
        std::function<std::tuple<std::string, Json, std::string>(const fs::path&)> breaks;
    };
    const std::vector<Case> cases = {
        {"extension", [](const fs::path& dir) {
             repo_config(dir, "core.repositoryformatversion", "1");
             repo_config(dir, "extensions.frobnicate", "true");
             return std::tuple{"scm_status", args_path(dir),
                               "打开仓库失败: 这个仓库用了 Quarn 读不了的格式或扩展（名称见详情）。请在终端中用 git "
                               "操作这个仓库，或去掉该扩展后重试。详情: unsupported extension name extensions.frobnicate"};
         }},
        {"configuration", [](const fs::path& dir) {
             write(dir / ".git" / "config", "[core]\n\trepositoryformatversion = 0\n[core\n");
             return std::tuple{"scm_branches", args_path(dir),
                               "打开仓库失败: git 的配置文件有错误，无法读取。请按详情改正该文件（仓库的 .git/config "
                               "或用户的 git 配置）后重试。详情: failed to parse config file: missing ']' in section "
                               "header (in " + (dir / ".git" / "config").string() + ":3)"};
         }},
        {"index", [](const fs::path& dir) {
             std::string bytes = quarn::test_support::read_file(dir / ".git" / "index").value();
             bytes[0] = 'X';  // no index signature: git cannot read it either
             write(dir / ".git" / "index", bytes);
             return std::tuple{"scm_status", args_path(dir),
                               "状态迭代失败: 仓库的暂存区索引（.git/index）已损坏或格式读不了。请在终端中运行 git "
                               "status 查看；若 git 也报索引损坏，可删除 .git/index 后运行 git reset 重建（已暂存的更改"
                               "会丢失）。详情: invalid data in index - incorrect header signature"};
         }},
        {"index stating more entries than it holds", [](const fs::path& dir) {
             std::string bytes = quarn::test_support::read_file(dir / ".git" / "index").value();
             bytes.replace(8, 4, "\x7f\xff\xff\xff");  // the library would reserve room for them all
             write(dir / ".git" / "index", bytes);
             return std::tuple{"scm_status", args_path(dir),
                               "状态迭代失败: 仓库的暂存区索引（.git/index）已损坏或格式读不了。请在终端中运行 git "
                               "status 查看；若 git 也报索引损坏，可删除 .git/index 后运行 git reset 重建（已暂存的更改"
                               "会丢失）。详情: index claims 2147483647 entries, more than its " +
                                   std::to_string(bytes.size()) + " bytes can hold"};
         }},
        {"HEAD", [](const fs::path& dir) {
             write(dir / ".git" / "HEAD", "garbage\n");
             return std::tuple{"scm_show", Json{{"path", dir.string()}, {"file", "main.tex"}},
                               "读取 HEAD 树失败: 仓库的引用（HEAD、.git/refs 或 .git/packed-refs）已损坏，无法读取。"
                               "请在终端中运行 git fsck 检查并修复后重试。详情: corrupted loose reference file: HEAD"};
         }},
        {"missing object", [](const fs::path& dir) {
             const std::string parent = rev(dir, "HEAD~1");
             fs::remove(dir / ".git" / "objects" / parent.substr(0, 2) / parent.substr(2));
             return std::tuple{"scm_log", args_path(dir),
                               "仓库缺少需要的 git 对象（仓库已损坏或克隆不完整）。请在终端中运行 git fsck 检查，必要时"
                               "从远程仓库重新克隆。详情: object not found - no match for id (" + parent + ")"};
         }},
        {"damaged object", [&](const fs::path& dir) {
             const std::string parent = rev(dir, "HEAD~1");
             const auto file = dir / ".git" / "objects" / parent.substr(0, 2) / parent.substr(2);
             fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
             write(file, "not zlib at all");
             return std::tuple{"scm_log", args_path(dir), damaged + "。详情: failed to inflate loose object"};
         }},
        {"shallow file", [](const fs::path& dir) {
             write(dir / ".git" / "shallow", "nonsense\n");
             return std::tuple{"scm_log", args_path(dir),
                               "遍历历史失败: 仓库的 shallow 文件（.git/shallow）读不了或已损坏。请在终端中运行 git "
                               "fetch --unshallow 或重新克隆后重试。详情: invalid line in the shallow file '" +
                                   (dir / ".git" / "shallow").string() + "'"};
         }},
        {"locked branch", [](const fs::path& dir) {
             write(dir / ".git" / "refs" / "heads" / "topic.lock", "");
             return std::tuple{"scm_create_branch", Json{{"path", dir.string()}, {"name", "topic"}},
                               "创建分支失败: 仓库正被另一个 git 程序使用（有 .lock 锁文件）。请等它结束后重试；若没有 "
                               "git 在运行，请删除详情中的 .lock 文件。详情: failed to lock file '" +
                                   (dir / ".git" / "refs" / "heads" / "topic.lock").string() +
                                   "' for writing:"};
         }},
        {"no commit yet", [this](const fs::path& dir) {
             fs::remove_all(dir / ".git");
             make_repo(dir.filename().string());
             return std::tuple{"scm_show", Json{{"path", dir.string()}, {"file", "main.tex"}},
                               "读取 HEAD 树失败: 当前分支还没有任何提交。请先提交一次后重试。详情: reference "
                               "'refs/heads/main' not found"};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = committed_repo("broken-" + std::to_string(&c - cases.data()));
        write(dir / "more.tex", "more\n");
        commit_all(dir, "second");
        const auto [command, args, message] = c.breaks(dir);
        EXPECT_EQ(fails(command, args), message);
    }
}

TEST_F(ScmRepo, IsRepoSearchesUpwardAndNeverFails) {
    auto dir = committed_repo();
    fs::create_directories(root_ / "plain");
    // A `.git` the library cannot open still makes a repository: the folder
    // is no place for a new one, and the reads say why it cannot be read.
    const auto unknown = committed_repo("unknown-extension");
    repo_config(unknown, "core.repositoryformatversion", "1");
    repo_config(unknown, "extensions.partialclone", "origin");
    fs::create_directories(root_ / "empty-git" / ".git");
    fs::create_directories(root_ / "empty-git" / "sub");
    const std::vector<std::pair<fs::path, bool>> cases = {
        {dir, true}, {dir / "src", true}, {root_ / "plain", false}, {root_ / "missing", false}, {dir / "main.tex", false},
        {unknown, true}, {unknown / "src", true}, {root_ / "empty-git", true}, {root_ / "empty-git" / "sub", true}};
    for (const auto& [p, expected] : cases) EXPECT_EQ(ok("scm_is_repo", args_path(p)), Json(expected)) << p;
}

TEST_F(ScmRepo, InitCreatesMainOrTheConfiguredBranch) {
    const auto dir = root_ / "new" / "project";
    write(dir / "a.tex", "a");
    write(dir / "sub" / "b.tex", "b");
    EXPECT_EQ(ok("scm_init", args_path(dir)), Json(nullptr));
    EXPECT_EQ(quarn::test_support::read_file(dir / ".git" / "HEAD").value(), "ref: refs/heads/main\n");
    EXPECT_FALSE(fs::exists(dir / ".git" / "index"));
    EXPECT_EQ(quarn::test_support::read_file(dir / ".git" / "config").value(),
              "[core]\n\tfilemode = true\n\tbare = false\n\tlogallrefupdates = true\n\tsymlinks = true\n"
              "\tignorecase = false\n\tprecomposeunicode = false\n\trepositoryformatversion = 0\n");
    auto st = ok("scm_status", args_path(dir));
    EXPECT_EQ(st["branch"], "main");
    EXPECT_EQ(change_lines(st), (std::vector<std::string>{"a.tex untracked unstaged", "sub/b.tex untracked unstaged"}));
    // git itself reads the repository.
    EXPECT_THAT(git(dir, {"status", "--porcelain", "-b"}), HasSubstr("## No commits yet on main"));

    // Again on the same folder: refused, nothing changes.
    EXPECT_EQ(fails("scm_init", args_path(dir)),
              "初始化仓库失败: Refusing to initialize the existing '" + (dir / ".git").string() + "' directory");

    user_config("init.defaultBranch", "trunk");
    const auto other = root_ / "other";
    EXPECT_EQ(ok("scm_init", args_path(other)), Json(nullptr));
    EXPECT_EQ(quarn::test_support::read_file(other / ".git" / "HEAD").value(), "ref: refs/heads/trunk\n");
    EXPECT_FALSE(fs::exists(other / ".git" / "logs" / "HEAD"));

    // Nested inside another work tree: a new repository of its own.
    const auto nested = dir / "sub" / "inner";
    EXPECT_EQ(ok("scm_init", args_path(nested)), Json(nullptr));
    EXPECT_TRUE(quarn::is_dir(nested / ".git"));
    EXPECT_EQ(ok("scm_is_repo", args_path(nested)), Json(true));

    user_config("init.defaultBranch", "bad..name");
    EXPECT_THAT(fails("scm_init", args_path(root_ / "third")), HasSubstr("初始化仓库失败: "));
    write(root_ / "afile", "x");
    EXPECT_THAT(fails("scm_init", args_path(root_ / "afile")), HasSubstr("初始化仓库失败: "));
}

// ---------------------------------------------------------------------------
// Status fixtures.

TEST_F(ScmRepo, StatusOfAnUnbornRepositoryAndTheIndex) {
    auto dir = make_repo("repo");
    write(dir / "a.tex", "a");
    write(dir / "b.tex", "b");
    auto st = ok("scm_status", args_path(dir));
    EXPECT_EQ(st.dump().substr(0, 35), R"({"branch":"main","upstream":null,"c)");
    EXPECT_EQ(change_lines(st), (std::vector<std::string>{"a.tex untracked unstaged", "b.tex untracked unstaged"}));
    git(dir, {"add", "a.tex"});
    EXPECT_EQ(change_lines(ok("scm_status", args_path(dir))),
              (std::vector<std::string>{"a.tex added staged", "b.tex untracked unstaged"}));
}

TEST_F(ScmRepo, StatusOfASubFolderNamesTheWorkTreeRoot) {
    auto dir = make_repo("repo");
    fs::create_directories(dir / "book" / "ch");
    write(dir / "book" / "ch" / "a.tex", "a");
    auto st = ok("scm_status", args_path(dir / "book"));
    EXPECT_EQ(st["root"], fs::weakly_canonical(dir).string());
    EXPECT_EQ(change_lines(st), (std::vector<std::string>{"book/ch/a.tex untracked unstaged"}));
}

struct StatusCase {
    const char* name;
    std::function<void(ScmRepo&, const fs::path&)> prepare;
    std::vector<std::string> expected;
};

TEST_F(ScmRepo, StatusFixtures) {
    const std::vector<StatusCase> cases = {
        {"changed, staged, changed again",
         [](ScmRepo& t, const fs::path& d) {
             write(d / "main.tex", "one");
             t.git(d, {"add", "main.tex"});
             write(d / "main.tex", "two");
         },
         {"main.tex modified staged", "main.tex modified unstaged"}},
        {"git mv is one staged rename",
         [](ScmRepo& t, const fs::path& d) { t.git(d, {"mv", "src/part.tex", "src/moved.tex"}); },
         {"src/moved.tex renamed staged"}},
        {"renames off by configuration",
         [](ScmRepo& t, const fs::path& d) {
             t.repo_config(d, "diff.renames", "false");
             t.git(d, {"mv", "src/part.tex", "src/moved.tex"});
         },
         {"src/moved.tex added staged", "src/part.tex deleted staged"}},
        {"moved in the work tree only",
         [](ScmRepo&, const fs::path& d) { fs::rename(d / "src" / "part.tex", d / "src" / "zz.tex"); },
         {"src/part.tex deleted unstaged", "src/zz.tex untracked unstaged"}},
        {"untracked folder lists its files",
         [](ScmRepo&, const fs::path& d) {
             write(d / "new" / "x.tex", "x");
             write(d / "new" / "y.tex", "y");
         },
         {"new/x.tex untracked unstaged", "new/y.tex untracked unstaged"}},
        {"untracked files hidden by configuration, intent-to-add still shown",
         [](ScmRepo& t, const fs::path& d) {
             t.repo_config(d, "status.showUntrackedFiles", "no");
             write(d / "hidden.tex", "h");
             write(d / "ita.tex", "i");
             t.git(d, {"add", "-N", "ita.tex"});
         },
         {"ita.tex untracked unstaged"}},
        {"ignored files are not reported",
         [](ScmRepo&, const fs::path& d) {
             write(d / ".git" / "info" / "exclude", "*.log\n");
             write(d / "build.log", "log");
         },
         {}},
        {"kind change counts as modified",
         [](ScmRepo&, const fs::path& d) {
             fs::remove(d / "main.tex");
             fs::create_symlink("src/part.tex", d / "main.tex");
         },
         {"main.tex modified unstaged"}},
        {"deleted from the index",
         [](ScmRepo& t, const fs::path& d) { t.git(d, {"rm", "-q", "--cached", "main.tex"}); },
         {"main.tex deleted staged", "main.tex untracked unstaged"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = committed_repo("case" + std::to_string(n++));
        c.prepare(*this, dir);
        EXPECT_EQ(change_lines(ok("scm_status", args_path(dir))), c.expected);
    }
}

TEST_F(ScmRepo, StatusOfAConflictAndOfDetachedHead) {
    auto dir = committed_repo();
    git(dir, {"checkout", "-q", "-b", "side"});
    write(dir / "main.tex", "side");
    commit_all(dir, "side");
    git(dir, {"checkout", "-q", "main"});
    write(dir / "main.tex", "main");
    commit_all(dir, "main");
    EXPECT_NE(git_result(dir, {"merge", "side"}).code, 0);
    auto st = ok("scm_status", args_path(dir));
    EXPECT_EQ(st["branch"], "main");
    EXPECT_EQ(change_lines(st), (std::vector<std::string>{"main.tex conflict unstaged"}));

    git(dir, {"merge", "--abort"});
    git(dir, {"checkout", "-q", "--detach"});
    EXPECT_EQ(ok("scm_status", args_path(dir))["branch"], "(detached)");
}

TEST_F(ScmRepo, StatusPathsAreLenientTextAndKeepBackslashes) {
    auto dir = committed_repo();
    write(dir / "caf\xE9.tex", "latin-1 name");
    write(dir / "a\\b.tex", "backslash");
    write(dir / "src" / "\xE4\xB8\xAD.tex", "chinese");
    auto lines = change_lines(ok("scm_status", args_path(dir)));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"a\\b.tex untracked unstaged", "caf\xEF\xBF\xBD.tex untracked unstaged",
                                               "src/\xE4\xB8\xAD.tex untracked unstaged"}));
    // A backslash is part of the name: the name answered is the one to stage,
    // and the one that finds the file at HEAD.
    EXPECT_EQ(ok("scm_stage", Json{{"path", dir.string()}, {"files", {"a\\b.tex"}}}), Json(nullptr));
    EXPECT_EQ(git(dir, {"diff", "--cached", "--name-only", "-z"}), std::string("a\\b.tex\0", 8));
    git(dir, {"commit", "-q", "-m", "backslash"});
    EXPECT_EQ(ok("scm_show", Json{{"path", dir.string()}, {"file", "a\\b.tex"}}), Json("YmFja3NsYXNo"));
    EXPECT_THAT(fails("scm_show", Json{{"path", dir.string()}, {"file", "a/b.tex"}}), HasSubstr("文件不存在于 HEAD"));
}

TEST_F(ScmRepo, StatusWithOnlyContentChangesWritesNothing) {
    auto dir = committed_repo();
    write(dir / "src" / "part.tex", "changed\n");
    const auto index_before = quarn::test_support::read_file(dir / ".git" / "index").value();
    const auto stamp = fs::last_write_time(dir / ".git" / "index");
    auto st = ok("scm_status", args_path(dir / "src"));
    EXPECT_EQ(change_lines(st), (std::vector<std::string>{"src/part.tex modified unstaged"}));
    EXPECT_FALSE(quarn::git::read_status(dir.string()).stat_stale);
    EXPECT_EQ(quarn::test_support::read_file(dir / ".git" / "index").value(), index_before);
    EXPECT_EQ(fs::last_write_time(dir / ".git" / "index"), stamp);
}

// Files whose time stamps changed while their content did not: the first
// status reads them and has git refresh the index's stat data, so later ones
// find nothing to read. A file changed without changing its size stays
// changed; the answers never differ.
TEST_F(ScmRepo, StatusOfTouchedFilesRefreshesTheIndexOnce) {
    auto dir = committed_repo();
    write(dir / "same.tex", "abcd\n");
    commit_all(dir, "same");
    ASSERT_FALSE(quarn::git::read_status(dir.string()).stat_stale);
    // Earlier than the index git writes next: a time stamp not older than the
    // index leaves the entry to be compared by content anyway.
    const auto later = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* f : {"main.tex", "src/part.tex", "same.tex"}) fs::last_write_time(dir / f, later);
    write(dir / "same.tex", "abce\n");
    fs::last_write_time(dir / "same.tex", later);
    const std::vector<std::string> expected{"same.tex modified unstaged"};
    // What git itself sees before anything refreshes the index.
    EXPECT_EQ(git(dir, {"diff-files", "--name-only"}), "main.tex\nsame.tex\nsrc/part.tex\n");
    EXPECT_TRUE(quarn::git::read_status(dir.string()).stat_stale);

    // While a git job holds the gate the status answers at once and leaves the index alone.
    {
        JobGate::Permit held = git_job_semaphore(app_).try_acquire();
        ASSERT_TRUE(held);
        EXPECT_EQ(change_lines(ok("scm_status", args_path(dir))), expected);
        EXPECT_EQ(git(dir, {"diff-files", "--name-only"}), "main.tex\nsame.tex\nsrc/part.tex\n");
    }
    EXPECT_EQ(git_job_semaphore(app_).available(), 1u);

    EXPECT_EQ(change_lines(ok("scm_status", args_path(dir / "src"))), expected);
    EXPECT_EQ(git(dir, {"diff-files", "--name-only"}), "same.tex\n");
    EXPECT_FALSE(quarn::git::read_status(dir.string()).stat_stale);
    EXPECT_EQ(git_job_semaphore(app_).available(), 1u);
    const auto index_after = quarn::test_support::read_file(dir / ".git" / "index").value();
    EXPECT_EQ(change_lines(ok("scm_status", args_path(dir))), expected);
    EXPECT_EQ(quarn::test_support::read_file(dir / ".git" / "index").value(), index_after);

    // Without a git program the status answers as before and nothing is written.
    fs::last_write_time(dir / "main.tex", later - std::chrono::hours(1));
    CommandResult st;
    {
        quarn::test_support::EnvScope no_programs;
        no_programs.set("PATH", (root_ / "no-programs").string());
        st = call("scm_status", args_path(dir));
    }
    ASSERT_TRUE(st.has_value()) << st.error();
    EXPECT_EQ(change_lines(*st), expected);
    EXPECT_EQ(quarn::test_support::read_file(dir / ".git" / "index").value(), index_after);
    EXPECT_TRUE(quarn::git::read_status(dir.string()).stat_stale);
}

TEST_F(ScmRepo, StatusLeavesOutEntriesGitDoesNotCompare) {
    // Outside the cone of a sparse checkout: gone from the work tree, marked
    // skip-worktree, never reported as deleted.
    auto dir = committed_repo("sparse");
    write(dir / "in" / "c.tex", "c\n");
    write(dir / "out" / "a.tex", "a\n");
    write(dir / "out" / "deep" / "b.tex", "b\n");
    commit_all(dir, "more");
    git(dir, {"sparse-checkout", "set", "--cone", "--no-sparse-index", "in"});
    ASSERT_FALSE(fs::exists(dir / "out" / "a.tex"));
    ASSERT_FALSE(fs::exists(dir / "src" / "part.tex"));
    EXPECT_EQ(change_lines(ok("scm_status", args_path(dir))), std::vector<std::string>{});
    write(dir / "in" / "new.tex", "n\n");
    write(dir / "in" / "c.tex", "changed\n");
    EXPECT_EQ(change_lines(ok("scm_status", args_path(dir))),
              (std::vector<std::string>{"in/c.tex modified unstaged", "in/new.tex untracked unstaged"}));
    EXPECT_EQ(git(dir, {"status", "--porcelain"}), " M in/c.tex\n?? in/new.tex\n");

    // Without a sparse checkout: files the user told git to leave alone are
    // not compared, changed or gone.
    dir = committed_repo("skip");
    git(dir, {"update-index", "--skip-worktree", "main.tex", "src/part.tex"});
    write(dir / "main.tex", "changed\n");
    fs::remove(dir / "src" / "part.tex");
    write(dir / "new.tex", "n\n");
    EXPECT_EQ(change_lines(ok("scm_status", args_path(dir))), std::vector<std::string>{"new.tex untracked unstaged"});
    EXPECT_EQ(git(dir, {"status", "--porcelain"}), "?? new.tex\n");
}

bool library_reads_index(const fs::path& dir);

// The files make_every_change starts from, committed.
void commit_every_change_base(ScmRepo& t, const fs::path& dir) {
    std::string long_text;
    for (int i = 0; i < 40; ++i) long_text += fmt::format("line {} of a file that moves\n", i);
    t.write(dir / "in" / "keep.tex", "keep\n");
    t.write(dir / "in" / "gone.tex", "gone\n");
    t.write(dir / "in" / "move.tex", long_text);
    t.write(dir / "notes.txt", "notes\n");
    t.commit_all(dir, "fixture");
}

// A repository with one change of every kind the status answers, on top of
// commit_every_change_base.
void make_every_change(ScmRepo& t, const fs::path& dir) {
    t.write(dir / "main.tex", "staged\n");
    t.write(dir / "in" / "new.tex", "new\n");
    // `git add main.tex in/new.tex`, `git mv in/move.tex in/moved.tex` and
    // `git rm --cached notes.txt`: in this process where the library reads
    // the index, by git where only git does.
    if (library_reads_index(dir)) {
        fs::rename(dir / "in" / "move.tex", dir / "in" / "moved.tex");
        t.stage(dir, {"main.tex", "in/new.tex", "in/moved.tex"}, {"in/move.tex", "notes.txt"});
    } else {
        t.git(dir, {"add", "main.tex", "in/new.tex"});
        t.git(dir, {"mv", "in/move.tex", "in/moved.tex"});
        t.git(dir, {"rm", "-q", "--cached", "notes.txt"});
    }
    t.write(dir / "main.tex", "staged\nand not\n");
    fs::remove(dir / "in" / "gone.tex");
    t.write(dir / "in" / "u1.tex", "u\n");
    t.write(dir / "in" / "sub" / "u2.tex", "u\n");
    t.write(dir / "a\\b.tex", "u\n");
    t.write(dir / "in" / "ita.tex", "i\n");
    // git writes the index last, with its intent-to-add entry.
    t.git(dir, {"add", "-N", "in/ita.tex"});
}

bool library_reads_index(const fs::path& dir) {
    git_repository* repo = nullptr;
    if (git_repository_open(&repo, dir.c_str()) != 0) return false;
    git_index* index = nullptr;
    const bool ok = git_repository_index(&index, repo) == 0;
    git_index_free(index);
    git_repository_free(repo);
    git_error_clear();
    return ok;
}

TEST_F(ScmRepo, StatusOfAnIndexTheLibraryCannotReadComesFromGit) {
    using Step = std::function<void(ScmRepo&, const fs::path&)>;
    const Step sparse = [](ScmRepo& t, const fs::path& d) {
        t.git(d, {"sparse-checkout", "set", "--cone", "--no-sparse-index", "in"});
    };
    struct Case {
        const char* name;
        Step both;    // made in both repositories, before the changes
        Step before;  // in the second one only, before the changes
        Step after;   // in the second one only, after them
    };
    const std::vector<Case> cases = {
        {"split index", nullptr, nullptr,
         [](ScmRepo& t, const fs::path& d) { t.git(d, {"update-index", "--split-index"}); }},
        {"null trailing hash (index.skipHash)", nullptr, nullptr,
         [](ScmRepo&, const fs::path& d) {
             // What git 2.40 and later write under index.skipHash: the
             // checksum at the end left as zeros.
             std::string bytes = quarn::test_support::read_file(d / ".git" / "index").value();
             std::fill(bytes.end() - 20, bytes.end(), '\0');
             write(d / ".git" / "index", bytes);
         }},
        {"sparse index", sparse,
         [](ScmRepo& t, const fs::path& d) { t.git(d, {"sparse-checkout", "set", "--cone", "--sparse-index", "in"}); },
         nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two repositories in the same state, the second with an index the
        // library cannot read.
        const auto plain = committed_repo(fmt::format("plain{}", n));
        const auto other = committed_repo(fmt::format("other{}", n++));
        commit_every_change_base(*this, plain);
        commit_every_change_base(*this, other);
        if (c.both) c.both(*this, plain), c.both(*this, other);
        if (c.before) c.before(*this, other);
        make_every_change(*this, plain);
        make_every_change(*this, other);
        if (c.after) c.after(*this, other);
        Json expected = ok("scm_status", args_path(plain));
        ASSERT_GT(expected["changes"].size(), 8u);
        EXPECT_EQ(expected["root"], fs::weakly_canonical(plain).string());
        expected["root"] = fs::weakly_canonical(other).string();
        ASSERT_TRUE(library_reads_index(plain));
        ASSERT_FALSE(library_reads_index(other));

        // A file whose time stamp changed: git reads it, and still writes nothing.
        fs::last_write_time(other / "in" / "keep.tex", fs::file_time_type::clock::now() + std::chrono::hours(1));
        const auto index_before = quarn::test_support::read_file(other / ".git" / "index").value();
        EXPECT_EQ(ok("scm_status", args_path(other)), expected);
        EXPECT_EQ(quarn::test_support::read_file(other / ".git" / "index").value(), index_before);
        EXPECT_EQ(ok("scm_status", args_path(other / "in")), expected);
    }
}

TEST_F(ScmRepo, StatusFromGitWaitsForTheGitGateAndKeepsTheLibraryFailure) {
    auto dir = committed_repo();
    write(dir / "main.tex", "changed\n");
    git(dir, {"update-index", "--split-index"});

    std::promise<JobGate::Permit> taken;
    git_job_semaphore(app_).async_acquire([&](std::error_code, JobGate::Permit p) { taken.set_value(std::move(p)); });
    JobGate::Permit held = taken.get_future().get();
    auto waiting = std::async(std::launch::async, [&] { return call("scm_status", args_path(dir)); });
    for (int i = 0; i < 12000 && git_job_semaphore(app_).waiting() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(git_job_semaphore(app_).waiting(), 1u);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    held.reset();
    auto st = waiting.get();
    ASSERT_TRUE(st.has_value()) << st.error();
    EXPECT_EQ(change_lines(*st), std::vector<std::string>{"main.tex modified unstaged"});
    EXPECT_EQ(git_job_semaphore(app_).available(), 1u);

    // A merge left with a conflict, in an index that stays split.
    repo_config(dir, "core.splitIndex", "true");
    git(dir, {"commit", "-q", "-am", "main side"});
    git(dir, {"checkout", "-q", "-b", "other", "HEAD~1"});
    write(dir / "main.tex", "other side\n");
    git(dir, {"commit", "-q", "-am", "other side"});
    EXPECT_NE(git_result(dir, {"merge", "main"}).code, 0);
    ASSERT_FALSE(library_reads_index(dir));
    st = call("scm_status", args_path(dir));
    ASSERT_TRUE(st.has_value()) << st.error();
    EXPECT_EQ((*st)["branch"], "other");
    EXPECT_EQ(change_lines(*st), std::vector<std::string>{"main.tex conflict unstaged"});

    // An index that git cannot read either: the library's failure stands.
    std::string bytes = quarn::test_support::read_file(dir / ".git" / "index").value();
    bytes[0] = 'X';  // no index signature
    write(dir / ".git" / "index", bytes);
    EXPECT_THAT(fails("scm_status", args_path(dir)), ::testing::StartsWith("状态迭代失败: "));
}

// What git itself answers for the status, read back as changes.
std::vector<quarn::git::Change> git_status_changes(ScmRepo& t, const fs::path& dir) {
    bool hidden = false;
    git_config* config = nullptr;
    if (git_config_open_ondisk(&config, (dir / ".git" / "config").c_str()) == 0) {
        git_buf value = GIT_BUF_INIT;
        hidden = git_config_get_string_buf(&value, config, "status.showUntrackedFiles") == 0 &&
                 std::string(value.ptr) == "no";
        git_buf_dispose(&value);
        git_config_free(config);
    }
    git_error_clear();
    auto changes = quarn::git::parse_porcelain_status(
        t.git(dir, {"status", "--porcelain=v2", "-z", hidden ? "--untracked-files=no" : "--untracked-files=all"}));
    return changes.value_or(std::vector<quarn::git::Change>{{"unreadable git status", "", false}});
}

std::vector<quarn::git::Change> status_changes(const fs::path& dir, const quarn::git::StatusWork& work) {
    auto read = quarn::git::read_status(dir.string(), work);
    if (!read.changes) return {{read.changes.error().text(), "", false}};
    return *read.changes;
}

constexpr quarn::git::StatusWork kOneThread{.threads = 1};
constexpr quarn::git::StatusWork kSharedOut{.threads = 3, .split_from = 0};

// A work tree compared in several pieces answers what one piece and git answer:
// names that sort around a folder's, a top-level file and folder gone, a
// folder turned into a file, names that would be patterns, ignored entries
// and a nested repository.
TEST_F(ScmRepo, StatusSharedOutAnswersAsOneThreadAndGit) {
    auto dir = committed_repo();
    for (const char* f : {"a.tex", "a/x.tex", "a0.tex", "b/y.tex", "del/gone.tex", "typ/t.tex", "gone.tex",
                          "[x].tex", "!neg.tex", "sp ace.tex", "*"})
        write(dir / f, std::string(f) + "\n");
    write(dir / ".gitignore", "build/\n*.log\n");
    commit_all(dir, "more");

    write(dir / "a.tex", "staged\n");
    git(dir, {"add", "a.tex"});
    write(dir / "a" / "x.tex", "changed\n");
    fs::remove_all(dir / "del");
    fs::remove(dir / "gone.tex");
    fs::remove_all(dir / "typ");
    write(dir / "typ", "now a file\n");
    write(dir / "new" / "n.tex", "n\n");
    write(dir / "a.b", "untracked\n");
    write(dir / "[x].tex", "changed\n");
    write(dir / "!neg.tex", "changed\n");
    write(dir / "*", "changed\n");
    write(dir / "build" / "out.pdf", "ignored\n");
    write(dir / "x.log", "ignored\n");
    make_repo("repo/nested");
    write(dir / "nested" / "inner.tex", "inner\n");

    const std::vector<quarn::git::Change> expected{
        {"a.tex", "modified", true},       {"!neg.tex", "modified", false}, {"*", "modified", false},
        {"[x].tex", "modified", false},    {"a.b", "untracked", false},     {"a/x.tex", "modified", false},
        {"del/gone.tex", "deleted", false}, {"gone.tex", "deleted", false},  {"nested/", "untracked", false},
        {"new/n.tex", "untracked", false}, {"typ", "untracked", false},     {"typ/t.tex", "deleted", false},
    };
    EXPECT_EQ(status_changes(dir, kOneThread), expected);
    EXPECT_EQ(status_changes(dir, kSharedOut), expected);
    EXPECT_EQ(status_changes(dir / "a", kSharedOut), expected);
    EXPECT_EQ(git_status_changes(*this, dir), expected);
}

// The repository kept open between reads never answers from what it read
// before: the index, the commits, the settings, the ignore rules and even a
// repository made anew in the same folder are read as they are now.
TEST_F(ScmRepo, StatusKeptBetweenReadsFollowsEveryChange) {
    auto dir = committed_repo();
    for (int i = 0; i < 6; ++i) write(dir / fmt::format("d{}", i) / "f.tex", "f\n");
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"first read", [] {}},
        {"staged with git", [&] { git(dir, {"add", "d1"}); }},
        {"committed with git", [&] { git(dir, {"commit", "-q", "-m", "d1"}); }},
        {"changed", [&] { write(dir / "d1" / "f.tex", "g\n"); }},
        {"untracked hidden by configuration", [&] { repo_config(dir, "status.showUntrackedFiles", "no"); }},
        {"untracked shown again", [&] { git(dir, {"config", "--unset", "status.showUntrackedFiles"}); }},
        {"ignored", [&] { write(dir / ".git" / "info" / "exclude", "d2/\nd3/\n"); }},
        {"branch switched",
         [&] {
             git(dir, {"checkout", "-q", "-b", "side"});
             git(dir, {"commit", "-q", "-am", "side"});
         }},
        {"repository made anew",
         [&] {
             fs::remove_all(dir / ".git");
             git(dir, {"init", "-q", "-b", "other"});
         }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        const auto expected = git_status_changes(*this, dir);
        EXPECT_EQ(status_changes(dir, kSharedOut), expected);
        EXPECT_EQ(status_changes(dir, kOneThread), expected);
    }
    EXPECT_EQ(quarn::git::read_status(dir.string()).branch, "other");
    EXPECT_EQ(status_changes(dir, kSharedOut).size(), 8u);  // every file untracked
}

TEST_F(ScmRepo, SimultaneousCallsShareNothing) {
    auto dir = committed_repo();
    write(dir / "main.tex", "changed");
    std::vector<std::thread> threads;
    std::vector<CommandResult> results(8);
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = call(i % 2 ? "scm_status" : "scm_log", args_path(dir)); });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < results.size(); ++i) ASSERT_TRUE(results[i].has_value()) << results[i].error();
    EXPECT_EQ(results[1]->dump(), results[3]->dump());
}

// ---------------------------------------------------------------------------
// History.

TEST_F(ScmRepo, LogOfAnEmptyRepositoryAndItsLimits) {
    auto dir = make_repo("repo");
    EXPECT_EQ(fails("scm_log", args_path(dir)), "无提交历史（仓库为空）");
    for (int i = 0; i < 3; ++i) commit_all(dir, "c" + std::to_string(i));
    const std::vector<std::pair<Json, std::size_t>> cases = {{Json(nullptr), 3}, {Json(0), 1}, {Json(1), 1}, {Json(2), 2},
                                                             {Json(10), 3}};
    for (const auto& [limit, count] : cases) {
        auto args = args_path(dir);
        args["limit"] = limit;
        auto entries = ok("scm_log", args);
        ASSERT_EQ(entries.size(), count) << limit;
        EXPECT_EQ(entries[0]["message"], "c2\n");
    }
    auto all = ok("scm_log", args_path(dir));
    EXPECT_EQ(all[2]["parentHashes"], Json::array());
    EXPECT_EQ(all[0]["parentHashes"], Json::array({all[1]["hash"]}));
    EXPECT_EQ(all[0].dump().find("refs"), std::string::npos);
    std::vector<std::string> keys;
    for (auto it = all[0].begin(); it != all[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"hash", "message", "author", "date", "email", "parentHashes"}));
    EXPECT_EQ(all[0]["author"], "Ada Tester");
    EXPECT_EQ(all[0]["email"], "ada@example.org");
    EXPECT_EQ(all[0]["date"], "2023-11-14T22:13:20Z");

    for (Json bad : {Json(-1), Json(50.0), Json(4294967296ULL), Json("5")}) {
        auto args = args_path(dir);
        args["limit"] = bad;
        EXPECT_THAT(fails("scm_log", args), HasSubstr("invalid args `limit` for command `scm_log`")) << bad;
    }
}

TEST_F(ScmRepo, LogShowsTheNewestCommitsInGitLogOrder) {
    // The history is written in this process: commits of the empty work tree
    // (`git commit --allow-empty`), merges (`git merge --no-ff -m`) and
    // switches of branch, each as git would make it.
    auto dir = make_repo("repo");
    auto commit = [&](const std::string& msg, int date) {
        ::setenv("GIT_COMMITTER_DATE", fmt::format("@{} +0000", date).c_str(), 1);
        return commit_all(dir, msg);
    };
    auto merge = [&](const std::string& branch, int date) {
        ::setenv("GIT_COMMITTER_DATE", fmt::format("@{} +0000", date).c_str(), 1);
        return commit_all(dir, "merge " + branch, {rev(dir, branch)});
    };
    // `git checkout -q -b branch start`.
    auto new_branch = [&](const std::string& branch, const std::string& start) {
        make_ref(dir, "refs/heads/" + branch, start);
        set_head(dir, "refs/heads/" + branch);
    };
    const auto root = commit("root", 1000);
    new_branch("side", "HEAD");
    const auto s1 = commit("s1", 5000);
    const auto s2 = commit("s2", 6000);
    set_head(dir, "refs/heads/main");
    const auto m1 = commit("m1", 2000);
    const auto m2 = commit("m2", 3000);
    const auto top = merge("side", 7000);
    auto hashes = [&](Json args) {
        std::vector<std::string> out;
        for (const auto& e : ok("scm_log", std::move(args))) out.push_back(e["hash"]);
        return out;
    };
    // Newest first, not level by level (which would give top, m2, s2, m1, s1, root).
    EXPECT_EQ(hashes(args_path(dir)), (std::vector<std::string>{top, s2, s1, m2, m1, root}));
    EXPECT_EQ(ok("scm_log", args_path(dir))[0]["parentHashes"], Json::array({m2, s2}));

    // Many merges of long-lived branches, a child older than its parent, and
    // commits of equal time: the answer is what git log shows, for every limit.
    int date = 8000;
    for (int b = 0; b < 6; ++b) {
        new_branch(fmt::format("topic{}", b), b % 2 ? "main" : root);
        for (int c = 0; c < 4; ++c) commit(fmt::format("t{}-{}", b, c), b == 3 && c == 2 ? 1500 : date + 10 * c);
        set_head(dir, "refs/heads/main");
        commit(fmt::format("main {}", b), b == 4 ? date : date + 5);
        commit(fmt::format("main {} again", b), date + 5);
        merge(fmt::format("topic{}", b), date + 50);
        date += b % 3 ? 20 : -200;
    }
    // git log -n N shows the first N commits of the whole log.
    std::vector<std::string> whole_log;
    std::istringstream lines(git(dir, {"log", "--format=%H"}));
    for (std::string line; std::getline(lines, line);) whole_log.push_back(line);
    ASSERT_EQ(whole_log.size(), 48u);
    for (std::size_t limit : {1, 5, 12, 20, 28, 200}) {
        auto args = args_path(dir);
        args["limit"] = limit;
        const std::vector<std::string> expected(whole_log.begin(),
                                                whole_log.begin() + std::min(limit, whole_log.size()));
        EXPECT_EQ(hashes(args), expected) << "limit " << limit;
    }

    // Detached HEAD walks from its commit.
    set_head(dir, s1);
    EXPECT_EQ(hashes(args_path(dir)), (std::vector<std::string>{s1, root}));
}

TEST_F(ScmRepo, LogOfAShallowCloneStopsAtTheBoundary) {
    auto origin = make_repo("origin");
    for (int i = 0; i < 4; ++i) commit_all(origin, "c" + std::to_string(i));
    git(root_, {"clone", "-q", "--depth", "2", "file://" + origin.string(), "shallow"});
    auto entries = ok("scm_log", args_path(root_ / "shallow"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1]["message"], "c2\n");
    EXPECT_EQ(entries[1]["parentHashes"].size(), 1u);  // listed, though not in the clone
}

TEST_F(ScmRepo, LogTitlesDatesAndAuthorLines) {
    auto dir = make_repo("repo");
    const std::string tree = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
    struct Case {
        std::string body;
        std::string message, author, email, date;
    };
    const std::vector<Case> cases = {
        {tree + "author A <a@x> 1 +0000\ncommitter C <c@x> 0 +0000\n\nsubject\n\nbody\n", "subject", "A", "a@x",
         "1970-01-01T00:00:00Z"},
        {tree + "author A <a@x> 1 +0000\ncommitter C <c@x> -1 +0000\n\nsubject\r\n\r\nbody\r\n", "subject", "A", "a@x",
         "1969-12-31T23:59:59Z"},
        {tree + "author A <a@x> 1 +0000\ncommitter C <c@x> 1700000000 +0800\n\nline one\nline two\n",
         "line one\nline two\n", "A", "a@x", "2023-11-14T22:13:20Z"},
        {tree + "author A <a@x> 1 +0000\ncommitter C <c@x> -30610224001 +0000\n\nx\r\n\ny", "x", "A", "a@x",
         "0999-12-31T23:59:59Z"},
        {tree + "author A <a@x> 1 +0000\ncommitter C <c@x> 5 +0000\n\n", "", "A", "a@x", "1970-01-01T00:00:05Z"},
        {tree + "author A <a@x> 1 +0000\ncommitter C <c@x> 5 +0000\n", "", "A", "a@x", "1970-01-01T00:00:05Z"},
        {tree + "author A <a@x> 1 +0000\ncommitter C <c@x> 5 +0000\n\n\n\nbody", "", "A", "a@x", "1970-01-01T00:00:05Z"},
        {tree + "author  \xE3\x80\x80" "Bj\xF6" "rn\t <  b\xF6" "@x > 1 +0000\ncommitter C <c@x> 5 +0000\n\nm\xFF\n",
         "m\xEF\xBF\xBD\n", "Bj\xEF\xBF\xBD" "rn", "b\xEF\xBF\xBD" "@x", "1970-01-01T00:00:05Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        literal_commit(dir, c.body);
        auto entries = ok("scm_log", args_path(dir));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]["message"], c.message);
        EXPECT_EQ(entries[0]["author"], c.author);
        EXPECT_EQ(entries[0]["email"], c.email);
        EXPECT_EQ(entries[0]["date"], c.date);
    }
    const std::vector<std::pair<std::string, std::string>> broken = {
        {tree + "author no brackets 1 +0000\ncommitter C <c@x> 5 +0000\n\nm\n", "object parsing failed"},
        {tree + "committer C <c@x> 5 +0000\n\nm\n", "object parsing failed"},
        {tree + "author A <a@x> 1 +0000\n\nm\n", "The commit could not be decoded fully or partially"},
        {tree + "author A <a@x> 1 +0000\ncommitter C <c@x> soon +0000\n\nm\n", "The commit date could not be parsed"},
        {tree + "author A <a@x> 1 +0000\ncommitter C <c@x> 5\n\nm\n", "The commit date could not be parsed"},
    };
    for (const auto& [body, message] : broken) {
        literal_commit(dir, body);
        EXPECT_EQ(fails("scm_log", args_path(dir)),
                  "仓库中的 git 对象已损坏，无法读取。请在终端中运行 git fsck 检查，必要时从远程仓库重新克隆。详情: " +
                      message)
            << body;
    }
}

// ---------------------------------------------------------------------------
// Branches.

std::vector<std::string> branch_lines(const Json& branches) {
    std::vector<std::string> out;
    for (const auto& b : branches)
        out.push_back(b["name"].get<std::string>() + (b["current"].get<bool>() ? " *" : "") +
                      (b["remote"].get<bool>() ? " remote" : ""));
    return out;
}

TEST_F(ScmRepo, BranchesListLocalThenRemoteAndMarkOnlyTheWholeName) {
    auto origin = committed_repo("origin");
    const auto dir = clone("file://" + origin.string(), "clone");
    make_ref(dir, "refs/heads/dev");
    make_ref(dir, "refs/heads/ain");
    make_ref(dir, "refs/tags/v1");
    git(dir, {"pack-refs", "--all"});
    make_ref(dir, "refs/heads/zeta");  // loose beside packed ones
    EXPECT_EQ(branch_lines(ok("scm_branches", args_path(dir))),
              (std::vector<std::string>{"ain", "dev", "main *", "zeta", "origin/HEAD remote", "origin/main remote"}));

    make_ref(dir, "refs/heads/feature/x");
    set_head(dir, "refs/heads/feature/x");
    make_ref(dir, "refs/heads/x");
    git(dir, {"push", "-q", "origin", "feature/x"});
    git(dir, {"fetch", "-q", "origin"});
    auto lines = branch_lines(ok("scm_branches", args_path(dir)));
    EXPECT_EQ(lines, (std::vector<std::string>{"ain", "dev", "feature/x *", "main", "x", "zeta", "origin/HEAD remote",
                                               "origin/feature/x remote", "origin/main remote"}));

    set_head(dir, "HEAD");  // detached
    for (const auto& b : ok("scm_branches", args_path(dir))) EXPECT_FALSE(b["current"].get<bool>()) << b;

    EXPECT_EQ(ok("scm_branches", args_path(make_repo("empty"))), Json::array());
}

TEST_F(ScmRepo, CreateBranchStartsAtHeadAndNeverMovesAnExistingOne) {
    auto dir = committed_repo();
    const auto head = rev(dir, "HEAD");
    commit_all(dir, "second");
    make_ref(dir, "refs/heads/old", "HEAD~1");
    const auto old_before = rev(dir, "old");
    ASSERT_EQ(old_before.size(), 40u);

    EXPECT_THAT(fails("scm_create_branch", Json{{"path", dir.string()}, {"name", "old"}}), HasSubstr("创建分支失败: "));
    EXPECT_EQ(rev(dir, "old"), old_before);

    EXPECT_EQ(ok("scm_create_branch", Json{{"path", dir.string()}, {"name", "feature/new"}, {"startPoint", "old"}}),
              Json(nullptr));
    EXPECT_EQ(rev(dir, "feature/new"), rev(dir, "HEAD"));
    EXPECT_EQ(git(dir, {"symbolic-ref", "HEAD"}), "refs/heads/main\n");
    EXPECT_THAT(git(dir, {"reflog", "show", "feature/new"}), HasSubstr("branch: created"));
    EXPECT_NE(head, rev(dir, "HEAD"));

    const std::vector<std::pair<std::string, std::string>> invalid = {
        {"a//b", "Reference name cannot contain repeated slashes"},
        {"x.lock", "Reference name cannot end with '.lock'"},
        {"a..b", "Reference name cannot contain '..'"},
        {"a b", "Reference name cannot contain ' '"},
        {"-f", "Branch name cannot begin with '-'"},
        {"HEAD", "Branch name cannot be 'HEAD'"},
        {"", "Reference name cannot end with a slash"},
    };
    for (const auto& [name, message] : invalid)
        EXPECT_EQ(fails("scm_create_branch", Json{{"path", dir.string()}, {"name", name}}), message) << name;
    EXPECT_EQ(fails("scm_delete_branch", Json{{"path", dir.string()}, {"name", "a//b"}}),
              "Reference name cannot contain repeated slashes");
    EXPECT_FALSE(fs::exists(dir / ".git" / "refs" / "heads" / "HEAD"));
    EXPECT_EQ(rev(dir, "HEAD"), rev(dir, "main"));

    EXPECT_THAT(fails("scm_create_branch", Json{{"path", dir.string()}, {"name", "n"}, {"startPoint", 3}}),
                HasSubstr("invalid args `startPoint` for command `scm_create_branch`"));
    EXPECT_EQ(rev(dir, "n"), "");

    EXPECT_EQ(fails("scm_create_branch", Json{{"path", make_repo("empty").string()}, {"name", "x"}}),
              "无提交可创建分支");
}

TEST_F(ScmRepo, DeleteBranchKeepsTheCurrentOne) {
    auto dir = committed_repo();
    make_ref(dir, "refs/heads/gone");
    ASSERT_EQ(rev(dir, "gone").size(), 40u);
    EXPECT_EQ(ok("scm_delete_branch", Json{{"path", dir.string()}, {"name", "gone"}}), Json(nullptr));
    EXPECT_EQ(rev(dir, "gone"), "");
    EXPECT_FALSE(fs::exists(dir / ".git" / "logs" / "refs" / "heads" / "gone"));
    EXPECT_EQ(ok("scm_delete_branch", Json{{"path", dir.string()}, {"name", "never"}}), Json(nullptr));

    EXPECT_THAT(fails("scm_delete_branch", Json{{"path", dir.string()}, {"name", "main"}}),
                HasSubstr("删除分支失败: "));
    EXPECT_EQ(ok("scm_log", args_path(dir)).size(), 1u);

    make_ref(dir, "refs/heads/packed");
    git(dir, {"pack-refs", "--all"});
    EXPECT_EQ(ok("scm_delete_branch", Json{{"path", dir.string()}, {"name", "packed"}}), Json(nullptr));
    EXPECT_EQ(git(dir, {"branch", "--list", "packed"}), "");
}

// ---------------------------------------------------------------------------
// Remotes and files at HEAD.

TEST_F(ScmRepo, RemoteListOrderAddressesAndCredentials) {
    auto dir = committed_repo();
    EXPECT_EQ(ok("scm_remote_list", args_path(dir)), Json::array());
    // (`git remote add`, `git config`)
    auto remote_add = [&](const std::string& name, const std::string& url) {
        repo_config(dir, "remote." + name + ".url", url);
        repo_config(dir, "remote." + name + ".fetch", "+refs/heads/*:refs/remotes/" + name + "/*");
    };
    remote_add("upstream", "https://alice:s3cret@example.org/up.git");
    remote_add("origin", "gh:me/repo.git");
    repo_config(dir, "url.https://github.com/.insteadOf", "gh:");
    remote_add("mirror", "https://example.org/fetch.git");
    repo_config(dir, "remote.mirror.pushurl", "ssh://bob:pw@example.org/push.git");
    repo_config(dir, "remote.bad name.url", "https://example.org/bad.git");
    std::vector<std::string> lines;
    for (const auto& r : ok("scm_remote_list", args_path(dir)))
        lines.push_back(r["name"].get<std::string>() + " " + r["type"].get<std::string>() + " " +
                        r["url"].get<std::string>());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "mirror fetch https://example.org/fetch.git",
                         "mirror push ssh://bob:redacted@example.org/push.git",
                         "origin fetch https://github.com/me/repo.git",
                         "origin push https://github.com/me/repo.git",
                         "upstream fetch https://alice:redacted@example.org/up.git",
                         "upstream push https://alice:redacted@example.org/up.git",
                     }));
}

TEST_F(ScmRepo, ShowAnswersTheCommittedBytes) {
    auto dir = committed_repo();
    write(dir / "empty.txt", "");
    commit_all(dir, "empty");
    write(dir / "main.tex", "changed in the work tree");
    write(dir / "only-here.tex", "x");
    auto show = [&](const std::string& file) { return call("scm_show", Json{{"path", dir.string()}, {"file", file}}); };

    auto bytes = show("main.tex");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(from_base64(bytes->get<std::string>()),
              "\\documentclass{article}\r\n\\begin{document}\r\nx\r\n\\end{document}\r\n");
    EXPECT_EQ(show("empty.txt").value(), Json(""));

    EXPECT_EQ(show("src//part.tex/").value(), show("src/part.tex").value());
    EXPECT_EQ(show("src/./part.tex").value(), show("src/part.tex").value());

    for (const std::string& missing :
         std::vector<std::string>{"./src/part.tex", "/src/part.tex", (dir / "main.tex").string(), "only-here.tex",
                                  "Main.tex", "", "src/../main.tex", "main.tex/x", "src\\part.tex", "\\main.tex"}) {
        EXPECT_EQ(show(missing).error(), "文件不存在于 HEAD: " + missing) << missing;
    }
    const auto tree_id = rev(dir, "HEAD:src");
    EXPECT_EQ(show("src").error(),
              "HEAD 中的 src 不是文件（是文件夹或子模块），没有可显示的内容。请选择其中的文件。详情: Object named " +
                  tree_id + " was supposed to be of kind blob, but was kind tree.");
    EXPECT_THAT(fails("scm_show", Json{{"path", make_repo("empty").string()}, {"file", "a"}}),
                HasSubstr("读取 HEAD 树失败: "));
}

// The bytes are sent in base64, a third more than themselves (a list of
// numbers took up to four times as much), and a file larger than the
// editor's bound is refused by its size, before a byte of it is inflated.
TEST_F(ScmRepo, ShowSendsBase64AndRefusesAFileOverTheBoundUnread) {
    auto dir = committed_repo();
    std::string every_byte;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    write(dir / "bytes.bin", every_byte);
    write(dir / "hi.txt", "hi\xE4\xB8\xAD");
    write(dir / "one.bin", "o");
    write(dir / "two.bin", "tw");
    commit_all(dir, "bytes");
    auto show = [&](const std::string& file) { return ok("scm_show", Json{{"path", dir.string()}, {"file", file}}); };
    EXPECT_EQ(show("hi.txt"), Json("aGnkuK0="));
    EXPECT_EQ(show("one.bin"), Json("bw=="));
    EXPECT_EQ(show("two.bin"), Json("dHc="));
    const std::string sent = show("bytes.bin").get<std::string>();
    EXPECT_EQ(sent.size(), every_byte.size() / 3 * 4);
    EXPECT_EQ(from_base64(sent), every_byte);

    auto repo = quarn::git::open_repo(dir.string());
    ASSERT_TRUE(repo.has_value());
    auto refused = quarn::git::read_head_file(repo->get(), "bytes.bin", 767);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().text(), HasSubstr("HEAD 中的 bytes.bin 有 768 字节，超过可打开的上限"));
    EXPECT_TRUE(quarn::git::read_head_file(repo->get(), "bytes.bin", 768).has_value());
}

}  // namespace
