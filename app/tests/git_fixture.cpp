/*
 * Gives git tests a closed-off world: a throwaway folder, fixed identity and dates, and settings
 * that neither the git program nor libgit2 takes from the user's machine. SetUp builds that world
 * through the environment and libgit2's search paths, so it has to run before the other fixture
 * methods. Repositories are laid out, committed to and cloned in-process through libgit2, while
 * git and git_result start the real program. A libgit2 step that fails is recorded as a non-fatal
 * test failure, and the helper then returns early or hands back null or an empty value. Index
 * writes wait for the file clock, so later status calls need not compare contents.
 */
#include "git_fixture.hpp"

#include "quarn_test/invoke.hpp"

#include "quarn_git/repository.hpp"
#include "quarn_common/fs.hpp"

#include <git2.h>

#include "quarn_common/process.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace quarn::app::testing {

namespace {

// The free function is a template argument, so the owner stores no function pointer. unique_ptr
// skips its deleter on null, so an object that a failed call left null can be wrapped as well.
template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
template <class T, void (*Free)(T*)>
using Own = std::unique_ptr<T, Freer<T, Free>>;

// Expects a libgit2 call to have succeeded; tells its error otherwise.
bool lg_ok(int rc, const std::string& what) {
    // libgit2 reports errors as negative numbers, and some calls return positive values on
    // success, so the test is not for zero. ADD_FAILURE lets the test go on, so a caller must
    // check the result before it uses what the call should have made.
    if (rc >= 0) return true;
    const git_error* e = git_error_last();
    ADD_FAILURE() << what << ": " << (e ? e->message : "libgit2 error") << " (" << rc << ")";
    return false;
}

using Repo = Own<git_repository, git_repository_free>;
using Index = Own<git_index, git_index_free>;

// The repository in `dir`; null (a failure told) where it cannot be opened.
Repo open_repo(const std::filesystem::path& dir) {
    // git_repository_open does not search parent folders: a wrong `dir` is a failure here, not a
    // silent use of some enclosing repository.
    git_repository* repo = nullptr;
    lg_ok(git_repository_open(&repo, dir.c_str()), "open " + dir.string());
    return Repo(repo);
}

// The repository's index; null (a failure told) where it cannot be read.
Index open_index(git_repository* repo) {
    git_index* index = nullptr;
    lg_ok(git_repository_index(&index, repo), "index");
    return Index(index);
}

// The identity and date git takes from GIT_<who>_NAME, _EMAIL and _DATE
// ("<seconds> <zone>", "@<seconds> <zone>").
Own<git_signature, git_signature_free> env_signature(const std::string& who) {
    // An unset variable reads as empty text. The variables are read on each call, so a test can
    // change GIT_AUTHOR_DATE between two commits.
    auto env = [&](const char* part) {
        const char* v = std::getenv(("GIT_" + who + "_" + part).c_str());
        return std::string(v ? v : "");
    };
    std::string date = env("DATE");
    // The number parser below would stop at the "@" and leave the seconds at 0.
    if (!date.empty() && date[0] == '@') date.erase(0, 1);
    std::istringstream in(date);
    long long seconds = 0;
    std::string zone;
    in >> seconds >> zone;
    int offset = 0;
    // libgit2 wants the zone in minutes: "-0330" gives -(3 * 60 + 30) = -210. A zone that is not
    // five characters long leaves the offset at 0.
    if (zone.size() == 5)
        offset = (zone[0] == '-' ? -1 : 1) * (std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(3, 2)));
    git_signature* sig = nullptr;
    lg_ok(git_signature_new(&sig, env("NAME").c_str(), env("EMAIL").c_str(), seconds, offset), "signature");
    return Own<git_signature, git_signature_free>(sig);
}

// Writes the index once the file system's clock has passed the newest time
// stamp among its entries, as the time a git program takes to start lets it
// pass: written in the same tick as a file it records, the entry would be
// racily clean, compared by content on every later status.
bool write_index_past_entries(git_repository* repo, git_index* index) {
    std::int64_t newest = 0;
    for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        // The seconds are a 32-bit field, so they are widened before being multiplied into
        // nanoseconds; 1700000000 * 1000000000 fits only in 64 bits.
        newest = std::max<std::int64_t>(newest, std::int64_t{e->mtime.seconds} * 1'000'000'000 + e->mtime.nanoseconds);
    }
    // The probe lies in the git folder, beside the index whose time stamp matters, and so never
    // shows up as an untracked file in the work tree.
    const std::filesystem::path probe = std::filesystem::path(git_repository_path(repo)) / "clock-probe";
    for (;;) {
        // Each round creates the file anew, so its stamp is this round's time.
        std::filesystem::remove(probe);
        std::ofstream{probe};
        struct stat st {};
        // The stamp must be strictly newer, since an equal one is still the same tick. An empty
        // index leaves `newest` at 0 and passes in the first round. A failing stat ends the loop
        // too, or it would never finish.
        if (::stat(probe.c_str(), &st) != 0 ||
            std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec > newest)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::filesystem::remove(probe);
    return lg_ok(git_index_write(index), "write index");
}

}  // namespace

// argv[0] is the program and the rest its arguments; at() throws on an empty list. If the program
// cannot be run, the code keeps its default and `err` holds the reason.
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
    // A status without an exit code becomes -1, which no check for 0 mistakes for success.
    result.code = run->status.code.value_or(-1);
    result.out = std::move(run->out);
    result.err = std::move(run->err);
    return result;
}

// Blocks until the answer is there, so calls made through this go one after the other.
CommandResult invoke(App& app, const std::string& name, Json args) {
    return quarn::test_support::invoke_async(app, name, std::move(args)).get();
}

void GitTest::SetUp() {
    std::random_device rd;
    // Random numbers keep test processes that run at the same time out of each other's folders.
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
    // Inherited values, such as those git sets for a hook, would steer the tests to another
    // repository or configuration.
    for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_CEILING_DIRECTORIES", "GIT_CONFIG_GLOBAL",
                          "GIT_CONFIG_SYSTEM", "GIT_OBJECT_DIRECTORY"})
        ::unsetenv(v);
    // libgit2 works out its search paths when it starts up and does not follow later changes of
    // HOME. They are therefore set by hand after the library is up, and again for each test, as
    // `root_` differs every time. The "nosystem" folder stays empty, which does for libgit2 what
    // GIT_CONFIG_NOSYSTEM does for the git program.
    quarn::git::ensure_git_library();
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, home_.c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_XDG, (home_ / ".config" / "git").c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, (root_ / "nosystem").c_str());
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_PROGRAMDATA, (root_ / "nosystem").c_str());
}

void GitTest::TearDown() {
    // With an error code remove_all does not throw, so a leftover folder does not fail a test.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

// Hands back the result whatever the exit code, for commands a test expects to fail; git() below
// demands 0.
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

// Writes by hand the layout `git init` would make, without starting a process. HEAD names main,
// which does not exist until the first commit creates it.
std::filesystem::path GitTest::make_repo(const std::string& name) {
    const auto dir = root_ / name;
    const auto dot_git = dir / ".git";
    for (const char* sub : {"branches", "hooks", "objects/info", "objects/pack", "refs/heads", "refs/tags"})
        std::filesystem::create_directories(dot_git / sub);
    write(dot_git / "HEAD", "ref: refs/heads/main\n");
    write(dot_git / "config",
          "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n\tlogallrefupdates = true\n");
    write(dot_git / "description", "Unnamed repository; edit this file 'description' to name the repository.\n");
    write(dot_git / "info" / "exclude",
          "# git ls-files --others --exclude-from=.git/info/exclude\n"
          "# Lines that start with '#' are comments.\n"
          "# For a project mostly in C, the following would be a good set of\n"
          "# exclude patterns (uncomment them if you want to use them):\n"
          "# *.[oa]\n"
          "# *~\n");
    return dir;
}

// One file has CRLF line ends and the other LF, so tests meet both. With SetUp's fixed identity
// and dates, the first commit has the same id in each run.
std::filesystem::path GitTest::committed_repo(const std::string& name) {
    auto dir = make_repo(name);
    write(dir / "main.tex", "\\documentclass{article}\r\n\\begin{document}\r\nx\r\n\\end{document}\r\n");
    write(dir / "src" / "part.tex", "part one\npart two\npart three\npart four\npart five\n");
    commit_all(dir, "first");
    return dir;
}

// Commits the whole work tree on HEAD and returns the new id in hex, or empty text on failure.
// `merged` takes full hex ids, not branch names; they become further parents, so one id on top of
// an existing HEAD makes a two-parent merge commit.
std::string GitTest::commit_all(const std::filesystem::path& dir, const std::string& message,
                                const std::vector<std::string>& merged) {
    const auto repo = open_repo(dir);
    if (!repo) return {};
    const auto index = open_index(repo.get());
    if (!index) return {};
    git_oid tree_id;
    // Together the calls work like `git add -A`: new, changed and deleted files are taken up,
    // ignored ones are not. The index is also saved to disk, or status would show the committed
    // files as still differing from it.
    if (!lg_ok(git_index_add_all(index.get(), nullptr, GIT_INDEX_ADD_DEFAULT, nullptr, nullptr), "add") ||
        !lg_ok(git_index_update_all(index.get(), nullptr, nullptr, nullptr), "update") ||
        !lg_ok(git_index_write_tree(&tree_id, index.get()), "write tree") ||
        !write_index_past_entries(repo.get(), index.get()))
        return {};
    git_tree* tree_ptr = nullptr;
    if (!lg_ok(git_tree_lookup(&tree_ptr, repo.get(), &tree_id), "tree")) return {};
    Own<git_tree, git_tree_free> tree(tree_ptr);

    std::vector<Own<git_commit, git_commit_free>> parents;
    auto add_parent = [&](const git_oid& id) {
        git_commit* c = nullptr;
        if (lg_ok(git_commit_lookup(&c, repo.get(), &id), "parent")) parents.emplace_back(c);
    };
    git_oid head;
    // Called without lg_ok because a repository without commits has no HEAD id, and that is no
    // failure. HEAD has to come first: git_commit_create refuses to move a branch whose tip is not
    // the first parent.
    if (git_reference_name_to_id(&head, repo.get(), "HEAD") == 0) add_parent(head);
    git_error_clear();
    for (const auto& m : merged) {
        git_oid id;
        if (lg_ok(git_oid_fromstr(&id, m.c_str()), "parent id " + m)) add_parent(id);
    }
    // These pointers only borrow from `parents`, which must live until the commit is made.
    std::vector<const git_commit*> parent_ptrs;
    for (const auto& p : parents) parent_ptrs.push_back(p.get());

    const auto author = env_signature("AUTHOR");
    const auto committer = env_signature("COMMITTER");
    // The reflog names the committer, as git's does.
    git_repository_set_ident(repo.get(), committer->name, committer->email);
    git_buf text = GIT_BUF_INIT;
    // Tidies the message as `git commit` does, so "first" becomes "first\n". The 0 keeps lines
    // that begin with "#".
    lg_ok(git_message_prettify(&text, message.c_str(), 0, '#'), "message");
    git_oid id;
    const bool made = lg_ok(git_commit_create(&id, repo.get(), "HEAD", author.get(), committer.get(), nullptr,
                                              text.ptr ? text.ptr : "", tree.get(), parent_ptrs.size(),
                                              parent_ptrs.data()),
                            "commit " + message);
    git_buf_dispose(&text);
    // git_oid_tostr_s returns a buffer that later calls reuse; the returned string is a copy.
    return made ? git_oid_tostr_s(&id) : std::string();
}

// Returns the folder even when cloning failed; the failure is already recorded by then.
std::filesystem::path GitTest::clone(const std::string& url, const std::string& name, bool bare) {
    const auto dir = root_ / name;
    git_clone_options options = GIT_CLONE_OPTIONS_INIT;
    options.bare = bare ? 1 : 0;
    git_repository* repo_ptr = nullptr;
    if (!lg_ok(git_clone(&repo_ptr, url.c_str(), dir.c_str(), &options), "clone " + url)) return dir;
    const Repo repo(repo_ptr);
    if (bare) {
        // A bare clone of git's keeps the remote's branches as its own, and
        // of the remote only the address.
        lg_ok(git_remote_delete(repo.get(), "origin"), "remote");
        git_remote_create_options remote_options = GIT_REMOTE_CREATE_OPTIONS_INIT;
        remote_options.repository = repo.get();
        remote_options.name = "origin";
        // Without this flag libgit2 would add a fetch refspec beside the address.
        remote_options.flags = GIT_REMOTE_CREATE_SKIP_DEFAULT_FETCHSPEC;
        git_remote* remote = nullptr;
        lg_ok(git_remote_create_with_opts(&remote, url.c_str(), &remote_options), "remote");
        git_remote_free(remote);
        return dir;
    }
    // The checkout has only just written the files, so the index is saved again with a later
    // stamp.
    if (const auto index = open_index(repo.get())) write_index_past_entries(repo.get(), index.get());
    return dir;
}

// Paths are relative to the root of the work tree. Removing drops only the index entry; the file
// stays on disk.
void GitTest::stage(const std::filesystem::path& dir, const std::vector<std::string>& add,
                    const std::vector<std::string>& remove) {
    const auto repo = open_repo(dir);
    if (!repo) return;
    const auto index = open_index(repo.get());
    if (!index) return;
    for (const auto& f : add) lg_ok(git_index_add_bypath(index.get(), f.c_str()), "add " + f);
    for (const auto& f : remove) lg_ok(git_index_remove_bypath(index.get(), f.c_str()), "remove " + f);
    write_index_past_entries(repo.get(), index.get());
}

// `ref` is a full name such as "refs/heads/topic". The 0 means no force, so an existing reference
// is a failure. A `start` that resolves to nothing comes back from rev as empty text, which then
// fails as an id.
void GitTest::make_ref(const std::filesystem::path& dir, const std::string& ref, const std::string& start) {
    const auto repo = open_repo(dir);
    if (!repo) return;
    git_oid id;
    if (!lg_ok(git_oid_fromstr(&id, rev(dir, start).c_str()), "revision " + start)) return;
    git_reference* created = nullptr;
    lg_ok(git_reference_create(&created, repo.get(), ref.c_str(), &id, 0, ("branch: Created from " + start).c_str()),
          "reference " + ref);
    git_reference_free(created);
}

// Only a full "refs/heads/" name attaches HEAD, even to a branch without commits; plain "main"
// detaches it at that branch's commit. Index and work tree stay as they were.
void GitTest::set_head(const std::filesystem::path& dir, const std::string& target) {
    const auto repo = open_repo(dir);
    if (!repo) return;
    if (target.starts_with("refs/heads/")) {
        lg_ok(git_repository_set_head(repo.get(), target.c_str()), "HEAD at " + target);
        return;
    }
    git_oid id;
    if (lg_ok(git_oid_fromstr(&id, rev(dir, target).c_str()), "revision " + target))
        lg_ok(git_repository_set_head_detached(repo.get(), &id), "HEAD at " + target);
}

// An unknown revision gives empty text without failing the test, so a test can ask whether one
// exists. An annotated tag gives the tag object's id, not its commit's.
std::string GitTest::rev(const std::filesystem::path& dir, const std::string& spec) {
    const auto repo = open_repo(dir);
    if (!repo) return {};
    git_object* object = nullptr;
    if (git_revparse_single(&object, repo.get(), spec.c_str()) != 0) {
        git_error_clear();
        return {};
    }
    Own<git_object, git_object_free> owned(object);
    return git_oid_tostr_s(git_object_id(object));
}

void GitTest::write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    // Binary mode writes the bytes as given, and an existing file is replaced.
    std::ofstream(file, std::ios::binary) << bytes;
}

void GitTest::user_config(const std::string& key, const std::string& value) {
    repo_config(home_ / ".gitconfig", key, value, "");
}

void GitTest::repo_config(const std::filesystem::path& dir, const std::string& key, const std::string& value,
                          const std::string& file) {
    // With an empty `file`, `dir` is itself the configuration file, as user_config uses it;
    // otherwise "config" means dir/.git/config.
    const auto path = file.empty() ? dir : dir / ".git" / file;
    git_config* config_ptr = nullptr;
    if (!lg_ok(git_config_open_ondisk(&config_ptr, path.c_str()), "open " + path.string())) return;
    Own<git_config, git_config_free> config(config_ptr);
    lg_ok(git_config_set_string(config.get(), key.c_str(), value.c_str()), "set " + key);
}

Json GitTest::ok(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
    // A failed command gives a null value, so the test can go on after the recorded failure.
    return r ? *r : Json();
}

std::string GitTest::fails(const std::string& name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.has_value()) << name << " answered " << (r ? r->dump() : "");
    // An unexpected success gives empty text, so comparing it with an expected message fails too.
    return r ? std::string() : r.error();
}

}  // namespace quarn::app::testing
