#include "quarn_git/status.hpp"

#include "quarn_git/index_check.hpp"

#include "quarn_common/text.hpp"

#include <fmt/format.h>
#include <git2/sys/diff.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

namespace quarn::git {
namespace {

// The step a failure of the comparison names.
constexpr std::string_view kComputeStep = "状态迭代失败";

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

// Entries outside a sparse checkout, and files the user told git to leave
// alone, carry the skip-worktree flag: as git does, the status does not report
// them missing from the work tree (the library already leaves out their
// content changes).
bool is_skip_worktree(git_index* index, const char* path) {
    const git_index_entry* entry = git_index_get_bypath(index, path, 0);
    return entry && (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
}

// Whether the comparison of index and work tree hashed a file that turned out
// unchanged. The library hashes a file whose stat data differs from its index
// entry's while its size does not (or the entry's size is unknown); a file
// found changed that way comes out as a modified delta of equal sizes, so any
// hash beyond those was of an unchanged file.
bool hashed_unchanged(const git_diff* workdir_diff) {
    git_diff_perfdata perf = GIT_DIFF_PERFDATA_INIT;
    if (git_diff_get_perfdata(&perf, workdir_diff) != 0) {
        git_error_clear();
        return false;
    }
    std::size_t hashed_changed = 0;
    for (std::size_t i = 0, n = git_diff_num_deltas(workdir_diff); i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(workdir_diff, i);
        if ((d->status == GIT_DELTA_MODIFIED || d->status == GIT_DELTA_TYPECHANGE) &&
            (d->old_file.size == d->new_file.size || d->old_file.size == 0))
            ++hashed_changed;
    }
    return perf.oid_calculations > hashed_changed;
}

Change change(std::string_view path, const char* word, bool staged) {
    return Change{quarn::lossy_utf8(path), word, staged};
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

// What tells one repository folder from another that later took its place:
// device, inode and, where the file system records it, the creation time.
struct FolderIdentity {
    std::uint64_t dev = 0, ino = 0;
    std::int64_t born_sec = 0;
    std::uint32_t born_nsec = 0;
    bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> identity_of(const char* folder) {
    struct statx sx {};
    if (::statx(AT_FDCWD, folder, 0, STATX_INO | STATX_BTIME, &sx) != 0) return std::nullopt;
    FolderIdentity id;
    id.dev = (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    id.ino = sx.stx_ino;
    if (sx.stx_mask & STATX_BTIME) {
        id.born_sec = sx.stx_btime.tv_sec;
        id.born_nsec = sx.stx_btime.tv_nsec;
    }
    return id;
}

// Repositories kept open between status reads. An open repository keeps its
// index (re-read only when the file changed: the library compares its time
// stamp, size and inode) and the objects it read, so a page polling the
// status of a large work tree does not load and parse them every time. Each
// reader takes the handles out while it works, so no handle is ever used by
// two reads at once; a handle is given back only after a read that went well.
class KeptRepositories {
public:
    static KeptRepositories& instance() {
        static auto* kept = new KeptRepositories;  // never destroyed: readers may run while the process ends
        return *kept;
    }

    std::vector<RepoPtr> take(const std::string& key, const FolderIdentity& id) {
        std::lock_guard lock(mutex_);
        drop_idle(Clock::now());
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->key != key) continue;
            std::vector<RepoPtr> handles;
            if (it->id == id) handles = std::move(it->handles);
            entries_.erase(it);
            return handles;
        }
        return {};
    }

    void give_back(std::string key, const FolderIdentity& id, std::vector<RepoPtr> handles) {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        drop_idle(now);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->key == key) {  // another read of the same repository came back first
                entries_.erase(it);
                break;
            }
        }
        if (entries_.size() >= kMostRepositories) entries_.erase(entries_.begin());  // the least recently used
        entries_.push_back(Entry{std::move(key), id, std::move(handles), now});
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMostRepositories = 4;
    static constexpr auto kIdle = std::chrono::seconds(60);
    struct Entry {
        std::string key;
        FolderIdentity id;
        std::vector<RepoPtr> handles;
        Clock::time_point used;
    };
    void drop_idle(Clock::time_point now) {
        std::erase_if(entries_, [&](const Entry& e) { return now - e.used > kIdle; });
    }
    std::mutex mutex_;
    std::vector<Entry> entries_;  // least recently used first
};

// The top-level entries of the work tree (the index's and the folder's, not
// .git) in `parts` runs of neighbouring names, each holding about as many
// index entries as the others. Fewer runs when there are fewer names.
std::vector<std::vector<std::string>> top_level_runs(git_index* index, const char* workdir, std::size_t parts) {
    std::vector<std::pair<std::string, std::size_t>> names;  // name, index entries below it
    for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        const std::string_view path(e->path);
        const std::string_view name = path.substr(0, path.find('/'));
        if (!names.empty() && names.back().first == name) ++names.back().second;
        else names.emplace_back(std::string(name), 1);
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(workdir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().native();
        if (name != ".git") names.emplace_back(std::move(name), 1);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::pair<std::string, std::size_t>> merged;
    std::size_t total = 0;
    for (auto& [name, weight] : names) {
        total += weight;
        if (!merged.empty() && merged.back().first == name) merged.back().second += weight;
        else merged.emplace_back(std::move(name), weight);
    }
    std::vector<std::vector<std::string>> runs(1);
    std::size_t taken = 0;
    for (auto& [name, weight] : merged) {
        // A run closes once it reaches its share of the entries seen so far.
        if (!runs.back().empty() && runs.size() < parts && taken >= total * runs.size() / parts) runs.emplace_back();
        runs.back().push_back(std::move(name));
        taken += weight;
    }
    return runs;
}

// One work-tree comparison, limited to `names` (top-level entries, taken as
// written) when there are any.
struct WorkTreePart {
    Index index;
    Diff diff;
    std::optional<Error> failure;  // in words, as the status answers it
    bool index_failure = false;
};

void compare_work_tree(git_repository* repo, git_diff_options opts, const std::vector<std::string>& names,
                       WorkTreePart& part) {
    std::vector<char*> specs;
    for (const auto& name : names) specs.push_back(const_cast<char*>(name.c_str()));
    if (!specs.empty()) {
        opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        opts.pathspec.strings = specs.data();
        opts.pathspec.count = specs.size();
    }
    if (git_repository_index(part.index.out(), repo) == 0 && git_index_read(part.index.get(), false) == 0 &&
        git_diff_index_to_workdir(part.diff.out(), repo, part.index.get(), &opts) == 0)
        return;
    const git_error* e = git_error_last();
    part.index_failure = e && e->klass == GIT_ERROR_INDEX;
    part.failure = library_failure(kComputeStep);
}

}  // namespace

StatusRead read_status(const std::string& path, const StatusWork& work) {
    StatusRead out;
    auto opened = open_repo(path);
    if (!opened) {
        out.changes = std::unexpected(std::move(opened).error());
        return out;
    }
    // The same repository folder read before: its kept handles serve.
    const char* wd = git_repository_workdir(opened->get());
    std::string key = fmt::format("{}\n{}", git_repository_path(opened->get()), wd ? wd : "");
    const std::optional<FolderIdentity> identity = identity_of(git_repository_path(opened->get()));
    std::vector<RepoPtr> handles;
    if (identity) handles = KeptRepositories::instance().take(key, *identity);
    if (handles.empty()) handles.push_back(std::move(*opened));

    git_repository* r = handles.front().get();
    out.branch = branch_of_head(r);
    if (wd) {
        std::string dir = quarn::lossy_utf8(wd);
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        out.root = std::move(dir);
    }
    StatusSettings settings;

    auto prepare_failed = [&] {
        out.changes = std::unexpected(library_failure("状态查询失败"));
        return std::move(out);
    };
    auto compare_failed = [&](Error failure, bool index_failure) {
        if (index_failure) out.index_refused = settings;
        out.changes = std::unexpected(std::move(failure));
        return std::move(out);
    };
    auto compute_failed = [&] {
        const git_error* e = git_error_last();
        const bool index_failure = e && e->klass == GIT_ERROR_INDEX;
        return compare_failed(library_failure(kComputeStep), index_failure);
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

    // An index whose counts its size cannot hold is refused before the
    // library reserves room for what it claims; git, which trusts the same
    // counts, is not asked either.
    if (auto damage = index_file_damage(fmt::format("{}index", git_repository_path(r)))) {
        out.changes = std::unexpected(failure_in_words(kComputeStep, library_meaning(GIT_ERROR_INDEX), *damage));
        return out;
    }
    Index index;
    if (git_repository_index(index.out(), r) != 0 || git_index_read(index.get(), false) != 0) return compute_failed();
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

    // The work tree: most of the time goes to reading the status of every
    // file, so a large tree is shared out by top-level entries, one open
    // handle per thread (a handle is never used by two threads at once).
    // Paths compare as bytes, so the merged answer is sorted again below; a
    // case-insensitive repository is read in one piece.
    std::vector<std::vector<std::string>> runs;
    const std::size_t parts = std::min<std::size_t>(work.threads, std::max(1u, std::thread::hardware_concurrency()));
    if (wd && parts > 1 && git_index_entrycount(index.get()) >= work.split_from &&
        !(git_index_caps(index.get()) & GIT_INDEX_CAPABILITY_IGNORE_CASE))
        runs = top_level_runs(index.get(), wd, parts);
    if (runs.size() < 2) runs.assign(1, {});
    while (handles.size() < runs.size()) {
        auto more = open_repo(path);
        if (!more) {
            out.changes = std::unexpected(std::move(more).error());
            return out;
        }
        handles.push_back(std::move(*more));
    }
    std::vector<WorkTreePart> work_tree(runs.size());
    {
        std::vector<std::jthread> helpers;
        for (std::size_t i = 1; i < runs.size(); ++i)
            helpers.emplace_back([&, i] { compare_work_tree(handles[i].get(), diff_opts, runs[i], work_tree[i]); });
        compare_work_tree(r, diff_opts, runs[0], work_tree[0]);
    }
    for (const auto& part : work_tree)
        if (part.failure) return compare_failed(*part.failure, part.index_failure);

    for (const auto& part : work_tree) out.stat_stale = out.stat_stale || hashed_unchanged(part.diff.get());

    std::vector<Change> changes;
    for (std::size_t i = 0, n = git_diff_num_deltas(staged.get()); i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(staged.get(), i);
        // An intent-to-add entry is a promise, not a staged change.
        if (d->status == GIT_DELTA_ADDED && is_intent_to_add(index.get(), d->new_file.path)) continue;
        if (const char* word = staged_word(d->status)) changes.push_back(change(d->new_file.path, word, true));
    }
    std::vector<std::pair<const char*, const char*>> unstaged;  // path, word
    for (const auto& part : work_tree) {
        for (std::size_t i = 0, n = git_diff_num_deltas(part.diff.get()); i < n; ++i) {
            const git_diff_delta* d = git_diff_get_delta(part.diff.get(), i);
            const char* word = workdir_word(d->status);
            if (!word) continue;
            if (d->status == GIT_DELTA_DELETED && is_skip_worktree(index.get(), d->old_file.path)) continue;
            if (d->status == GIT_DELTA_MODIFIED && is_intent_to_add(index.get(), d->new_file.path)) word = "untracked";
            unstaged.emplace_back(d->new_file.path, word);
        }
    }
    if (work_tree.size() > 1)
        std::stable_sort(unstaged.begin(), unstaged.end(),
                         [](const auto& a, const auto& b) { return std::strcmp(a.first, b.first) < 0; });
    for (const auto& [p, word] : unstaged) changes.push_back(change(p, word, false));
    out.changes = std::move(changes);

    // Everything went well: the handles serve the next read.
    if (identity) KeptRepositories::instance().give_back(std::move(key), *identity, std::move(handles));
    return out;
}

std::vector<std::string> porcelain_status_args(const StatusSettings& settings) {
    std::vector<std::string> args{"--no-optional-locks",
                                  "-c", "status.renames=" + settings.renames.value_or("true"),
                                  "-c", fmt::format("status.renameLimit={}", settings.rename_limit),
                                  "status", "--porcelain=v2", "-z"};
    args.emplace_back(settings.show_untracked ? "--untracked-files=all" : "--untracked-files=no");
    return args;
}

std::optional<std::vector<Change>> parse_porcelain_status(std::string_view out) {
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
    std::vector<Change> changes;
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
        if (const char* word = staged_letter_word(x)) changes.push_back(change(*path, word, true));
        if (const char* word = unstaged_letter_word(y)) unstaged.emplace_back(*path, word);
    }
    std::stable_sort(unstaged.begin(), unstaged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [path, word] : unstaged) changes.push_back(change(path, word, false));
    return changes;
}

}  // namespace quarn::git
