// Source control, read in process through libgit2: repository detection and
// creation, working-tree status, history, branches, remotes and files at HEAD.
//
// Every command opens the repository afresh, does its whole work on the worker
// thread that runs it (no waiting point, no job permit) and keeps nothing
// between calls, so the page's polling always sees the disk as it is now. The
// one exception: a status whose index the library cannot read is answered by
// git status, which waits for the git gate like every run of git.

#include "scm_cli.hpp"

#include "quarn_common/fs.hpp"
#include "quarn_common/text.hpp"
#include "quarn_git/history.hpp"
#include "quarn_git/names.hpp"
#include "quarn_git/repository.hpp"
#include "command_table.hpp"

#include <fmt/format.h>
#include <git2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::app::commands {
namespace {

using namespace quarn::git;
using scm::GitResult;
using scm::GitRunMode;
using scm::run_git;

// ---------------------------------------------------------------------------
// Detection and creation.

CommandResult is_repo(const std::string& path) {
    return Json(open_repo(path).has_value());
}

CommandResult init_repo(const std::string& path) {
    ensure_git_library();
    auto fail = [](std::string_view reason) { return std::unexpected(fmt::format("初始化仓库失败: {}", reason)); };
    const std::filesystem::path git_dir = std::filesystem::path(path) / ".git";
    if (quarn::is_dir(git_dir)) {
        return fail(fmt::format("Refusing to initialize the existing '{}' directory", quarn::path_text(git_dir)));
    }
    git_repository_init_options opts = GIT_REPOSITORY_INIT_OPTIONS_INIT;
    opts.flags = GIT_REPOSITORY_INIT_MKPATH;
    // The branch is decided below from the configuration the new repository
    // sees, with "main" when nothing is configured.
    opts.initial_head = "main";
    git_repository* raw = nullptr;
    if (git_repository_init_ext(&raw, path.c_str(), &opts) != 0) return fail(library_error());
    RepoPtr repo(raw);

    // The core section in git's layout, every probed value written out.
    const std::filesystem::path git_path(git_repository_path(repo.get()));
    {
        bool filemode = true, symlinks = true, ignorecase = false, precompose = false;
        Config disk;
        if (git_config_open_ondisk(disk.out(), (git_path / "config").c_str()) == 0) {
            auto read_bool = [&](const char* key, bool& value) {
                int v = 0;
                if (git_config_get_bool(&v, disk.get(), key) == 0) value = v != 0;
            };
            read_bool("core.filemode", filemode);
            read_bool("core.symlinks", symlinks);
            read_bool("core.ignorecase", ignorecase);
            read_bool("core.precomposeunicode", precompose);
        }
        git_error_clear();
        const std::string text = fmt::format(
            "[core]\n\tfilemode = {}\n\tbare = false\n\tlogallrefupdates = true\n\tsymlinks = {}\n"
            "\tignorecase = {}\n\tprecomposeunicode = {}\n\trepositoryformatversion = 0\n",
            filemode, symlinks, ignorecase, precompose);
        if (auto w = quarn::write_file_atomic(git_path / "config", text); !w) return fail(w.error());
    }

    Config cfg;
    if (git_repository_config_snapshot(cfg.out(), repo.get()) != 0) return fail(library_error());
    auto configured = config_string(cfg.get(), "init.defaultBranch");
    if (!configured || configured->empty() || *configured == "main") return Json(nullptr);
    std::string full = configured->starts_with("refs/heads/") ? *configured : "refs/heads/" + *configured;
    if (auto err = reference_name_error(full)) {
        return fail(fmt::format("invalid initial branch name '{}': {}", quarn::lossy_utf8(*configured), err->text()));
    }
    // HEAD is rewritten as a plain file: no reflog entry for the switch.
    const std::filesystem::path head_file = git_path / "HEAD";
    if (auto w = quarn::write_file_atomic(head_file, fmt::format("ref: {}\n", full)); !w) return fail(w.error());
    return Json(nullptr);
}

// ---------------------------------------------------------------------------
// Status.

const char* staged_word(git_delta_t status) {
    switch (status) {
        case GIT_DELTA_ADDED: return "added";
        case GIT_DELTA_DELETED: return "deleted";
        case GIT_DELTA_MODIFIED:
        case GIT_DELTA_TYPECHANGE: return "modified";
        case GIT_DELTA_RENAMED:
        case GIT_DELTA_COPIED: return "renamed";
        default: return nullptr;  // conflicts show on the work-tree side only
    }
}

const char* workdir_word(git_delta_t status) {
    switch (status) {
        case GIT_DELTA_DELETED: return "deleted";
        case GIT_DELTA_UNTRACKED:
        case GIT_DELTA_ADDED: return "untracked";
        case GIT_DELTA_MODIFIED:
        case GIT_DELTA_TYPECHANGE: return "modified";
        case GIT_DELTA_RENAMED: return "renamed";
        case GIT_DELTA_COPIED: return "copied";
        case GIT_DELTA_CONFLICTED: return "conflict";
        default: return nullptr;
    }
}

bool is_intent_to_add(git_index* index, const char* path) {
    const git_index_entry* entry = git_index_get_bypath(index, path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
}

// `root` is the work tree's folder (change paths are relative to it; a project
// may be one of its sub-folders), null for a repository without a work tree.
Json status_record(const std::string& branch, const std::optional<std::string>& root, Json changes) {
    Json answer = Json::object();
    answer["branch"] = branch;
    answer["upstream"] = nullptr;
    answer["changes"] = std::move(changes);
    answer["root"] = root ? Json(*root) : Json(nullptr);
    return answer;
}

// Paths are answered as the repository stores them, decoded leniently: on this
// system a backslash is an ordinary character of a file name.
Json change(std::string_view path, const char* word, bool staged) {
    Json c = Json::object();
    c["path"] = quarn::lossy_utf8(path);
    c["status"] = word;
    c["staged"] = staged;
    return c;
}

// Entries outside a sparse checkout, and files the user told git to leave
// alone, carry the skip-worktree flag: as git does, the status does not report
// them missing from the work tree (the library already leaves out their
// content changes).
bool is_skip_worktree(git_index* index, const char* path) {
    const git_index_entry* entry = git_index_get_bypath(index, path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

// What the status settings of the repository's configuration ask for.
struct StatusSettings {
    bool show_untracked = true;
    std::optional<std::string> renames;  // diff.renames as written
    std::int32_t rename_limit = 1000;
};

// The status as the library reads it; when the library cannot read the index
// (a format it does not know), `index_refused` holds what git needs to answer
// in its place, and `result` the library's failure.
struct LibraryStatus {
    CommandResult result;
    std::optional<StatusSettings> index_refused;
    std::string branch;
    std::optional<std::string> root;
};

LibraryStatus status(const std::string& path) {
    LibraryStatus out;
    auto repo = open_repo(path);
    if (!repo) {
        out.result = std::unexpected(repo.error().text());
        return out;
    }
    git_repository* r = repo->get();
    out.branch = branch_of_head(r);
    if (const char* wd = git_repository_workdir(r)) {
        std::string dir = quarn::lossy_utf8(wd);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        out.root = std::move(dir);
    }
    StatusSettings settings;

    auto prepare_failed = [&] {
        out.result = std::unexpected(fmt::format("状态查询失败: {}", library_error()));
        return std::move(out);
    };
    auto compute_failed = [&] {
        const git_error* e = git_error_last();
        if (e && e->klass == GIT_ERROR_INDEX) out.index_refused = settings;
        out.result = std::unexpected(fmt::format("状态迭代失败: {}", library_error()));
        return std::move(out);
    };

    // Settings that git itself applies on top of the library's defaults.
    Config cfg;
    if (git_repository_config_snapshot(cfg.out(), r) != 0) return prepare_failed();
    if (auto mode = config_string(cfg.get(), "status.showUntrackedFiles")) {
        int as_bool = 1;
        if (*mode == "no" || (git_config_parse_bool(&as_bool, mode->c_str()) == 0 && !as_bool))
            settings.show_untracked = false;
        git_error_clear();
    }
    settings.renames = config_string(cfg.get(), "diff.renames");
    {
        std::int32_t v = 0;
        const int rc = git_config_get_int32(&v, cfg.get(), "diff.renameLimit");
        if (rc == 0) settings.rename_limit = v;
        else if (rc != GIT_ENOTFOUND) return prepare_failed();
        git_error_clear();
    }

    Index index;
    if (git_repository_index(index.out(), r) != 0) return compute_failed();
    Tree head_tree;
    if (auto head = head_commit(r)) {
        Object tree;
        if (git_object_lookup(tree.out(), r, &*head, GIT_OBJECT_COMMIT) != 0) return compute_failed();
        if (git_commit_tree(head_tree.out(), reinterpret_cast<git_commit*>(tree.get())) != 0) return compute_failed();
    }
    git_error_clear();

    git_diff_options diff_opts = GIT_DIFF_OPTIONS_INIT;
    diff_opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
    Diff staged;
    if (git_diff_tree_to_index(staged.out(), r, head_tree.get(), index.get(), &diff_opts) != 0) return compute_failed();
    git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
    find.flags = GIT_DIFF_FIND_BY_CONFIG;  // diff.renames decides, on when unset
    find.rename_limit = static_cast<std::size_t>(std::max<std::int32_t>(settings.rename_limit, 0));
    if (settings.rename_limit <= 0) find.rename_limit = SIZE_MAX / 2;
    if (git_diff_find_similar(staged.get(), &find) != 0) return compute_failed();

    if (settings.show_untracked) diff_opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    Diff unstaged;
    if (git_diff_index_to_workdir(unstaged.out(), r, index.get(), &diff_opts) != 0) return compute_failed();

    Json changes = Json::array();
    for (std::size_t i = 0, n = git_diff_num_deltas(staged.get()); i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(staged.get(), i);
        // An intent-to-add entry is a promise, not a staged change.
        if (d->status == GIT_DELTA_ADDED && is_intent_to_add(index.get(), d->new_file.path)) continue;
        if (const char* word = staged_word(d->status)) changes.push_back(change(d->new_file.path, word, true));
    }
    for (std::size_t i = 0, n = git_diff_num_deltas(unstaged.get()); i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(unstaged.get(), i);
        const char* word = workdir_word(d->status);
        if (!word) continue;
        if (d->status == GIT_DELTA_DELETED && is_skip_worktree(index.get(), d->old_file.path)) continue;
        if (d->status == GIT_DELTA_MODIFIED && is_intent_to_add(index.get(), d->new_file.path)) word = "untracked";
        changes.push_back(change(d->new_file.path, word, false));
    }
    out.result = status_record(out.branch, out.root, std::move(changes));
    return out;
}

// The same status from git, for an index the library cannot read: git status
// in its machine format with NUL-separated records, under the same settings.
// It takes no optional lock, so it writes nothing either.
std::vector<std::string> git_status_args(const StatusSettings& settings) {
    std::vector<std::string> args{"--no-optional-locks",
                                  "-c", "status.renames=" + settings.renames.value_or("true"),
                                  "-c", fmt::format("status.renameLimit={}", settings.rename_limit),
                                  "status", "--porcelain=v2", "-z"};
    args.emplace_back(settings.show_untracked ? "--untracked-files=all" : "--untracked-files=no");
    return args;
}

const char* staged_letter_word(char x) {
    switch (x) {
        case 'A': return "added";
        case 'D': return "deleted";
        case 'M': case 'T': return "modified";
        case 'R': case 'C': return "renamed";
        default: return nullptr;
    }
}

const char* unstaged_letter_word(char y) {
    switch (y) {
        case 'M': case 'T': return "modified";
        case 'D': return "deleted";
        case 'A': return "untracked";  // an intent-to-add entry
        case 'R': return "renamed";
        case 'C': return "copied";
        default: return nullptr;
    }
}

// The status record from git's output, or nothing when the output is not in
// the expected form. Changed entries come ordered by path; the untracked ones
// are merged in by path, as the library reports them.
std::optional<Json> status_from_porcelain(const std::string& branch, const std::optional<std::string>& root,
                                          std::string_view out) {
    std::vector<std::string_view> records;
    while (!out.empty()) {
        const std::size_t nul = out.find('\0');
        records.push_back(out.substr(0, nul));
        out = nul == std::string_view::npos ? std::string_view{} : out.substr(nul + 1);
    }
    // The path after `fields` space-separated fields.
    auto path_after = [](std::string_view record, int fields) -> std::optional<std::string_view> {
        std::size_t pos = 0;
        for (int i = 0; i < fields; ++i) {
            pos = record.find(' ', pos);
            if (pos == std::string_view::npos) return std::nullopt;
            ++pos;
        }
        return record.substr(pos);
    };
    Json staged = Json::array();
    std::vector<std::pair<std::string_view, const char*>> unstaged;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view rec = records[i];
        if (rec.empty() || rec[0] == '#' || rec[0] == '!') continue;
        std::optional<std::string_view> path;
        if (rec.starts_with("? ")) {
            unstaged.emplace_back(rec.substr(2), "untracked");
            continue;
        }
        if (rec.size() < 4 || rec[1] != ' ') return std::nullopt;
        const char x = rec[2], y = rec[3];
        switch (rec[0]) {
            case '1': path = path_after(rec, 8); break;
            case '2':
                path = path_after(rec, 9);
                ++i;  // the record after it holds the path it came from
                break;
            case 'u':
                path = path_after(rec, 10);
                if (!path) return std::nullopt;
                unstaged.emplace_back(*path, "conflict");
                continue;
            default: return std::nullopt;
        }
        if (!path) return std::nullopt;
        if (const char* word = staged_letter_word(x)) staged.push_back(change(*path, word, true));
        if (const char* word = unstaged_letter_word(y)) unstaged.emplace_back(*path, word);
    }
    std::stable_sort(unstaged.begin(), unstaged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json changes = std::move(staged);
    for (const auto& [path, word] : unstaged) changes.push_back(change(path, word, false));
    return status_record(branch, root, std::move(changes));
}

// ---------------------------------------------------------------------------
// History.

// The history from HEAD, newest first, as git log shows it.
CommandResult log(const std::string& path, std::uint64_t limit) {
    auto repo = open_repo(path);
    if (!repo) return std::unexpected(repo.error().text());
    auto commits = history(repo->get(), limit);
    if (!commits) return std::unexpected(commits.error().text());
    Json entries = Json::array();
    for (auto& c : *commits) {
        Json entry = Json::object();
        entry["hash"] = std::move(c.hash);
        entry["message"] = std::move(c.title);
        entry["author"] = std::move(c.author);
        entry["date"] = std::move(c.date);
        entry["email"] = std::move(c.email);
        entry["parentHashes"] = std::move(c.parents);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// ---------------------------------------------------------------------------
// Branches.

CommandResult branches(const std::string& path) {
    auto repo = open_repo(path);
    if (!repo) return std::unexpected(repo.error().text());
    git_repository* r = repo->get();
    std::optional<std::string> head_target;
    if (auto t = head_symbolic_target(r)) head_target = quarn::lossy_utf8(*t);

    RefIterator it;
    if (git_reference_iterator_new(it.out(), r) != 0)
        return std::unexpected(fmt::format("读取引用失败: {}", library_error()));
    std::vector<std::string> names;
    for (;;) {
        const char* name = nullptr;
        const int rc = git_reference_next_name(&name, it.get());
        if (rc == GIT_ITEROVER) break;
        if (rc != 0) return std::unexpected(library_error());
        names.emplace_back(name);
    }
    git_error_clear();
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    Json out = Json::array();
    for (const auto& raw : names) {
        const std::string full = quarn::lossy_utf8(raw);
        std::string short_name;
        bool remote = false;
        if (full.starts_with("refs/heads/")) {
            short_name = full.substr(11);
        } else if (full.starts_with("refs/remotes/")) {
            short_name = full.substr(13);
            remote = true;
        } else {
            continue;
        }
        Json b = Json::object();
        b["name"] = short_name;
        // Current is the one branch HEAD names, compared by whole name.
        b["current"] = !remote && head_target && *head_target == full;
        b["remote"] = remote;
        out.push_back(std::move(b));
    }
    return out;
}

CommandResult create_branch(const std::string& path, const std::string& name) {
    auto repo = open_repo(path);
    if (!repo) return std::unexpected(repo.error().text());
    git_repository* r = repo->get();
    auto head = head_commit(r);
    if (!head) {
        git_error_clear();
        return std::unexpected(std::string("无提交可创建分支"));
    }
    auto full = branch_ref(name);
    if (!full) return std::unexpected(full.error().text());
    Reference created;
    if (git_reference_create(created.out(), r, full->c_str(), &*head, 0, "branch: created") != 0)
        return std::unexpected(fmt::format("创建分支失败: {}", library_error()));
    return Json(nullptr);
}

CommandResult delete_branch(const std::string& path, const std::string& name) {
    auto repo = open_repo(path);
    if (!repo) return std::unexpected(repo.error().text());
    git_repository* r = repo->get();
    std::string full = "refs/heads/" + name;
    if (auto err = reference_name_error(full)) return std::unexpected(err->text());
    if (auto target = head_symbolic_target(r); target && *target == full) {
        return std::unexpected(
            fmt::format("删除分支失败: cannot delete branch '{}': HEAD is on it", quarn::lossy_utf8(name)));
    }
    Reference ref;
    const int rc = git_reference_lookup(ref.out(), r, full.c_str());
    if (rc == GIT_ENOTFOUND) {
        git_error_clear();
        return Json(nullptr);
    }
    if (rc != 0) return std::unexpected(fmt::format("删除分支失败: {}", library_error()));
    if (git_reference_delete(ref.get()) != 0) return std::unexpected(fmt::format("删除分支失败: {}", library_error()));
    const int lrc = git_reflog_delete(r, full.c_str());
    if (lrc != 0 && lrc != GIT_ENOTFOUND) return std::unexpected(fmt::format("删除分支失败: {}", library_error()));
    git_error_clear();
    return Json(nullptr);
}

// ---------------------------------------------------------------------------
// Remotes and files at HEAD.

Json remote_entry(const std::string& name, const char* url, const char* type) {
    Json e = Json::object();
    e["name"] = quarn::lossy_utf8(name);
    e["url"] = quarn::lossy_utf8(redact_url_password(url));
    e["type"] = type;
    return e;
}

CommandResult remote_list(const std::string& path) {
    auto repo = open_repo(path);
    if (!repo) return std::unexpected(repo.error().text());
    git_repository* r = repo->get();
    StrArray names;
    if (git_remote_list(&names.array, r) != 0) return std::unexpected(library_error());
    std::vector<std::string> sorted(names.array.strings, names.array.strings + names.array.count);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());

    Json out = Json::array();
    for (const auto& name : sorted) {
        Remote remote;
        if (git_remote_lookup(remote.out(), r, name.c_str()) != 0) {
            git_error_clear();
            continue;  // a remote the library cannot build is left out
        }
        const char* fetch = git_remote_url(remote.get());
        const char* push = git_remote_pushurl(remote.get());
        if (!push) push = fetch;
        if (fetch) out.push_back(remote_entry(name, fetch, "fetch"));
        if (push) out.push_back(remote_entry(name, push, "push"));
    }
    return out;
}

// Bytes as the JSON text of an array of numbers 0 to 255, exactly as the
// array's value would be written: "[" numbers joined by "," "]". The length
// is counted first, so the text is written once into memory of its size (and
// a little more, for a reply frame around it); each number is copied with its
// comma as four bytes at once, then the last comma becomes the closing
// bracket.
std::string byte_array_text(std::span<const unsigned char> bytes) {
    struct Number {
        char text[4];         // the digits and a comma, filled up to four bytes
        std::uint8_t length;  // digits and comma
    };
    static const auto table = [] {
        std::array<Number, 256> t{};
        for (unsigned v = 0; v < 256; ++v) {
            char* end = std::to_chars(t[v].text, t[v].text + 3, v).ptr;
            *end++ = ',';
            t[v].length = static_cast<std::uint8_t>(end - t[v].text);
        }
        return t;
    }();
    if (bytes.empty()) return "[]";
    std::size_t length = 1;
    for (const unsigned char b : bytes) length += table[b].length;
    constexpr std::size_t kFrameRoom = 128;
    std::string out;
    out.reserve(length + kFrameRoom);
    out.resize_and_overwrite(length + 3, [&](char* text, std::size_t) {  // room for the last four-byte copy
        char* w = text;
        *w++ = '[';
        for (const unsigned char b : bytes) {
            std::memcpy(w, table[b].text, 4);
            w += table[b].length;
        }
        w[-1] = ']';
        return static_cast<std::size_t>(w - text);
    });
    return out;
}

CommandResult show(const std::string& path, const std::string& file) {
    auto repo = open_repo(path);
    if (!repo) return std::unexpected(repo.error().text());
    git_repository* r = repo->get();
    Tree tree;
    {
        Reference head;
        Object commit;
        if (git_repository_head(head.out(), r) != 0 ||
            git_reference_peel(commit.out(), head.get(), GIT_OBJECT_COMMIT) != 0 ||
            git_commit_tree(tree.out(), reinterpret_cast<git_commit*>(commit.get())) != 0)
            return std::unexpected(fmt::format("读取 HEAD 树失败: {}", library_error()));
    }
    const auto not_found = [&] { return std::unexpected(fmt::format("文件不存在于 HEAD: {}", file)); };
    const auto parts = tree_path_components(file);
    if (parts.empty()) return not_found();

    Object current_tree;  // the folder being walked, when it is not the root tree
    git_tree* current = tree.get();
    Object found;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const git_tree_entry* entry = git_tree_entry_byname(current, parts[i].c_str());
        if (!entry || std::string_view(git_tree_entry_name(entry)) != parts[i]) return not_found();
        Object obj;
        if (git_tree_entry_to_object(obj.out(), r, entry) != 0) return std::unexpected(library_error());
        if (i + 1 == parts.size()) {
            std::swap(found.ptr, obj.ptr);
            break;
        }
        if (git_object_type(obj.get()) != GIT_OBJECT_TREE) return not_found();
        std::swap(current_tree.ptr, obj.ptr);
        current = reinterpret_cast<git_tree*>(current_tree.get());
    }
    if (git_object_type(found.get()) != GIT_OBJECT_BLOB)
        return std::unexpected(kind_mismatch(git_object_id(found.get()), GIT_OBJECT_BLOB, git_object_type(found.get())));
    const auto* blob = reinterpret_cast<const git_blob*>(found.get());
    const auto* bytes = static_cast<const unsigned char*>(git_blob_rawcontent(blob));
    const auto size = static_cast<std::size_t>(git_blob_rawsize(blob));
    return json_text(byte_array_text({bytes, size}));
}

// ---------------------------------------------------------------------------
// Command bodies: each runs whole on the worker thread that started it.

asio::awaitable<CommandResult> scm_is_repo(App&, Args args) { co_return is_repo(args.string("path")); }
asio::awaitable<CommandResult> scm_init(App&, Args args) { co_return init_repo(args.string("path")); }
// When the library cannot read the index, git answers the same record under
// the git gate; when git cannot either, the library's failure stands.
asio::awaitable<CommandResult> scm_status(App& app, Args args) {
    std::string path = args.string("path");
    LibraryStatus read = status(path);
    if (!read.index_refused) co_return std::move(read.result);
    constexpr GitRunMode mode{.read_only = true, .raw_output = true};
    std::vector<std::string> git_args = git_status_args(*read.index_refused);
    GitResult out = co_await run_git(app, std::move(path), std::move(git_args), mode);
    if (out) {
        if (auto answer = status_from_porcelain(read.branch, read.root, *out)) co_return std::move(*answer);
    }
    co_return std::move(read.result);
}
asio::awaitable<CommandResult> scm_log(App&, Args args) {
    co_return log(args.string("path"), args.opt_whole("limit").value_or(50));
}
asio::awaitable<CommandResult> scm_branches(App&, Args args) { co_return branches(args.string("path")); }
asio::awaitable<CommandResult> scm_create_branch(App&, Args args) {
    // `startPoint` is read and checked but not used: a branch always starts at HEAD.
    co_return create_branch(args.string("path"), args.string("name"));
}
asio::awaitable<CommandResult> scm_delete_branch(App&, Args args) {
    co_return delete_branch(args.string("path"), args.string("name"));
}
asio::awaitable<CommandResult> scm_remote_list(App&, Args args) { co_return remote_list(args.string("path")); }
asio::awaitable<CommandResult> scm_show(App&, Args args) { co_return show(args.string("path"), args.string("file")); }

constexpr ArgSpec kPath[] = {{"path", ArgKind::String}};
constexpr ArgSpec kLog[] = {{"path", ArgKind::String}, {"limit", ArgKind::OptWhole32}};
constexpr ArgSpec kCreate[] = {{"path", ArgKind::String}, {"name", ArgKind::String}, {"startPoint", ArgKind::OptString}};
constexpr ArgSpec kDelete[] = {{"path", ArgKind::String}, {"name", ArgKind::String}};
constexpr ArgSpec kShow[] = {{"path", ArgKind::String}, {"file", ArgKind::String}};

const CommandSpec kCommands[] = {
    {.name = "scm_is_repo", .args = kPath, .async = &scm_is_repo},
    {.name = "scm_init", .args = kPath, .async = &scm_init},
    {.name = "scm_status", .args = kPath, .async = &scm_status},
    {.name = "scm_log", .args = kLog, .async = &scm_log},
    {.name = "scm_branches", .args = kPath, .async = &scm_branches},
    {.name = "scm_create_branch", .args = kCreate, .async = &scm_create_branch},
    {.name = "scm_delete_branch", .args = kDelete, .async = &scm_delete_branch},
    {.name = "scm_remote_list", .args = kPath, .async = &scm_remote_list},
    {.name = "scm_show", .args = kShow, .async = &scm_show},
};

}  // namespace

std::span<const CommandSpec> scm_repo_commands() { return kCommands; }

}  // namespace quarn::app::commands
