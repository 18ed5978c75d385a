#include "quarn_git/status.hpp"

#include "quarn_common/text.hpp"

#include <fmt/format.h>
#include <git2/sys/diff.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace quarn::git {
namespace {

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

}  // namespace

StatusRead read_status(const std::string& path) {
    StatusRead out;
    auto repo = open_repo(path);
    if (!repo) {
        out.changes = std::unexpected(std::move(repo).error());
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
        out.changes = std::unexpected(Error{fmt::format("状态查询失败: {}", library_error())});
        return std::move(out);
    };
    auto compute_failed = [&] {
        const git_error* e = git_error_last();
        if (e && e->klass == GIT_ERROR_INDEX) out.index_refused = settings;
        out.changes = std::unexpected(Error{fmt::format("状态迭代失败: {}", library_error())});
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

    out.stat_stale = hashed_unchanged(unstaged.get());

    std::vector<Change> changes;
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
    out.changes = std::move(changes);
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
