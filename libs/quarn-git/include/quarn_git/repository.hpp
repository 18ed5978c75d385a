#pragma once

// Repositories read in process through libgit2: opening the one a folder belongs to, creating one, owning wrappers, HEAD and configuration reads.
//
// Nothing here throws; every failure is a value.

#include "quarn_common/error.hpp"
#include "quarn_git/libgit2.hpp"

#include <cstddef>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace quarn::git {

// Every failure of this library is told as libgit2 or the reader words it:
// its text is its message.
enum class ErrorKind { Failed };

std::string_view error_pattern(ErrorKind kind) noexcept;

struct Error : quarn::Error<ErrorKind> {
    using quarn::Error<ErrorKind>::Error;
    explicit Error(std::string text) : quarn::Error<ErrorKind>(ErrorKind::Failed, std::move(text)) {}
};

struct RepoDeleter {
    void operator()(git_repository* repo) const noexcept;
};
using RepoPtr = std::unique_ptr<git_repository, RepoDeleter>;

// Owning wrappers for the libgit2 objects the readers use (`Free`: one of the
// loaded library's functions, see libgit2.hpp).
template <class T, auto& Free>
struct Owned {
    T* ptr = nullptr;
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        std::swap(ptr, other.ptr);
        return *this;
    }
    ~Owned() {
        if (ptr) Free(ptr);
    }
    T** out() { return &ptr; }
    T* get() const { return ptr; }
};
using Reference = Owned<git_reference, git_reference_free>;
using Object = Owned<git_object, git_object_free>;
using Tree = Owned<git_tree, git_tree_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;
using Index = Owned<git_index, git_index_free>;
using Diff = Owned<git_diff, git_diff_free>;
using Config = Owned<git_config, git_config_free>;
using Odb = Owned<git_odb, git_odb_free>;
using OdbObject = Owned<git_odb_object, git_odb_object_free>;
using Remote = Owned<git_remote, git_remote_free>;
using RefIterator = Owned<git_reference_iterator, git_reference_iterator_free>;

struct StrArray {
    git_strarray array{};
    StrArray() = default;
    StrArray(const StrArray&) = delete;
    StrArray& operator=(const StrArray&) = delete;
    ~StrArray() { git_strarray_dispose(&array); }
};

// Loads and sets up libgit2 for this process (once); the error tells why it
// cannot be loaded (then no other function of this library may be called).
std::expected<void, Error> ensure_git_library();

// The library's last error message, decoded leniently and without trailing
// newlines or spaces; "unknown error" when there is none.
std::string library_error();

// A failure as the page shows it: "{step}: " (left out when `step` is empty),
// what went wrong and what to do in Chinese, then "。详情: " and the library's
// or the reader's own words.
Error failure_in_words(std::string_view step, std::string_view meaning, std::string_view detail);

// What a libgit2 failure means for the user, by the error class the library
// reported and the code its call returned (GIT_ERROR when only the class
// tells).
std::string_view library_meaning(int klass, int code = GIT_ERROR);

// The library's last failure in words: its meaning by its class and `code`,
// its message as detail. The library's error is cleared.
Error library_failure(std::string_view step, int code = GIT_ERROR);

// Finds the repository for `path` by searching upward from it (no ceiling, no
// environment overrides, repositories of any owner) and opens it. The failure
// is "打开仓库失败: " with what it means, then the reason after "详情: ".
std::expected<RepoPtr, Error> open_repo(const std::string& path);

// Whether `path` belongs to a repository: open_repo finds and opens one, or
// `path` or a folder above it holds a `.git` entry that the library cannot
// open (a format or an extension it does not know, a damaged folder). Such a
// folder is never one to create a repository in; the reads then say why it
// cannot be read.
bool holds_repository(const std::string& path);

// Creates a repository in `path` (and the folders up to it) as git init does:
// the core section written out in git's layout, HEAD on the branch
// init.defaultBranch names, "main" when nothing is configured. Refuses a folder
// that already has a .git folder. The failure is "初始化仓库失败: {reason}".
std::expected<void, Error> init_repository(const std::string& path);

// The work-tree folder of the repository found for `path`, without a trailing
// slash; nothing when the repository is bare. The failure is open_repo's.
std::expected<std::optional<std::string>, Error> repo_workdir(const std::string& path);

// An object id as forty hexadecimal digits.
std::string oid_hex(const git_oid* id);

// Whether `s` is a full object id in hexadecimal (either case).
bool is_hex_id(std::string_view s);

// "Object named {id} was supposed to be of kind {expected}, but was kind {actual}."
std::string kind_mismatch(const git_oid* id, git_object_t expected, git_object_t actual);

// The commit HEAD resolves to, following symbolic references and peeling
// tags. Only object headers are read, so a damaged commit still has an id.
std::optional<git_oid> head_commit(git_repository* repo);

// The full name HEAD points to when it is symbolic (also for an unborn branch).
std::optional<std::string> head_symbolic_target(git_repository* repo);

// The short name of the branch HEAD names (without refs/heads/, refs/remotes/,
// refs/tags/ or refs/), decoded leniently; "(detached)" when HEAD names a
// commit, "(unborn)" when it cannot be read.
std::string branch_of_head(git_repository* repo);

// A configuration value as written; nothing when it is not set or unreadable.
std::optional<std::string> config_string(git_config* cfg, const char* key);

struct OidHash {
    std::size_t operator()(const git_oid& id) const noexcept {
        std::size_t h;
        std::memcpy(&h, id.id, sizeof h);
        return h;
    }
};
struct OidEq {
    bool operator()(const git_oid& a, const git_oid& b) const noexcept { return git_oid_equal(&a, &b) != 0; }
};
using OidSet = std::unordered_set<git_oid, OidHash, OidEq>;

// The commits the repository's shallow file names; their parents are not here.
std::expected<OidSet, Error> shallow_commits(git_repository* repo);

}  // namespace quarn::git
