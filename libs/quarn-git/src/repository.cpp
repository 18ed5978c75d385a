/*
 * Loads libgit2 at run time, opens repositories with it, answers questions about HEAD,
 * configuration and shallow commits, and words the library's failures for the user. The library's
 * functions are pointers that stay null until ensure_git_library binds them; open_repo does that
 * first, so the functions taking a repository or configuration handle count on an earlier
 * successful open. A failed call's code and the library's last error meet in library_failure,
 * which picks a meaning from a table and then clears the error.
 */
#include "quarn_git/repository.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/shared_library.hpp"
#include "quarn_common/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace quarn::git {

// Defines one pointer per listed function, named like the function itself, so unqualified calls
// inside this namespace go through the pointer.
#define QUARN_LIBGIT2_DEFINE(name) decltype(&::name) name = nullptr;
QUARN_LIBGIT2_FUNCTIONS(QUARN_LIBGIT2_DEFINE)
#undef QUARN_LIBGIT2_DEFINE

std::string_view error_pattern(ErrorKind) noexcept { return "{}"; }

// Returns a copy, so the text survives a later git_error_clear. Trailing newlines and blanks are
// cut because the text gets embedded in longer messages.
std::string library_error() {
    const git_error* e = git_error_last();
    if (!e || !e->message) return "unknown error";
    std::string msg = quarn::lossy_utf8(e->message);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return msg;
}

namespace {

// What the library's failures mean for the user, by error class and by the
// code the call returned; kAny matches every class or code. The first row
// that matches speaks.
constexpr int kAny = 1 << 16;

struct LibraryCase {
    int klass;
    int code;
    std::string_view meaning;
};

constexpr std::string_view kDamagedObjects =
    "仓库中的 git 对象已损坏，无法读取。请在终端中运行 git fsck 检查，必要时从远程仓库重新克隆";

// Order matters, as narrow rows must precede broad ones: were the two GIT_ERROR_REFERENCE rows
// swapped, a duplicate branch name would be reported as damaged references.
constexpr LibraryCase kLibraryCases[] = {
    {kAny, GIT_ELOCKED,
     "仓库正被另一个 git 程序使用（有 .lock 锁文件）。请等它结束后重试；若没有 git 在运行，请删除详情中的 .lock 文件"},
    {kAny, GIT_EBAREREPO, "这是一个裸仓库（没有工作目录），无法读取更改。请打开含有工作目录的仓库文件夹"},
    {kAny, GIT_EUNBORNBRANCH, "当前分支还没有任何提交。请先提交一次后重试"},
    {GIT_ERROR_REPOSITORY, kAny,
     "这个仓库用了 Quarn 读不了的格式或扩展（名称见详情）。请在终端中用 git 操作这个仓库，或去掉该扩展后重试"},
    {GIT_ERROR_CONFIG, kAny, "git 的配置文件有错误，无法读取。请按详情改正该文件（仓库的 .git/config 或用户的 git 配置）后重试"},
    {GIT_ERROR_INDEX, kAny,
     "仓库的暂存区索引（.git/index）已损坏或格式读不了。请在终端中运行 git status 查看；若 git 也报索引损坏，可删除 "
     ".git/index 后运行 git reset 重建（已暂存的更改会丢失）"},
    {GIT_ERROR_REFERENCE, GIT_EEXISTS, "已有同名的分支。请换一个分支名后重试"},
    {GIT_ERROR_REFERENCE, kAny,
     "仓库的引用（HEAD、.git/refs 或 .git/packed-refs）已损坏，无法读取。请在终端中运行 git fsck 检查并修复后重试"},
    {GIT_ERROR_ODB, GIT_ENOTFOUND,
     "仓库缺少需要的 git 对象（仓库已损坏或克隆不完整）。请在终端中运行 git fsck 检查，必要时从远程仓库重新克隆"},
    {GIT_ERROR_ODB, kAny, kDamagedObjects},
    {GIT_ERROR_ZLIB, kAny, kDamagedObjects},
    {GIT_ERROR_OBJECT, kAny, kDamagedObjects},
    {GIT_ERROR_TREE, kAny, kDamagedObjects},
    {GIT_ERROR_OS, kAny, "读取仓库的文件失败（文件不见了、没有权限或磁盘出错）。请检查详情中的文件后重试"},
    {GIT_ERROR_NOMEMORY, kAny, "内存不足，无法读取仓库。请关闭一些程序后重试"},
};

}  // namespace

// An empty step leaves out the "step: " prefix; list_remotes relies on this.
Error failure_in_words(std::string_view step, std::string_view meaning, std::string_view detail) {
    if (step.empty()) return Error{quarn::with_detail(meaning, detail)};
    return Error{fmt::format("{}: {}", step, quarn::with_detail(meaning, detail))};
}

// For example, GIT_ERROR_ODB with GIT_ENOTFOUND gives the missing-object text, while the same
// class with another unlisted code falls to the damaged-object row. Unmatched pairs get general
// advice, so there is always a meaning.
std::string_view library_meaning(int klass, int code) {
    for (const LibraryCase& c : kLibraryCases) {
        if ((c.klass == kAny || c.klass == klass) && (c.code == kAny || c.code == code)) return c.meaning;
    }
    return "读取仓库失败。请在终端中运行 git status 或 git fsck 查看原因后重试";
}

// Call it right after the failing call, since another library call may replace the last error. The
// class and message are read before the clear, because e points into the library's own storage.
Error library_failure(std::string_view step, int code) {
    const git_error* e = git_error_last();
    const int klass = e ? e->klass : GIT_ERROR_NONE;
    Error out = failure_in_words(step, library_meaning(klass, code), library_error());
    git_error_clear();
    return out;
}

std::string oid_hex(const git_oid* id) {
    // One byte more than the hex digits, for the terminating zero.
    char buf[GIT_OID_HEXSZ + 1];
    git_oid_tostr(buf, sizeof buf, id);
    return buf;
}

// Follows HEAD to a commit, through annotated tags if need be. An unborn HEAD, a missing object
// and an object of another kind all give nullopt, and the library's error may stay set, so callers
// clear it.
std::optional<git_oid> head_commit(git_repository* repo) {
    git_oid id;
    if (git_reference_name_to_id(&id, repo, "HEAD") != 0) return std::nullopt;
    Odb odb;
    if (git_repository_odb(odb.out(), repo) != 0) return std::nullopt;
    // Bounds the walk to 64 objects: 63 nested tags followed by a commit still succeed, 64 tags do
    // not.
    for (int depth = 0; depth < 64; ++depth) {
        std::size_t size = 0;
        git_object_t type = GIT_OBJECT_INVALID;
        if (git_odb_read_header(&size, &type, odb.get(), &id) != 0) return std::nullopt;
        if (type == GIT_OBJECT_COMMIT) return id;
        if (type != GIT_OBJECT_TAG) return std::nullopt;
        git_tag* tag = nullptr;
        if (git_tag_lookup(&tag, repo, &id) != 0) return std::nullopt;
        // The target id belongs to the tag, so it is copied out before the tag is freed.
        id = *git_tag_target_id(tag);
        git_tag_free(tag);
    }
    return std::nullopt;
}

// Looks up HEAD itself without resolving it, so an unborn branch still gives its full name, such
// as "refs/heads/main". A detached HEAD gives nullopt.
std::optional<std::string> head_symbolic_target(git_repository* repo) {
    Reference head;
    if (git_reference_lookup(head.out(), repo, "HEAD") != 0) {
        git_error_clear();
        return std::nullopt;
    }
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
    const char* target = git_reference_symbolic_target(head.get());
    if (!target) return std::nullopt;
    return std::string(target);
}

std::string branch_of_head(git_repository* repo) {
    Reference head;
    if (git_reference_lookup(head.out(), repo, "HEAD") != 0) {
        git_error_clear();
        return "(unborn)";
    }
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return "(detached)";
    const char* target = git_reference_symbolic_target(head.get());
    if (!target) return "(unborn)";
    std::string_view name(target);
    // The bare "refs/" has to come last; tried first, it would turn "refs/heads/main" into
    // "heads/main".
    for (std::string_view prefix : {"refs/heads/", "refs/remotes/", "refs/tags/", "refs/"}) {
        if (name.starts_with(prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    return quarn::lossy_utf8(name);
}

// An unset key and a failed read look the same to the caller: nullopt, with the error cleared.
std::optional<std::string> config_string(git_config* cfg, const char* key) {
    git_buf buf = GIT_BUF_INIT;
    if (git_config_get_string_buf(&buf, cfg, key) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    std::string value(buf.ptr, buf.size);
    git_buf_dispose(&buf);
    return value;
}

// Also true for a repository that exists but cannot be opened: when open_repo fails, a .git entry
// in the folder or one of its parents is enough.
bool holds_repository(const std::string& path) {
    if (open_repo(path)) return true;
    std::error_code ec;
    // The climb needs an absolute path, as the parent of a relative "a" is empty and would end it
    // at once.
    std::filesystem::path dir = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) return false;
    for (;;) {
        // The link itself is examined, so a .git link whose target is missing still counts. An
        // entry that cannot be examined is passed over and the climb goes on.
        if (std::filesystem::symlink_status(dir / ".git", ec).type() != std::filesystem::file_type::not_found && !ec)
            return true;
        std::filesystem::path up = dir.parent_path();
        // The root is its own parent, which ends the loop.
        if (up == dir || up.empty()) return false;
        dir = std::move(up);
    }
}

void RepoDeleter::operator()(git_repository* repo) const noexcept { git_repository_free(repo); }

std::expected<void, Error> ensure_git_library() {
    // Runs once, even with several threads calling. A failure is kept too, so a library installed
    // later is found only after a restart, as open_repo's message says.
    static const std::expected<void, Error> loaded = []() -> std::expected<void, Error> {
        auto bound = quarn::SharedLibrary::load(QUARN_LIBGIT2_SONAME, [](quarn::SharedLibrary& lib) {
#define QUARN_LIBGIT2_BIND(name) lib.bind(name, #name);
            QUARN_LIBGIT2_FUNCTIONS(QUARN_LIBGIT2_BIND)
#undef QUARN_LIBGIT2_BIND
        });
        // Leaves before the first library call, since the pointers may still be null.
        if (!bound) return std::unexpected(Error{std::move(bound.error())});
        git_libgit2_init();
        // A repository that another account owns is read like any other: the
        // reads here run no hooks, filters or programs from its configuration.
        git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
        return {};
    }();
    return loaded;
}

std::expected<RepoPtr, Error> open_repo(const std::string& path) {
    constexpr std::string_view kStep = "打开仓库失败";
    if (auto loaded = ensure_git_library(); !loaded)
        return std::unexpected(failure_in_words(
            kStep, "无法载入 git 仓库库 libgit2。请安装 libgit2 后重新启动 Quarn", loaded.error().text()));
    const std::string shown = quarn::lossy_utf8(path);
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::path(path), ec)) {
        return std::unexpected(failure_in_words(
            kStep, fmt::format("文件夹 {} 不存在或不是文件夹。请确认工程文件夹还在，然后重新打开工程", shown),
            fmt::format("Failed to access a directory, or path is not a directory: '{}'", shown)));
    }
    git_repository* repo = nullptr;
    // Without a no-search flag, a folder deep inside a work tree opens the repository around it.
    // The flag given lets that search cross mount points, and the null sets no ceiling folder.
    const int rc = git_repository_open_ext(&repo, path.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr);
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return std::unexpected(failure_in_words(
            kStep, fmt::format("{} 及其上级文件夹中都没有 git 仓库。请先在「源代码管理」中初始化仓库", shown),
            fmt::format("Could not find a git repository in '{}' or in any of its parents", shown)));
    }
    if (rc != 0) return std::unexpected(library_failure(kStep, rc));
    return RepoPtr(repo);
}

// An empty optional is a success and means a bare repository; an error means it could not be
// opened.
std::expected<std::optional<std::string>, Error> repo_workdir(const std::string& path) {
    const RepoPtr repo = QUARN_TRY(open_repo(path));
    const char* wd = git_repository_workdir(repo.get());
    if (!wd) return std::optional<std::string>();
    // Copied because wd belongs to the repository, which is released on return. "/srv/app/"
    // becomes "/srv/app", while "/" stays whole.
    std::string dir(wd);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return std::optional<std::string>(std::move(dir));
}

std::string kind_mismatch(const git_oid* id, git_object_t expected, git_object_t actual) {
    return fmt::format("Object named {} was supposed to be of kind {}, but was kind {}.", oid_hex(id),
                       git_object_type2string(expected), git_object_type2string(actual));
}

bool is_hex_id(std::string_view s) {
    if (s.size() != GIT_OID_HEXSZ) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'); });
}

std::expected<OidSet, Error> shallow_commits(git_repository* repo) {
    OidSet out;
    // The common folder is used because linked work trees share one shallow file. No such file
    // means an empty set.
    const std::filesystem::path file = std::filesystem::path(git_repository_commondir(repo)) / "shallow";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return out;
    // 41 bytes a commit: a shallow clone of a million commits stays far below.
    auto text = quarn::read_regular_file(file, std::size_t{256} << 20);
    if (!text)
        return std::unexpected(
            Error{fmt::format("cannot read the shallow file '{}': {}", quarn::path_text(file), text.error())});
    std::string_view rest(*text);
    while (!rest.empty()) {
        // On a last line without a newline, nl is npos: substr takes all that remains and rest
        // becomes empty.
        std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (line.empty()) continue;
        git_oid id;
        // The length check matters, since git_oid_fromstrn alone accepts shortened ids. One bad
        // line fails the whole read instead of giving a partial set.
        if (!is_hex_id(line) || git_oid_fromstrn(&id, line.data(), line.size()) != 0) {
            git_error_clear();
            return std::unexpected(Error{fmt::format("invalid line in the shallow file '{}'", quarn::path_text(file))});
        }
        out.insert(id);
    }
    return out;
}

}  // namespace quarn::git
